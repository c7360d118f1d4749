#include "options/parser.h"
namespace lx {
bool parse_options(std::string_view, ParseMode) { return true; }
}
