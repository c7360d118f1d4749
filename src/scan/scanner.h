// The C source scanner: turns one source into the four work files tmp1 to
// tmp4 and, at the end of a successful scan, into its object file.
// Reports under module scanf.
#pragma once

#include <string_view>

namespace lx {

// Scans `source` and writes its object file at `object`. On failure the
// object file is deleted and the failure has been reported.
[[nodiscard]] bool scan_source(std::string_view source, std::string_view object);
bool is_keyword(std::string_view name);

}  // namespace lx
