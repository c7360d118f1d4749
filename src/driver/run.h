// The run sequence of lx: one command line, options, project, object files,
// map. Reports under module main.
#pragma once

#include <string>
#include <string_view>

#include "project/generation.h"

namespace lx {

inline constexpr std::string_view kVersion = "0.99c";
inline constexpr std::string_view kBanner = "Loxter ver. 0.99c for DOS.";
inline constexpr std::string_view kUsage =
    "Usage: lx [Option1] [Option2] ... Source1 [Source2] ...\n"
    "For help on availible options, type 'lx hlp[]'\n";
inline constexpr std::size_t kMaxCommandLine = 253;

// The arguments after the program path, each followed by one blank. False
// (error 10) when the text would pass 253 characters.
[[nodiscard]] bool join_arguments(int argc, const char* const* argv, std::string& command_line);
[[nodiscard]] bool run_program(std::string_view command_line);
[[nodiscard]] bool run_wildcard(GenerationMode mode, std::string_view pattern);
// "*" and "?" against a whole name, case significant.
bool wildcard_match(std::string_view pattern, std::string_view name);
// "--help" or "--version" anywhere among the arguments: prints the usage
// and the frequent options, or "lx " and the version on a line of its own
// and then the banner, and returns true. These two
// tokens never name a source file.
bool run_convention_flags(int argc, const char* const* argv);
// The whole life of the process after main(): returns the exit code.
int run_main(int argc, const char* const* argv);

}  // namespace lx
