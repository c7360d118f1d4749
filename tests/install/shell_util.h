// Helpers of the tests of the installed files: the source and build trees,
// shell commands, the example program and a whole run of lx on it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace lx::test {

// The build tree of this test binary.
fs::path build_root();
// A value of the build tree's CMakeCache.txt ("" when it is not there).
std::string cache_value(const std::string& name);

bool have_command(const std::string& name);

struct ShellResult {
  int exit_code = -1;
  std::string output;  // standard output, with standard error when the command adds 2>&1
};
ShellResult run_shell(const std::string& command);

// The part of `text` from the line that begins with `begin` to the line that
// begins with `end`, both lines included; "" when either is missing.
std::string marked_block(const std::string& text, const std::string& begin, const std::string& end);

// Copies the sources of examples/ into `directory`, with their times.
void copy_example(const fs::path& directory);

// What a run of lx on the example leaves: its exit code, its output with
// the random temporary names made neutral, and every file of the directory.
struct ExampleRun {
  int exit_code = -1;
  std::string output;
  std::map<std::string, std::string> files;  // name -> bytes
};
// Runs `binary` as `lx dtu[-] calc.c lexer.c parser.c eval.c` in a fresh
// copy of the example under `directory`.
ExampleRun run_example(const std::string& binary, const fs::path& directory,
                       const std::vector<std::string>& environment = {});

}  // namespace lx::test
