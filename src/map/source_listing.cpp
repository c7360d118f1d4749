// Placeholder until the source with line information lands.
#include "map/sections.h"

namespace lx {

bool write_line_info_section(MapContext&) { return true; }

}  // namespace lx
