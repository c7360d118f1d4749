// Placeholder until the scanner lands.
#include "scan/scanner.h"

namespace lx {

bool scan_source(std::string_view, std::string_view) { return true; }
bool is_keyword(std::string_view) { return false; }

}  // namespace lx
