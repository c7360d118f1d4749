// The map generator frame: names and creates the map file, prepares the
// data of the run (the merged map-data file of several sources, the
// refreshed project records, the function table) and writes the enabled
// sections in their fixed order:
//
//   order  option  section                          entry (header)
//   1      iti     header with total information    write_total_information (map_header.h)
//   2      ifr     register of functions            write_function_register (function_register.h)
//   3      ilf     list of function calls           write_call_list (call_list.h)
//   4      iil     list of identifiers              write_identifier_list (identifier_list.h)
//   5      csi     calling sequences and the index  write_calling_sequences (calling_sequences.h)
//   6      ili     source with line information     write_line_info_section (source_listing.h)
//
// Every section entry takes the MapContext, returns true or false, and
// follows the same contract: it fails at once, writing nothing, when the
// project is not valid; it opens the map-data source itself (open_map_data)
// and closes it before it returns; a failed write to the map file makes it
// return false without a report of its own; the first section that fails
// ends the generation. The layout helpers every section shares (rules,
// comment marks, line references, section end) are in map_layout.h.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "format/object_format.h"
#include "map/call_section.h"
#include "map/function_table.h"
#include "object/map_data.h"

namespace lx {

class File;
class ScopedFile;
enum class Module;

// What one map generation holds from the creation of the map file to its
// close. Owned by generate_map; sections get it by reference.
struct MapContext {
  File* map = nullptr;  // the map file, open for writing in text mode
  std::string map_path;
  // Two or more sources: the map-data source is tmp5 and holds global line
  // numbers; one source: it is that source's object file, with local ones.
  bool several = false;
  std::string data_path;  // path of the map-data source
  // The project records were refreshed from the object files in this run
  // already (the map-data builder does so), and need not be read again.
  bool records_refreshed = false;
  Trailer trailer;  // its trailer, as read when the table was loaded
  FunctionTable functions;
  // The call section of the map-data source, once a section read it whole:
  // a later section shares it instead of reading it again (not under the
  // test seam, which counts the reads).
  std::shared_ptr<const CallSection> calls;

  // The reference letter of a line of the map-data source: G or L.
  char line_letter() const;
};

// pmf, then the source's file name without extension, then ".lx".
std::string make_map_file_name(std::string_view source);
// Writes the map of the current project under a temporary name, which
// replaces the map file only once the map is complete: a generation that
// fails leaves the map file that stood there. False after reporting.
[[nodiscard]] bool generate_map();
// Refreshes the project records and merges the object files of the
// project's sources into the map-data file tmp5 (build_map_data_file).
// False after reporting.
[[nodiscard]] bool build_project_map_data(const MapDataSections& sections = map_sections_wanted());
// Refreshes the project records, then writes every enabled section in the
// fixed order; false as soon as one fails.
[[nodiscard]] bool write_map_sections(MapContext& map);

// Opens the map-data source (mode "r+b") and reads its trailer. When it
// cannot be opened: error 16 with the object file's path (one source) or 11
// with tmp5's path (several sources), under `module`. An unreadable trailer
// closes the file and fails without a report.
[[nodiscard]] bool open_map_data(const MapContext& map, Module module, ScopedFile& data,
                                 Trailer& trailer);

// A selection list (options slf and sli): the names it holds are the fields
// of the text between the delimiters "(), \t\n", each cut to 77 characters.
// A list that was not given selects every name; one given with nothing but
// delimiters selects none.
class Selection {
 public:
  Selection(std::string_view list, bool given);
  bool is_selected(std::string_view name) const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  bool given_;
  std::unordered_set<std::string, NameHash, std::equal_to<>> names_;
};

// The selection test of one name; a Selection built once answers the same.
bool is_selected(std::string_view name, std::string_view list, bool given);

}  // namespace lx
