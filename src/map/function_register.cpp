// Placeholder.
#include "map/sections.h"

namespace lx {

bool write_function_register(MapContext&) { return true; }

}  // namespace lx
