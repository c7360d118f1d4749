// The project file: the sources of one run as fixed-size records in a
// temporary binary file.
//
//   offset              size  content
//   0                   40    "Loxter ver. 0.99c for DOS. Projectfile.\n"
//   40                  1     the byte 26
//   41 + (i - 1) x 220  220   ProjectRecord i, in the order of appending
//
// ProjectRecord, 220 bytes:
//     0  81  source     path as named, NUL-terminated, at most 80 characters
//    81  81  object     path of its object file, NUL-terminated
//   162   1  refreshed  1 once totals and trailer were copied from the object
//   163   1  reserved
//   164  36  totals     copy of the object file's TotalsRecord
//   200  20  trailer    copy of the object file's Trailer
//
// The record count lives in memory only. Offsets are 32-bit, so a project
// may hold any number of records. All operations report under module prjct.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/object_format.h"
#include "format/records.h"

namespace lx {

struct FileStamp;
class File;

inline constexpr std::string_view kProjectHeader = "Loxter ver. 0.99c for DOS. Projectfile.\n";
inline constexpr std::size_t kProjectRecordSize = 220;
static_assert(kProjectHeader.size() == 40);

struct ProjectRecord {
  std::array<char, 81> source{};
  std::array<char, 81> object{};
  std::uint8_t refreshed = 0;
  TotalsRecord totals;
  Trailer trailer;

  std::string_view source_path() const;
  std::string_view object_path() const;
  void set_source(std::string_view path);  // cut to 80 characters
  void set_object(std::string_view path);

  void encode(unsigned char* out) const;
  static ProjectRecord decode(const unsigned char* in);
  bool operator==(const ProjectRecord&) const = default;
};

struct Project {
  std::string name;        // empty until the file is created
  File* file = nullptr;    // while open
  bool valid = false;      // the file was created in this run
  std::int32_t count = 0;  // records appended
  // The object path of each record as last written, for the clean-up at
  // the end of the run when a record cannot be read back.
  std::vector<std::string> object_paths;
  // The records as last written, so that reading one back needs no seek
  // and read of the file.
  std::vector<ProjectRecord> records;
  // Whether each source shares its file name with a source of another
  // path (source_names.h); found when the map first asks.
  std::vector<bool> name_shared;
};
extern Project project;

void reset_project();
[[nodiscard]] bool create_project(std::string_view name);
[[nodiscard]] bool append_record(const ProjectRecord& record);
[[nodiscard]] bool read_record(std::int32_t i, ProjectRecord& record);
[[nodiscard]] bool write_record(std::int32_t i, const ProjectRecord& record);
void close_project();
void clear_record(ProjectRecord& record);
// pof, then the source's file name with ".lxo" for its extension.
std::string object_path_of(std::string_view source);
// pmf, then the source's file name with `extension` for its extension: the
// map (".lx", map_path_of) and the other outputs beside it.
std::string output_path_of(std::string_view source, std::string_view extension);
std::string map_path_of(std::string_view source);
// Appends a record for `source` with no object path yet (append_record).
[[nodiscard]] bool append_source(std::string_view source);
bool newer_stamp(const FileStamp& a, const FileStamp& b);
// The record of the source that holds global line g, and the global number
// of its first line. False when no source holds it. Reads every record:
// for many lines, search a SourceLines (source_lines.h) instead.
[[nodiscard]] bool find_source_of_line(std::int32_t g, std::int32_t& first, ProjectRecord& record);

}  // namespace lx
