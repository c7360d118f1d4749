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

// Fresh global state of a run for unit tests: errors, settings, project and
// open files are reset, the program directory (where tmpprj is drawn) and
// ptf point into a temporary directory, and the run's temporary files are
// deleted at the end.
class ScopedRun {
 public:
  ScopedRun();
  ~ScopedRun();
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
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
                 const std::vector<std::string>& environment = {},
                 const std::string& binary = LX_BINARY);
// A private copy of the lx binary in its own directory, so that the files
// lx makes beside itself (tmpprj, default.opt) belong to one test only.
class IsolatedLx {
 public:
  IsolatedLx();
  const fs::path& bin_dir() const { return bin_; }
  const fs::path& work_dir() const { return work_; }
  std::string binary() const { return (bin_ / "lx").string(); }
  RunResult run(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {}) const;
  // lx_*.tmp files left in the binary's directory or the work directory.
  std::vector<std::string> leftovers() const;

 private:
  TempDir root_;
  fs::path bin_;
  fs::path work_;
};

// The path of a fixture under tests/fixtures.
std::string fixture(const std::string& relative);
// The directory of the lx binary (where lx reads its own default.opt).
fs::path binary_directory();

}  // namespace lx::test
