#include "test_util.h"

#include "base/console.h"
#include "base/errors.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "project/project_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace lx::test {

namespace {}  // namespace

// mkdtemp replaces the X's in place, so it gets a writable copy of the pattern with its own
// terminating NUL. A test cannot go on without its directory, hence the abort.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "lx_test_XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) std::abort();
  path_ = buffer.data();
}

// A test may have taken permissions off the directory, and remove_all could then not list or
// delete its entries, so the owner's are added back first. Error codes are used because a
// destructor must not throw.
TempDir::~TempDir() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

// The record is cleared before it is filled, as clearing it later would undo the source and the
// line count.
ProjectRecord project_record(const std::string& source, std::int32_t lines) {
  ProjectRecord record;
  clear_record(record);
  record.set_source(source);
  record.totals.lines = lines;
  return record;
}

// dir_ is already made when the body runs, so its path can serve as the program directory. ptf is
// set after the settings are replaced, since the assignment would overwrite it.
ScopedRun::ScopedRun() {
  close_all_files();
  reset_errors();
  reset_project();
  settings = Settings{};
  temp_names = TempNames{};
  program_directory = dir_.str() + "/";
  reset_settings();
  set_display_level(settings.dis);
  settings.ptf = program_directory;
}

// The body runs before dir_ is destroyed, so the files are closed before their directory is
// removed. The display level is set from the fresh settings, not from those the test left.
ScopedRun::~ScopedRun() {
  close_all_files();
  reset_project();
  reset_errors();
  settings = Settings{};
  set_display_level(settings.dis);
  temp_names = TempNames{};
  program_directory.clear();
}

// The old directory is saved in the initializer list, before the body changes it.
ScopedCwd::ScopedCwd(const fs::path& directory) : saved_(fs::current_path()) {
  fs::current_path(directory);
}

ScopedCwd::~ScopedCwd() {
  fs::current_path(saved_);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Old contents are replaced, but the parent directory must exist already.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> temp_files_in(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(directory, ignored)) {
    // "lx_" and five characters take indexes 0 to 7, so "lx_abcde.tmp" has 12 characters, and a
    // longer name such as "lx_abcde.out.tmp" must have its dot at index 8. The size is tested
    // first, which keeps the later indexes in range.
    std::string name = entry.path().filename().string();
    // lx_XXXXX.tmp, and lx_XXXXX.<name>.tmp of an output not yet in place.
    bool temporary = name.size() >= 12 && name.rfind("lx_", 0) == 0 &&
                     name.compare(name.size() - 4, 4, ".tmp") == 0 &&
                     (name.size() == 12 || name[8] == '.');
    if (temporary) {
      names.push_back(name);
    }
  }
  return names;
}

