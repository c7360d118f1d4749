// Placeholder until the map-data builder lands.
#include "object/map_data.h"

namespace lx {

bool build_map_data_file() { return true; }

}  // namespace lx
