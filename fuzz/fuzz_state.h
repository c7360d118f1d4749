// Set-up shared by the fuzz targets: a private working directory and a fresh
// run state for every input.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/console.h"
#include "base/errors.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "project/project_file.h"

namespace lx::fuzz {

// Writes `size` bytes to `path`, or aborts.
inline void write_input(const std::string& path, const void* data, std::size_t size) {
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) abort();
  fwrite(data, 1, size, out);
  fclose(out);
}

inline const std::string& work_directory() {
  static const std::string directory = [] {
    char pattern[] = "/tmp/lx_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) abort();
    return std::string(made) + "/";
  }();
  return directory;
}

// Inputs that would write or read files outside the sandbox are skipped.
inline bool touches_files(std::string_view text) {
  return text.find("wof") != std::string_view::npos || text.find("uof") != std::string_view::npos;
}

inline void fresh_run() {
  close_all_files();
  reset_errors();
  reset_project();
  program_directory = work_directory();
  if (!temp_names.tmpprj.empty()) delete_file(temp_names.tmpprj);
  temp_names = TempNames{};
  reset_settings();
  settings.dis = 0;
  set_display_level(settings.dis);
}

}  // namespace lx::fuzz
