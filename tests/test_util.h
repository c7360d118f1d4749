// Shared helpers of lx's tests: scoped temporary directories, whole-file
// reads and writes, and running the real lx binary.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lx::test {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // path() / name as a string
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Changes the current directory for the lifetime of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& directory);
  ~ScopedCwd();

 private:
  fs::path saved_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);
// Names in `directory` matching lx_*.tmp.
std::vector<std::string> temp_files_in(const fs::path& directory);

struct RunResult {
  int exit_code = -1;
  std::string output;  // standard output
};
// Runs the lx binary with `arguments` in `directory`, with standard input
// from /dev/null. `environment` holds extra "NAME=value" settings.
RunResult run_lx(const fs::path& directory, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
// The path of a fixture under tests/fixtures.
std::string fixture(const std::string& relative);
// The directory of the lx binary (where lx reads its own default.opt).
fs::path binary_directory();

}  // namespace lx::test
