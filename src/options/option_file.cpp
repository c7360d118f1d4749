#include "options/option_file.h"
namespace lx {
bool write_option_file(std::string_view) { return true; }
bool read_option_file(std::string_view) { return true; }
void read_default_option_files() {}
std::string option_file_text() { return {}; }
}
