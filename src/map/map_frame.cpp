// Placeholder until the map stage lands.
#include "map/map_frame.h"

#include "options/settings.h"
#include "platform/paths.h"

namespace lx {

std::string make_map_file_name(std::string_view source) {
  std::string name = settings.pmf;
  add_backslash(name);
  name += name_part(source);
  strip_extension(name);
  name += kMapExtension;
  return name;
}

bool generate_map() { return true; }

}  // namespace lx
