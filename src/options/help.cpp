#include "options/help.h"
namespace lx {
std::string help_text(std::string_view) { return {}; }
void print_help(std::string_view) {}
}
