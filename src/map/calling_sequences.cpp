// Placeholder until the list of calling sequences and its index land.
#include "map/sections.h"

namespace lx {

bool write_calling_sequences(MapContext&) { return true; }

}  // namespace lx
