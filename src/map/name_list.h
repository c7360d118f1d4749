// The frame shared by the list of function calls and the list of
// identifiers: both print, for every selected entry of one section of the
// map-data source, its name and the places that refer to it, then a total.
//
//   opening rule, title ("Selective ..." when a selection list was given)
//   per selected entry: its name line, then its references
//   thin rule, "<total label>: <count>", closing rule, "\n\n\n"
//
// An empty section leaves only the opening rule and the title.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace lx {

struct FunctionRecord;
struct MapContext;
class File;
enum class Module;

struct NameListKind {
  const char* step;            // progress step name
  const char* title;
  const char* selective_title;
  const char* name_format;     // the name line, "%s" and its line end
  const char* total_label;
  int section;                 // trailer entry of the section's start
  Module module;               // of the report when the source cannot be opened
  const std::string* list;     // the selection list
  const std::int16_t* given;   // and whether it was given
};

// Writes the references of one entry whose line values are `lines`.
using WriteReferences = std::function<bool(std::span<const std::int32_t> lines)>;

[[nodiscard]] bool write_name_list(MapContext& map, const NameListKind& kind,
                                   const WriteReferences& write_references);

// One reference to a function: "\t%s ()\t%c-%ld\n" with its name, the
// line letter of the map and its headerLine.
[[nodiscard]] bool write_function_reference(const MapContext& map, const FunctionRecord& record);
// The end of an entry's references: one empty line, or two when the entry
// listed nothing.
[[nodiscard]] bool write_references_end(File* map, bool written);

}  // namespace lx
