#include "test_util.h"

#include "driver/errors.h"
#include "options/settings.h"
#include "platform/files.h"
#include "project/project_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace lx::test {

namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "lx_test_XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) std::abort();
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

ScopedRun::ScopedRun() {
  close_all_files();
  reset_errors();
  reset_project();
  settings = Settings{};
  temp_names = TempNames{};
  program_directory = dir_.str() + "/";
  if (!reset_settings()) std::abort();
  settings.ptf = program_directory;
}

ScopedRun::~ScopedRun() {
  close_all_files();
  reset_project();
  reset_errors();
  settings = Settings{};
  temp_names = TempNames{};
  program_directory.clear();
}

ScopedCwd::ScopedCwd(const fs::path& directory) : saved_(fs::current_path()) {
  fs::current_path(directory);
}

ScopedCwd::~ScopedCwd() { fs::current_path(saved_); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> temp_files_in(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(directory, ignored)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("lx_", 0) == 0 && name.size() == 12 && name.substr(8) == ".tmp") {
      names.push_back(name);
    }
  }
  return names;
}

RunResult run_lx(const fs::path& directory, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& binary) {
  std::string command = "cd " + quoted(directory.string()) + " && env";
  for (const std::string& setting : environment) command += " " + quoted(setting);
  command += " " + quoted(binary);
  for (const std::string& argument : arguments) command += " " + quoted(argument);
  command += " </dev/null";
  RunResult result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

IsolatedLx::IsolatedLx() : bin_(root_.path() / "bin"), work_(root_.path() / "work") {
  fs::create_directories(bin_);
  fs::create_directories(work_);
  fs::copy_file(LX_BINARY, bin_ / "lx");
}

RunResult IsolatedLx::run(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment) const {
  return run_lx(work_, arguments, environment, binary());
}

std::vector<std::string> IsolatedLx::leftovers() const {
  std::vector<std::string> names = temp_files_in(bin_);
  for (const std::string& name : temp_files_in(work_)) names.push_back(name);
  return names;
}

std::string fixture(const std::string& relative) {
  return (fs::path(LX_FIXTURES) / relative).string();
}

fs::path binary_directory() { return fs::path(LX_BINARY).parent_path(); }

}  // namespace lx::test
