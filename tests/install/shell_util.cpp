/*
 * Gives the installed-file tests real processes to look at: shell commands go through popen, and
 * lx runs on a private copy of the example sources. A whole run copies the sources first, then
 * starts lx, and reads the directory back only after lx has ended, so the result holds sources and
 * products alike. Lookups that find nothing return an empty string.
 */
#include "install/shell_util.h"

#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <sstream>

namespace lx::test {

fs::path build_root() {
  return binary_directory();
}

std::string cache_value(const std::string& name) {
  std::istringstream cache(read_file(build_root() / "CMakeCache.txt"));
  std::string line;
  while (std::getline(cache, line)) {
    // The colon ends the name, as cache lines read NAME:TYPE=value; without it FOO would also
    // match FOO_DIR.
    if (line.rfind(name + ":", 0) != 0) continue;
    std::size_t equals = line.find('=');
    if (equals != std::string::npos) return line.substr(equals + 1);
  }
  return std::string();
}

bool have_command(const std::string& name) {
  return run_shell("command -v " + shell_quote(name) + " >/dev/null 2>&1").exit_code == 0;
}

ShellResult run_shell(const std::string& command) {
  ShellResult result;
  // The parentheses make the empty standard input apply to a whole list such as `a; b`, not just
  // to its last command.
  std::string full = "(" + command + ") </dev/null";
  std::FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  int status = ::pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, as a failed popen does.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string marked_block(const std::string& text, const std::string& begin,
                         const std::string& end) {
  std::istringstream lines(text);
  std::string line, block;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!inside && line.rfind(begin, 0) == 0) inside = true;
    if (!inside) continue;
    block += line + "\n";
    if (line.rfind(end, 0) == 0) return block;
  }
  return std::string();
}

void copy_example(const fs::path& directory) {
  fs::create_directories(directory);
  for (const auto& entry : fs::directory_iterator(source_root() / "examples")) {
    std::string extension = entry.path().extension().string();
    if (extension != ".c" && extension != ".h") continue;
    fs::path target = directory / entry.path().filename();
    fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    // The copy gets a time of its own, so the source's time must be set after copying.
    fs::last_write_time(target, fs::last_write_time(entry.path()));
  }
}

ExampleRun run_example(const std::string& binary, const fs::path& directory,
                       const std::vector<std::string>& environment) {
  copy_example(directory);
  RunResult run =
      run_lx(directory, {"dtu[-]", "calc.c", "lexer.c", "parser.c", "eval.c"}, environment, binary);
  ExampleRun result;
  result.exit_code = run.exit_code;
  // Temporary names are drawn at random and their directories differ from
  // run to run; an error report may show one.
  static const std::regex kTempName("[^ ()]*lx_[0-9a-w]{5}\\.tmp");
  // The match takes in the directory as well: /tmp/a/lx_0b3kw.tmp becomes lx_XXXXX.tmp.
  result.output = std::regex_replace(run.output, kTempName, "lx_XXXXX.tmp");
  for (const auto& entry : fs::directory_iterator(directory)) {
    result.files[entry.path().filename().string()] = read_file(entry.path());
  }
  return result;
}

}  // namespace lx::test
