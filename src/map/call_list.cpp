// List of function calls: for every called name, the functions that call
// it, each once per run of consecutive calls (the previous-caller rule),
// with the line on which the calling function begins.
#include "base/errors.h"
#include "map/function_names.h"
#include "map/map_frame.h"
#include "map/name_list.h"
#include "map/sections.h"
#include "options/settings.h"

namespace lx {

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
  std::vector<std::int32_t> first_of_name = first_records_of_names(map.functions);
  return write_name_list(map, kind, [&first_of_name]() -> GatherReferences {
    return [&first_of_name, callers = std::vector<std::int32_t>()](
               std::span<const HeldLine> calls, std::vector<ListReference>& out) mutable {
      callers.clear();
      callers_of_calls(calls, first_of_name, callers);
      for (std::int32_t caller : callers) out.push_back({caller, 0});
    };
  });
}

}  // namespace lx
