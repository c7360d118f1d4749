// Shared helpers of lx's tests: scoped temporary directories, whole-file
// reads and writes, and running the real lx binary.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lx {
struct ProjectRecord;
}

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

// A cleared project record of `source` whose totals count `lines` lines.
ProjectRecord project_record(const std::string& source, std::int32_t lines = 0);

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
// Names in `directory` of lx's temporary files: lx_XXXXX.tmp, and
// lx_XXXXX.<name>.tmp (an output written under a temporary name).
std::vector<std::string> temp_files_in(const fs::path& directory);

struct RunResult {
  int exit_code = -1;
  std::string output;  // standard output
};
// Runs the lx binary with `arguments` in `directory`, with standard input
// from /dev/null. `environment` holds extra "NAME=value" settings. The
// command in LX_TEST_WRAPPER (for example a memory checker) is put before
// the binary when it is set.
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

// One run of lx as a child process, with limits the popen of run_lx cannot
// set: a time limit (the child is killed when it is over), resource limits,
// and the signal that ended it.
struct LxCommand {
  fs::path directory;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // extra "NAME=value" settings
  std::string binary = LX_BINARY;
  double timeout_seconds = 60;
  std::int64_t address_space_limit = 0;  // bytes; 0: none
  std::int64_t file_size_limit = 0;      // bytes; 0: none
  // Open files (RLIMIT_NOFILE); 0: none. With a limit the child starts with
  // nothing open but its standard streams, so that the limit is lx's own.
  int open_files_limit = 0;
  bool use_wrapper = true;  // honour LX_TEST_WRAPPER
  // The size of the pipe of standard output in bytes (0: the system's):
  // a small one makes lx wait for its reader soon.
  int output_pipe_size = 0;
  // Where standard output goes instead of into ProcessResult::output (for
  // example /dev/full), and where standard error goes instead of the test's
  // own; empty: there. A file is made anew.
  fs::path output_file;
  fs::path error_file;
};
struct ProcessResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;      // the signal that ended it, or 0
  bool timed_out = false;
  std::string output;   // standard output
  long max_rss_kb = 0;  // peak resident memory, the forked test process counted
};
class LxProcess {
 public:
  explicit LxProcess(const LxCommand& command);  // starts the child
  ~LxProcess();                                  // kills a child still running
  LxProcess(const LxProcess&) = delete;
  LxProcess& operator=(const LxProcess&) = delete;
  pid_t pid() const { return pid_; }
  void send(int signal_number) const;
  // Collects the output and waits for the end, within the time limit.
  ProcessResult finish();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  double timeout_seconds_;
  bool finished_ = false;
};
ProcessResult run_process(const LxCommand& command);
// The words of LX_TEST_WRAPPER, empty when it is not set.
std::vector<std::string> test_wrapper();
// A run under that command takes many times as long, more still on a busy
// machine: the time limits of a run and the waits for it to reach a point,
// which only tell a hang, are this many times as long then (1 without).
double wrapped_time_factor();

// The path of a fixture under tests/fixtures.
std::string fixture(const std::string& relative);
// The top of the source tree.
fs::path source_root();
// `text` in single quotes for a POSIX shell.
std::string shell_quote(const std::string& text);
// The directory of the lx binary (where lx reads its own default.opt).
fs::path binary_directory();

}  // namespace lx::test
