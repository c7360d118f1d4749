// Feeds arbitrary lines to the option parser, in both modes.
#include <cstddef>
#include <cstdint>

#include "fuzz_state.h"
#include "options/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // A line of exactly 4000 bytes still runs; longer ones are skipped.
  if (lx::fuzz::touches_files(line) || size > 4000) return 0;
  lx::fuzz::fresh_run();
  lx::ParsedSources from_file;
  (void)lx::parse_options(line, lx::ParseMode::kOptionFile, from_file);
  // The second fresh_run and a separate ParsedSources give the command-line pass its own start,
  // after the option-file pass over the same line.
  lx::fuzz::fresh_run();
  lx::ParsedSources from_command_line;
  (void)lx::parse_options(line, lx::ParseMode::kCommandLine, from_command_line);
  return 0;
}
