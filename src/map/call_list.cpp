// List of function calls: for every called name, the functions that call
// it, each once per run of consecutive calls (the previous-caller rule),
// with the line on which the calling function begins.
#include <string_view>

#include "base/errors.h"
#include "map/map_frame.h"
#include "map/name_list.h"
#include "map/sections.h"
#include "options/settings.h"

namespace lx {

namespace {

bool write_callers(const MapContext& map, std::span<const std::int32_t> lines) {
  std::string_view previous;
  bool written = false;
  for (std::int32_t line : lines) {
    std::int32_t caller = map.functions.index_containing_line(line);
    if (caller < 0) continue;
    const FunctionRecord& record = map.functions.at(caller);
    if (record.name_view() == previous) continue;
    if (!write_function_reference(map, record)) return false;
    previous = record.name_view();
    written = true;
  }
  return write_references_end(map.map, written);
}

}  // namespace

bool write_call_list(MapContext& map) {
  const NameListKind kind = {
      "Including list of function calls",
      "List of function calls",
      "Selective list of function calls",
      "%s ():\n",
      "Total number of blocks with function calls in the list",
      2,
      Module::kConv,
      &settings.slf,
      &settings.slf_given,
  };
  return write_name_list(map, kind, [&map](std::span<const std::int32_t> lines) { return write_callers(map, lines); });
}

}  // namespace lx
