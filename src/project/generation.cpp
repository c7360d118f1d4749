// Placeholder until the object stage lands.
#include "project/generation.h"

namespace lx {

bool generate_objects(GenerationMode) { return true; }
bool refresh_project_records() { return true; }

}  // namespace lx