RunResult run_lx(const fs::path& directory, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& binary) {
  // Builds, for example, cd 'work' && env 'A=1' 'bin/lx' 'x.c' </dev/null. Each word is quoted
  // separately, so spaces stay inside an argument; with no settings env just runs the command.
  // Standard error is not redirected.
  std::string command = "cd " + shell_quote(directory.string()) + " && env";
  for (const std::string& setting : environment) command += " " + shell_quote(setting);
  for (const std::string& word : test_wrapper()) command += " " + shell_quote(word);
  command += " " + shell_quote(binary);
  for (const std::string& argument : arguments) command += " " + shell_quote(argument);
  command += " </dev/null";
  RunResult result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  // Appending by length keeps NUL bytes in the output.
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// root_ is declared before bin_ and work_, so it exists when their paths are built from it.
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

double wrapped_time_factor() {
  return test_wrapper().empty() ? 1 : 4;
}

// Words are split at white space only, and quotes have no meaning. A variable that is set but
// blank gives no words and so counts as no wrapper.
std::vector<std::string> test_wrapper() {
  std::vector<std::string> words;
  const char* wrapper = std::getenv("LX_TEST_WRAPPER");
  if (!wrapper) return words;
  std::istringstream in(wrapper);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

LxProcess::LxProcess(const LxCommand& command) : timeout_seconds_(command.timeout_seconds) {
  std::vector<std::string> argv;
  if (command.use_wrapper) argv = test_wrapper();
  if (!argv.empty()) timeout_seconds_ *= wrapped_time_factor();
  argv.push_back(command.binary);
  argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
  if (argv[0].find('/') == std::string::npos) {  // a wrapper named without its path
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(path, directory, ':')) {
      std::string candidate = directory + "/" + argv[0];
      if (::access(candidate.c_str(), X_OK) == 0) {
        argv[0] = candidate;
        break;
      }
    }
  }
  std::vector<char*> args;
  for (std::string& word : argv) args.push_back(word.data());
  args.push_back(nullptr);
  // Everything the child needs is made before the fork: between fork and
  // exec a child of a threaded process may not allocate.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string setting = *entry;
    std::string name = setting.substr(0, setting.find('='));
    bool replaced = false;
    for (const std::string& extra : command.environment) {
      if (extra.substr(0, extra.find('=')) == name) replaced = true;
    }
    if (!replaced) environment.push_back(setting);
  }
  environment.insert(environment.end(), command.environment.begin(), command.environment.end());
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);
  std::string directory = command.directory.string();

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
  // Closed by the exec: the constructor returns once the child is lx (or
  // its wrapper), so that a signal sent then reaches the program.
  int exec_ends[2];
  if (::pipe2(exec_ends, O_CLOEXEC) != 0) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    return;
  }
  if (command.output_pipe_size > 0) ::fcntl(pipe_ends[0], F_SETPIPE_SZ, command.output_pipe_size);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    for (auto [path, descriptor] :
         {std::pair{&command.output_file, STDOUT_FILENO}, {&command.error_file, STDERR_FILENO}}) {
      if (path->empty()) continue;
      int file = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0 || ::dup2(file, descriptor) < 0) ::_exit(126);
      ::close(file);
    }
    int null_input = ::open("/dev/null", O_RDONLY);
    if (null_input >= 0) ::dup2(null_input, STDIN_FILENO);
    if (null_input > STDERR_FILENO) ::close(null_input);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    if (command.address_space_limit > 0) {
      rlimit limit{static_cast<rlim_t>(command.address_space_limit),
                   static_cast<rlim_t>(command.address_space_limit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (command.file_size_limit > 0) {
      rlimit limit{static_cast<rlim_t>(command.file_size_limit),
                   static_cast<rlim_t>(command.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (command.open_files_limit > 0) {
      // The end that tells the exec is closed by it, past the limit or not.
      for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
        if (fd != exec_ends[1]) ::close(fd);
      }
      rlimit limit{static_cast<rlim_t>(command.open_files_limit),
                   static_cast<rlim_t>(command.open_files_limit)};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // The child starts with the default handling of the signals lx catches.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(number, SIG_DFL);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  ::close(exec_ends[1]);
  char ignored;
  while (pid_ > 0 && ::read(exec_ends[0], &ignored, 1) < 0 && errno == EINTR) {
  }
  ::close(exec_ends[0]);
  output_ = pipe_ends[0];
}

LxProcess::~LxProcess() {
  // finish() also reaps the killed child, so no zombie is left.
  if (!finished_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    (void)finish();
  }
  if (output_ >= 0) ::close(output_);
}

void LxProcess::send(int signal_number) const {
  // After finish() the process id may belong to another process, so it gets no more signals.
  if (pid_ > 0 && !finished_) ::kill(pid_, signal_number);
}

// Works once; later calls return a default result. The time limit counts from this call, not from
// the start of the child. Output is read before the wait, because a child blocked on a full pipe
// would never end.
ProcessResult LxProcess::finish() {
  ProcessResult result;
  if (pid_ <= 0 || finished_) return result;
  finished_ = true;
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds_);
  // Time already past counts as 0, as poll takes a negative timeout to mean no limit.
  auto left_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  };
  char buffer[65536];
  bool open = true;
  while (open) {
    pollfd watch{output_, POLLIN, 0};
    int ready = ::poll(&watch, 1, left_ms());
    if (ready == 0) {
      result.timed_out = true;
      break;
    }
    // An interrupted poll starts again with the time that is left.
    if (ready < 0) continue;
    ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got > 0) {
      result.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      open = false;
    }
  }
  int status = 0;
  rusage usage{};
  if (result.timed_out) ::kill(pid_, SIGKILL);
  // The child may close its output and still run, so the wait polls and keeps checking the
  // deadline. After a kill the loop goes on until the child is reaped.
  for (;;) {
    pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) return result;
    if (!result.timed_out && left_ms() == 0) {
      result.timed_out = true;
      ::kill(pid_, SIGKILL);
    }
    ::usleep(500);
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.max_rss_kb = usage.ru_maxrss;
  return result;
}

ProcessResult run_process(const LxCommand& command) {
  return LxProcess(command).finish();
}

std::string fixture(const std::string& relative) {
  return (fs::path(LX_FIXTURES) / relative).string();
}

fs::path source_root() {
  // Goes up from tests/fixtures by two levels. LX_FIXTURES must not end in a slash, which would
  // use up one of them.
  return fs::path(LX_FIXTURES).parent_path().parent_path();
}

// A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
// opens them again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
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

fs::path binary_directory() {
  return fs::path(LX_BINARY).parent_path();
}

}  // namespace lx::test
