// The frame shared by the list of function calls and the list of
// identifiers: both print, for every selected entry of one section of the
// map-data source, its name and the places that refer to it, then a total.
//
//   opening rule, title ("Selective ..." when a selection list was given)
//   per selected entry: its name line, then its references, each on a line
//   of its own: "\t%s ()\t%c-%ld" (a function: its name, the line letter
//   of the map and its headerLine) or "\t%c-%ld" (a line outside every
//   function), then an empty line, two when the entry has no reference
//   thin rule, "<total label>: <count>", closing rule, "\n\n\n"
//
// An empty section leaves only the opening rule and the title.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "map/section_data.h"

namespace lx {

struct MapContext;
class File;
enum class Module;

struct NameListKind {
  const char* step;  // progress step name
  const char* title;
  const char* selective_title;
  const char* name_format;  // the name line, "%s" and its line end
  const char* total_label;
  int section;                // trailer entry of the section's start
  Module module;              // of the report when the source cannot be opened
  const std::string* list;    // the selection list
  const std::int16_t* given;  // and whether it was given
};

// The references of one entry from its lines, each with its holder
// (section_data.h), appended to `out`.
using GatherReferences =
    std::function<void(std::span<const HeldLine> lines, std::vector<ListReference>& out)>;

// Makes a gatherer of its own for each thread that gathers side by side.
using MakeGather = std::function<GatherReferences()>;

// A large section is gathered and written in threads, a batch of entries at
// a time.
[[nodiscard]] bool write_name_list(MapContext& map, const NameListKind& kind,
                                   const MakeGather& make_gather);

}  // namespace lx
