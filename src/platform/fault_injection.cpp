/*
 * Decides for each file operation whether it must fail, and keeps the trace. The first `consult`
 * reads the environment unless that was done before, and so settles `mode`. From then on a call
 * raises a counter, is held against each fault of the plan, and adds a line to the trace text in
 * memory when a trace is kept. One `State` object holds plan, counters and trace, without a lock.
 * While a `FaultJob` lives, calls go to counters of the job and the process's own stand still.
 */
#include "platform/fault_injection.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lx {

namespace {

// Indexed by the value of FaultKind, so the order must stay that of the enum; the plan and the
// trace share these spellings.
constexpr std::array<const char*, kFaultKindCount> kKindNames = {
    "open", "create", "read", "write", "flush", "seek", "tell", "close", "delete", "stat"};

// One item of the plan with counters of its own. They count just the calls whose name matches, so
// `open@b:1` can fire on an open that the trace numbers 3.
struct Fault {
  FaultKind kind;
  std::string text;  // only names containing it count; empty: every name
  int job = 0;       // the job whose calls it counts; 0: the process's own
  std::int64_t call;
  bool onwards;
  int number;  // 0: pause
  std::int64_t seen = 0;
  std::int64_t seen_in_job = 0;  // in the job being run

  bool in_force() const { return onwards && seen >= call; }
};

// Never destroyed: the trace is written by an exit handler.
struct State {
  std::vector<Fault> faults;
  std::array<std::int64_t, kFaultKindCount> calls{};
  std::string count_path;
  std::string trace;
  int jobs_numbered = 0;
  int job = 0;  // whose calls are being made; 0: the process's own
  std::array<std::int64_t, kFaultKindCount> job_calls{};
};
State& state = *new State;

// Takes digits only, 15 at most, so the value stays below 10^15 and cannot overflow.
bool parse_number(std::string_view text, std::int64_t& value) {
  if (text.empty() || text.size() > 15) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool parse_fault(std::string_view item, Fault& fault) {
  std::size_t first = item.find(':');
  std::size_t second = first == std::string_view::npos ? first : item.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  std::string_view kind = item.substr(0, first);
  std::size_t at = kind.find('@');
  if (at != std::string_view::npos) {
    fault.text = std::string(kind.substr(at + 1));
    kind = kind.substr(0, at);
  }
  bool known = false;
  for (int k = 0; k < kFaultKindCount; ++k) {
    if (kind == kKindNames[static_cast<std::size_t>(k)]) {
      fault.kind = static_cast<FaultKind>(k);
      known = true;
    }
  }
  std::string_view call = item.substr(first + 1, second - first - 1);
  fault.onwards = !call.empty() && call.back() == '+';
  if (fault.onwards) call.remove_suffix(1);
  std::int64_t number = 0;
  std::string_view error = item.substr(second + 1);
  if (std::size_t slash = call.find('/'); slash != std::string_view::npos) {
    std::int64_t job = 0;
    if (!parse_number(call.substr(0, slash), job) || job < 1 || job > 1 << 30) return false;
    fault.job = static_cast<int>(job);
    call = call.substr(slash + 1);
  }
  // Zero is refused as an error number because `number` 0 stands for a pause.
  if (!known || !parse_number(call, fault.call) || fault.call < 1 ||
      (error != "pause" && (!parse_number(error, number) || number < 1 || number > 4095))) {
    return false;
  }
  fault.number = static_cast<int>(number);
  return true;
}

bool parse_faults(std::string_view plan, std::vector<Fault>& faults) {
  faults.clear();
  if (plan.empty()) return true;
  for (;;) {  // an empty item (a comma at either end, two in a row) is malformed
    std::size_t comma = plan.find(',');
    Fault fault{};
    if (!parse_fault(plan.substr(0, comma), fault)) return false;
    faults.push_back(std::move(fault));
    if (comma == std::string_view::npos) return true;
    plan = plan.substr(comma + 1);
  }
}

// Replaces the file with the whole trace. It calls the system directly, since calls through the
// files layer would be counted and could be made to fail.
extern "C" void write_trace() {
  if (state.count_path.empty()) return;
  int fd = ::open(state.count_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* bytes = state.trace.data();
  std::size_t left = state.trace.size();
  while (left > 0) {
    ssize_t written = ::write(fd, bytes, left);
    if (written <= 0) break;
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  ::close(fd);
}

void update_mode() {
  fault_detail::mode = state.faults.empty() && state.count_path.empty() ? 0 : 1;
}

constexpr const char kFaultSyntax[] =
    "each item is kind[@text]:N[+]:errno or kind[@text]:N[+]:pause, items separated by commas";

// A spelling mistake must not pass for a run without faults, nor a trace
// that cannot be written for a run that made no calls.
std::string read_environment() {
  // Takes `mode` from -1 to 0 first, so that the early returns below leave nothing in force, not
  // even a good plan beside a bad trace name.
  update_mode();
  const char* plan = std::getenv("LX_FAULT");
  if (plan && !parse_faults(plan, state.faults)) {
    state.faults.clear();
    return std::string("lx: LX_FAULT is malformed (\"") + plan + "\"): " + kFaultSyntax + "\n";
  }
  const char* count = std::getenv("LX_FAULT_COUNT");
  if (count && !*count) return "lx: LX_FAULT_COUNT is empty: it names the file of the trace\n";
  if (count) {
    // The file itself appears only when the trace is written: a test waits
    // for it to know that a paused run got there.
    std::string folder(count);
    std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      return std::string("lx: LX_FAULT_COUNT names a file in a folder that cannot be written (") +
             count + "): " + std::strerror(errno) + "\n";
    }
    state.count_path = count;
    std::atexit(write_trace);
  }
  update_mode();
  return std::string();
}

// A line reads `!open 2/7 a.obj` for the 7th open of job 2, made to fail; outside a job the number
// stands alone.
void trace_call(bool failed, FaultKind kind, std::int64_t n, std::string_view name) {
  if (state.count_path.empty()) return;
  if (failed) state.trace += '!';
  state.trace += kKindNames[static_cast<std::size_t>(kind)];
  state.trace += ' ';
  if (state.job != 0) state.trace += std::to_string(state.job) + '/';
  state.trace += std::to_string(n);
  state.trace += ' ';
  state.trace += name;
  state.trace += '\n';
}

}  // namespace

namespace fault_detail {

int mode = -1;

bool consult(FaultKind kind, std::string_view name) {
  if (mode < 0) {
    std::string problem = read_environment();
    if (!problem.empty()) {
      // A caller that did not ask read_fault_environment first.
      (void)!::write(1, problem.data(), problem.size());
      ::_exit(255);
    }
    if (mode == 0) return false;
  }
  const bool in_job = state.job != 0;
  std::int64_t n = ++(in_job ? state.job_calls : state.calls)[static_cast<std::size_t>(kind)];
  bool failed = false;
  int number = 0;
  // The loop goes on after a hit, as every matching fault must count this call. Where several hit,
  // the last in the plan gives the error number: 28 for the third open under
  // `open:2+:5,open:3:28`.
  for (Fault& fault : state.faults) {
    if (fault.kind != kind) continue;
    if (!fault.text.empty() && name.find(fault.text) == std::string_view::npos) continue;
    bool fails = false;
    if (fault.job == state.job) {
      std::int64_t seen = in_job ? ++fault.seen_in_job : ++fault.seen;
      fails = seen == fault.call || (fault.onwards && seen > fault.call);
    } else {
      // Under `write:3+:28`, a job begun after three writes of the process has all its writes
      // fail; begun after two, this fault fails none of them.
      fails = in_job && fault.job == 0 && fault.in_force();
    }
    if (fails) {
      failed = true;
      number = fault.number;
    }
  }
  trace_call(failed, kind, n, name);
  if (failed && number == 0) {
    // A process ended by a signal runs no exit handlers, so the trace is written now. The loop is
    // needed because pause returns after a handled signal.
    write_trace();
    for (;;) ::pause();
  }
  if (failed) errno = number;
  return failed;
}

}  // namespace fault_detail

// With 3 jobs numbered before, a count of 2 returns 4 and leaves 5 as the last number used. The 0
// returned while inactive makes a FaultJob do nothing.
int number_fault_jobs(int count) {
  if (fault_detail::mode < 0) read_environment();
  if (!faults_active() || count <= 0) return 0;
  int first = state.jobs_numbered + 1;
  state.jobs_numbered += count;
  return first;
}

FaultJob::FaultJob(int job) : job_(job) {
  if (job_ == 0) return;
  state.job = job_;
  state.job_calls.fill(0);
  for (Fault& fault : state.faults) fault.seen_in_job = 0;
}

// Goes back to the process's own count, not to an enclosing job, so jobs must not be nested.
FaultJob::~FaultJob() {
  if (job_ != 0) state.job = 0;
}

std::size_t fault_trace_size() {
  return state.trace.size();
}

// Cuts the lines off as it returns them, so that adding them back later does not list them twice.
std::string take_fault_trace(std::size_t from) {
  if (from >= state.trace.size()) return std::string();
  std::string taken = state.trace.substr(from);
  state.trace.resize(from);
  return taken;
}

void add_fault_trace(std::string_view lines) {
  if (!state.count_path.empty()) state.trace += lines;
}

const char* fault_kind_name(FaultKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::string read_fault_environment() {
  if (fault_detail::mode >= 0) return std::string();
  return read_environment();
}

// The environment is read first because update_mode below marks it as read: without this, a trace
// asked for by LX_FAULT_COUNT would never be kept. A malformed plan leaves no faults.
bool set_faults(std::string_view plan) {
  if (fault_detail::mode < 0) (void)read_environment();
  state.calls.fill(0);
  state.jobs_numbered = 0;
  state.job = 0;
  bool ok = parse_faults(plan, state.faults);
  if (!ok) state.faults.clear();
  update_mode();
  return ok;
}

}  // namespace lx
