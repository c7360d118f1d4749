// Placeholder.
#include "map/sections.h"

namespace lx {

bool write_total_information(MapContext&) { return true; }
bool write_totals_block(File*, std::int32_t) { return true; }
bool write_totals_table(File*) { return true; }

}  // namespace lx
