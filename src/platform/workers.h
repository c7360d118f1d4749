// Worker processes: jobs run side by side in copies of this process.
//
// run_jobs forks up to `processes` copies of the running process. Each copy
// takes the next job nobody took yet and runs it, until none is left or a
// job of its own failed. What a job writes to the console (write_stdout,
// write_stdout_soon) is caught in the copy and handed to `deliver` in this
// process, job by job in the order of their numbers, as soon as a job and
// all before it are done, so that the console shows what a run of the jobs
// one after the other shows. With an `output` file, each job writes its
// bytes to a spool of its copy (a file held in memory by the system), and
// they are appended to `output` in the same order, moved within the system
// rather than through this process (or copied into place side by side by
// threads of this process, mapped_appends.h). A copy never returns from run_jobs: it
// ends with _exit, without flushing or closing what it inherited.
//
// The copies share nothing with this process after the fork: whatever a job
// leaves for later (a file it made) must be on disk, and no two jobs may
// write the same file. A copy ends at once on SIGINT, SIGTERM and SIGHUP;
// stop_workers_in_signal_handler ends them from this process's handler.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace lx {

class File;

struct WorkerJobs {
  int count = 0;      // jobs 0 .. count - 1
  int processes = 0;  // copies at most
  // Where the bytes of the jobs go, in order; null when they have none.
  File* output = nullptr;
  // Runs once in each copy, with its number 0 .. processes - 1, before its
  // first job; false ends the copy before it takes a job.
  std::function<bool(int copy)> start;
  // Runs one job in a copy, writing its bytes to `spool` (null without an
  // output); false when it failed.
  std::function<bool(int job, File* spool)> run;
  // Takes, in this process, the console text of each job that succeeded,
  // after its bytes were appended to the output; false stops there. Null:
  // the text goes to the console (write_stdout_soon).
  std::function<bool(std::string_view text)> deliver;
  // Set by run_jobs: the number of job 0 for the test seam
  // (fault_injection.h), 0 when it numbers none.
  int numbered_from = 0;
};

// The number of jobs delivered, in order, before the first that failed,
// whose copy ended without an answer or whose bytes or text could not be
// delivered (count when all succeeded); every copy has ended when it
// returns. -1 when no copy could be started (no job ran).
int run_jobs(WorkerJobs& jobs);

// Runs job `job` in this process, writing its bytes to `output`, its file
// operations numbered by the test seam as in a copy: for the jobs that
// run_jobs left undone, so that one that failed in a copy fails here in the
// same way, and is reported.
bool run_job_here(const WorkerJobs& jobs, int job, File* output);

// Ends the copies of a run_jobs in progress and waits for them.
// Async-signal-safe.
void stop_workers_in_signal_handler();

// Processors this process may run on (at least 1).
int processor_count();

// How many copies should share `jobs` jobs: LX_JOBS when it is a plain
// positive number, else one for each processor but one (with more than
// two) when the work is `large` enough to be worth it, else 1 (no copies:
// the jobs run one after the other here); never more than the jobs or 32.
int worker_processes(bool large, std::size_t jobs);

}  // namespace lx
