// List of identifiers: for every identifier, each function that uses it,
// once, with the line on which the function begins, and each use outside
// all functions by its own line.
#include <memory>

#include "base/errors.h"
#include "map/map_frame.h"
#include "map/name_list.h"
#include "map/sections.h"
#include "options/settings.h"

namespace lx {

bool write_identifier_list(MapContext& map) {
  const NameListKind kind = {
      "Including list of identifiers",
      "List of identifiers",
      "Selective list of identifiers",
      "%s:\n",
      "Total number of identifiers in the list",
      3,
      Module::kIdlst,
      &settings.sli,
      &settings.sli_given,
  };
  return write_name_list(map, kind, [&map]() -> GatherReferences {
    auto uses = std::make_shared<IdentifierUses>(map.functions);
    return [uses](std::span<const HeldLine> lines, std::vector<ListReference>& out) {
      uses->references(lines, out);
    };
  });
}

}  // namespace lx
