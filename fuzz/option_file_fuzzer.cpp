// Reads arbitrary bytes as an option file.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz_state.h"
#include "options/option_file.h"
#include "options/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Inputs for which touches_files is true end here, before a file is written.
  if (lx::fuzz::touches_files(bytes)) return 0;
  lx::fuzz::fresh_run();
  std::string name = lx::fuzz::work_directory() + "input.opt";
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  lx::ParsedSources sources;
  (void)lx::read_option_file(name, sources);
  return 0;
}
