// The option file: the name[value] lines that lx reads at every start
// (default.opt in the program directory and in the current directory) and
// on request (uof), and writes on request (wof). Reports under module optfi.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lx {

class ParsedSources;

[[nodiscard]] bool write_option_file(std::string_view name);
// Every option file write_option_file opened for writing in this process.
const std::vector<std::string>& written_option_files();
// The sources the file names are handed to `sources` (parser.h).
[[nodiscard]] bool read_option_file(std::string_view name, ParsedSources& sources);
// Reads both default option files; every error they cause is discarded,
// the sources they name are kept.
void read_default_option_files(ParsedSources& sources);
// The text write_option_file writes for the current settings.
std::string option_file_text();

}  // namespace lx
