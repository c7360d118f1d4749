// A test seam of the platform layer: it makes chosen file operations fail
// with a chosen system error number, and it traces the operations a run
// makes, so that tests can fail every one of them in turn.
//
// Each primitive of the files layer asks `fault_injected` first. While no
// fault is set and no trace is kept, that is one load and one predictable
// branch.
//
// Faults come from the environment variable LX_FAULT, a comma-separated
// list of
//
//   kind[@text]:N[+]:errno
//
// meaning: the N-th call of that kind (counted from 1 over the whole
// process) fails with the error number errno; with "+" that call and every
// later one of the kind fail. With "@text" only calls on a file whose name
// contains text are counted. Kinds: open (open_file, and a page's
// create_in_output_folder), create (create_new_file, open_output_folder),
// read, write (also the answers of a query written to "standard output",
// write_stdout_whole), flush (flush_file, truncate_file), seek, tell, close,
// delete, stat (the time of an open file in file_stamp).
// Example: LX_FAULT=open:7:28 makes the 7th open fail with ENOSPC. In place
// of the error number, "pause" stops the process at that call until a
// signal ends it (after writing the trace so far; in a worker process, its
// own), so that a test can interrupt a run at a chosen point.
//
// LX_FAULT_COUNT=FILE writes, when the process ends normally, one line per
// call made: "<kind> <n> <name>", with "!" before the kind of a call that
// was made to fail. A faulted close really closes the file. An empty name,
// or one in a folder that cannot be written, is malformed.
//
// The jobs of worker processes (workers.h) count their calls by themselves,
// so that a call has the same number in every run, whichever copy makes it
// and whether a copy or this process makes it: the calls of job J (the jobs
// of a run numbered from 1, in the order they are handed out) are "J/1",
// "J/2", ... of each kind, in LX_FAULT as in the trace. "J/N+" fails that
// call and every later one of the kind in job J. A fault of the process's
// own numbering fails nothing in a job, but for one with "+" whose call had
// come before the job began: it stays in force there too. The trace lists a
// job's calls where the job's results were taken, in the order of the jobs.
#pragma once

#include <string>
#include <string_view>

namespace lx {

enum class FaultKind {
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kFlush,
  kSeek,
  kTell,
  kClose,
  kDelete,
  kStat
};
inline constexpr int kFaultKindCount = 10;

// The name of a kind as LX_FAULT spells it.
const char* fault_kind_name(FaultKind kind);

namespace fault_detail {
// -1 before the environment was read, 0 when nothing is injected or traced.
extern int mode;
bool consult(FaultKind kind, std::string_view name);
}  // namespace fault_detail

// False while nothing is injected or traced.
inline bool faults_active() {
  return __builtin_expect(fault_detail::mode != 0, 0);
}

// True when this call must fail; errno then holds the error number to report.
// `name` is the file the call is about (empty when unknown).
inline bool fault_injected(FaultKind kind, std::string_view name) {
  return faults_active() && fault_detail::consult(kind, name);
}

// Numbers `count` jobs of worker processes; the number of the first, or 0
// while nothing is injected or traced.
int number_fault_jobs(int count);
// While alive, the calls are counted as those of job `job` (nothing when 0).
class FaultJob {
 public:
  explicit FaultJob(int job);
  ~FaultJob();
  FaultJob(const FaultJob&) = delete;
  FaultJob& operator=(const FaultJob&) = delete;

 private:
  int job_;
};
// The trace lines written so far (a position in them), those from such a
// position on (taken out of this process's trace), and lines of another
// process added to it.
std::size_t fault_trace_size();
std::string take_fault_trace(std::size_t from);
void add_fault_trace(std::string_view lines);
// Reads LX_FAULT and LX_FAULT_COUNT, once. Empty when both are well formed
// or unset; otherwise the message that tells what is wrong, and nothing is
// injected or traced. A process that makes a file operation without asking
// first ends with that message and exit code 255 at its first operation.
std::string read_fault_environment();

// For unit tests: replaces the faults of the environment by `plan` (the
// syntax of LX_FAULT; empty clears them) and restarts the counts.
bool set_faults(std::string_view plan);

}  // namespace lx
