// Placeholder until the object-file builder lands.
#include "object/object_builder.h"

namespace lx {

bool build_object_file(std::string_view, const TotalsRecord&, const ScanFiles&) { return true; }

}  // namespace lx
