// Placeholder.
#include "map/sections.h"

namespace lx {

bool write_call_list(MapContext&) { return true; }

}  // namespace lx
