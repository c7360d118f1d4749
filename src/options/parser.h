// The option parser: reads one line that mixes options (name[value]) and
// source names, assigns options to `settings`, runs the actions (upf, uof,
// wof, res, hlp) where they stand, and appends each source name to the
// project. Reports under module prtlk.
#pragma once

#include <string_view>

namespace lx {

enum class ParseMode {
  kCommandLine,  // an unknown option is error 19
  kOptionFile,   // an unknown option is a warning
};

// True when every token was handled; false after reporting.
[[nodiscard]] bool parse_options(std::string_view line, ParseMode mode);

}  // namespace lx
