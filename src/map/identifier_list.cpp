// Placeholder.
#include "map/sections.h"

namespace lx {

bool write_identifier_list(MapContext&) { return true; }

}  // namespace lx
