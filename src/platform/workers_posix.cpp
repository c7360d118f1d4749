// Worker processes on POSIX: fork, one pipe per copy for its answers, and a
// job counter in memory shared by all copies.
#include "platform/workers.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/internal.h"
#include "platform/mapped_appends.h"
#include "platform/os_extras.h"
#include "platform/system.h"
#include "platform/testing.h"

namespace lx {

namespace {

constexpr int kMaxCopies = 64;

// The copies of the run_jobs in progress, for the break handler.
volatile pid_t copies[kMaxCopies];
volatile int copy_count = 0;

// Answers held for later delivery above which a copy is no longer read
// from, so that it waits.
constexpr std::size_t kHeldAnswers = std::size_t{8} << 20;
// A copy writes the bytes of its jobs to two spools in turns: it fills one
// until it holds this many, then goes on in the other, from its start, once
// all that one held is appended to the output. So a copy runs ahead of the
// delivery by two spools at most (it would otherwise hold the rest of the
// output in memory), and the pages of a spool serve again and again: given
// back and taken anew, they cost the copies about a tenth of the listing of
// a kernel map. The tests' seam.
std::int64_t spool_turn = std::int64_t{4} << 20;

// What the copies share with this process: the next job to take, and how
// many bytes of each copy's jobs, counted through both its spools in the
// order it wrote them, were appended to the output.
struct SharedState {
  std::atomic<int> next_job{0};
  std::atomic<std::int64_t> delivered[kMaxCopies];
};

// What a copy tells about one job: where its bytes stand in which of the
// copy's spools, and the count of all its bytes through them, and, when it
// succeeded, its console text, which follows, and then the lines the job
// added to the trace of the test seam.
struct Answer {
  std::int32_t job;
  std::int32_t ok;
  std::int32_t spool;
  std::int64_t spooled_at;
  std::int64_t spooled;
  std::int64_t through;
  std::uint64_t text;
  std::uint64_t trace;
};

bool write_all(int fd, const void* data, std::size_t n) {
  const char* bytes = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t done = ::write(fd, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

// The number the test seam gives job `job` of `jobs`, wherever it runs.
int seam_number(const WorkerJobs& jobs, int job) {
  return jobs.numbered_from == 0 ? 0 : jobs.numbered_from + job;
}

// A copy ends with the process that made it, whatever ends that: after a
// SIGKILL of lx no copy goes on making files nobody deletes.
void end_with_parent(pid_t parent) {
  end_with_parent_process();
  if (::getppid() != parent) ::_exit(1);  // it ended before the line above
}

// The two spools of a copy (spool_turn above): the bytes of its jobs, in
// order, until they are appended to the output.
class Spools {
 public:
  Spools(const SharedState& state, int copy, const int descriptors[2], File* const files[2])
      : state_(state), copy_(copy) {
    for (int k = 0; k < 2; ++k) {
      descriptors_[k] = descriptors[k];
      files_[k] = files[k];
    }
  }

  // Before a job: turns to the other spool when this one is full, once all
  // that one held is appended (or the parent ended).
  void make_room(pid_t parent) {
    if (used_[current_] < spool_turn) return;
    int other = 1 - current_;
    wait_until_appended(through_[other], parent);
    // A spool that a large job made long keeps only the room of a turn.
    if (used_[other] > 2 * spool_turn) {
      release_file_range(descriptors_[other], spool_turn, used_[other] - spool_turn);
    }
    if (!rewind_file(files_[other])) ::_exit(1);
    used_[other] = 0;
    current_ = other;
  }
  // After the last job: once all its bytes are appended, gives the pages of
  // both spools back, here, beside the other copies, rather than leave them
  // to this process's close of the spools, one copy after another (0.03 s
  // at the end of the listing of a kernel map).
  void give_back(pid_t parent) {
    wait_until_appended(spooled_, parent);
    for (int k = 0; k < 2; ++k) {
      if (longest_[k] > 0) release_file_range(descriptors_[k], 0, longest_[k]);
    }
  }
  int current() const { return current_; }
  File* file() const { return files_[current_]; }
  std::int64_t used() const { return used_[current_]; }
  std::int64_t through() const { return spooled_; }
  // The job's bytes end at `end` of the current spool.
  void took(std::int64_t end) {
    spooled_ += end - used_[current_];
    used_[current_] = end;
    longest_[current_] = std::max(longest_[current_], end);
    through_[current_] = spooled_;
  }

 private:
  // Waits until this process has appended the copy's bytes up to `through`
  // (counted through both spools), or ended.
  void wait_until_appended(std::int64_t through, pid_t parent) const {
    while (state_.delivered[copy_].load() < through) {
      if (::getppid() != parent) ::_exit(1);
      ::usleep(500);
    }
  }

  const SharedState& state_;
  int copy_;
  int descriptors_[2];
  File* files_[2];
  int current_ = 0;
  std::int64_t used_[2] = {0, 0};
  std::int64_t longest_[2] = {0, 0};  // the most each ever held
  // The count of all bytes spooled up to the end of each spool's last job.
  std::int64_t through_[2] = {0, 0};
  std::int64_t spooled_ = 0;
};

[[noreturn]] void run_copy(const WorkerJobs& jobs, int copy, int answers,
                           const int spool_descriptors[2], SharedState* state, pid_t parent) {
  end_with_parent(parent);
  struct sigaction plain;
  std::memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &plain, nullptr);
  sigset_t breaks;
  sigemptyset(&breaks);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&breaks, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &breaks, nullptr);
  forget_break_guards();
  copy_count = 0;

  std::string captured;
  capture_stdout(&captured);
  try {
    const bool spooled = spool_descriptors[0] >= 0;
    File* files[2] = {nullptr, nullptr};
    if (spooled) {
      const char* output = file_name_of(jobs.output);
      for (int k = 0; k < 2; ++k) {
        files[k] =
            adopt_descriptor(spool_descriptors[k], std::string(output ? output : "") + " (spool)");
        if (!files[k]) ::_exit(1);
      }
    }
    if (jobs.start && !jobs.start(copy)) ::_exit(1);
    Spools spools(*state, copy, spool_descriptors, files);
    for (;;) {
      if (spooled) spools.make_room(parent);
      int job = state->next_job.fetch_add(1);
      if (job >= jobs.count) {
        // Every answer is given: this process takes the copy for ended from
        // here, and goes on without it when a job of another copy failed.
        ::close(answers);
        if (spooled) spools.give_back(parent);
        break;
      }
      captured.clear();
      std::size_t traced = fault_trace_size();
      bool ok = false;
      File* spool = spooled ? spools.file() : nullptr;
      const std::int64_t at = spools.used();  // where the job's bytes begin in its spool
      std::int64_t end = at;
      {
        FaultJob numbered(seam_number(jobs, job));
        ok = jobs.run(job, spool);
        if (ok && spool) {
          ok = flush_file(spool);
          end = tell_file(spool);
          ok = ok && end >= at;
        }
      }
      if (ok) spools.took(end);
      std::string trace = take_fault_trace(traced);
      // Zeroed whole first: the bytes between its fields go down the pipe too.
      Answer answer;
      std::memset(&answer, 0, sizeof answer);
      answer.job = job;
      answer.ok = ok ? 1 : 0;
      answer.spool = spools.current();
      answer.spooled_at = at;
      answer.spooled = ok ? end - at : 0;
      answer.through = spools.through();
      answer.text = ok ? captured.size() : 0;
      answer.trace = trace.size();
      if (!write_all(answers, &answer, sizeof answer) ||
          !write_all(answers, captured.data(), answer.text) ||
          !write_all(answers, trace.data(), trace.size())) {
        ::_exit(1);
      }
      if (!ok) break;
    }
  } catch (...) {
    ::_exit(1);  // the job that was running goes unanswered, and so counts as failed
  }
  ::_exit(0);
}

struct Copy {
  pid_t pid = -1;
  int answers = -1;          // read end of its pipe, -1 once at its end
  int spools[2] = {-1, -1};  // its spools, when the jobs have an output
  std::string pending;       // bytes read but not yet parsed
  std::size_t parsed = 0;
  std::size_t held = 0;  // bytes of its answers not yet delivered
};

struct Result {
  bool done = false;
  bool ok = false;
  std::size_t copy = 0;
  int spool = 0;
  std::int64_t spooled_at = 0;
  std::int64_t spooled = 0;
  std::int64_t through = 0;
  std::string text;
  std::string trace;
};

// Takes every whole answer out of the bytes a copy sent.
void parse_answers(Copy& copy, std::size_t number, std::vector<Result>& results) {
  for (;;) {
    std::size_t left = copy.pending.size() - copy.parsed;
    if (left < sizeof(Answer)) break;
    Answer answer;
    std::memcpy(&answer, copy.pending.data() + copy.parsed, sizeof answer);
    if (left - sizeof answer < answer.text || left - sizeof answer - answer.text < answer.trace) {
      break;
    }
    const char* body = copy.pending.data() + copy.parsed + sizeof answer;
    if (answer.job >= 0 && static_cast<std::size_t>(answer.job) < results.size()) {
      Result& result = results[static_cast<std::size_t>(answer.job)];
      result.done = true;
      result.ok = answer.ok != 0;
      result.copy = number;
      result.spool = answer.spool;
      result.spooled_at = answer.spooled_at;
      result.spooled = answer.spooled;
      result.through = answer.through;
      result.text.assign(body, answer.text);
      result.trace.assign(body + answer.text, answer.trace);
      copy.held += static_cast<std::size_t>(answer.spooled) + answer.text;
    }
    copy.parsed += sizeof answer + answer.text + answer.trace;
  }
  if (copy.parsed > (1u << 16) || copy.parsed == copy.pending.size()) {
    copy.pending.erase(0, copy.parsed);
    copy.parsed = 0;
  }
}

// Threads that place the bytes of the jobs in the output side by side:
// enough to keep up with `processes` copies (the system clears each page of
// the output before a thread copies into it, which costs about as much as
// the copy), at most 8. None for fewer than three, where one write after
// another keeps up and costs less processor time.
int append_threads(int processes) {
  if (processes < 3) return 0;
  return std::min(processes / 2 + 1, 8);
}

void end_copies(std::vector<Copy>& started, bool kill) {
  for (Copy& copy : started) {
    if (copy.answers >= 0) ::close(copy.answers);
    for (int& spool : copy.spools) {
      if (spool >= 0) ::close(spool);
      spool = -1;
    }
    copy.answers = -1;
    if (kill) ::kill(copy.pid, SIGKILL);
  }
  for (Copy& copy : started) {
    while (::waitpid(copy.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  copy_count = 0;
}

}  // namespace

int run_jobs(WorkerJobs& jobs) {
  if (jobs.count <= 0) return 0;
  jobs.numbered_from = number_fault_jobs(jobs.count);
  int wanted = std::clamp(jobs.processes, 1, std::min(kMaxCopies, jobs.count));
  void* shared = ::mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return -1;
  auto* state = new (shared) SharedState;
  // Text held back stays here, before what the jobs deliver; a copy starts
  // with none. The copies format it as this process does.
  (void)stdout_is_terminal();

  std::vector<Copy> started;
  started.reserve(static_cast<std::size_t>(wanted));
  // Memory freed by earlier steps goes back to the system first: the copies
  // would otherwise each take copies of its pages as they reuse it.
  trim_heap();
  finish_sweep();
  {
    BreakGuard guard;  // the handler sees every copy that exists
    const pid_t parent = ::getpid();
    auto close_spools = [](const int spools[2]) {
      for (int k = 0; k < 2; ++k) {
        if (spools[k] >= 0) ::close(spools[k]);
      }
    };
    for (int k = 0; k < wanted; ++k) {
      int spools[2] = {-1, -1};
      if (jobs.output) {
        spools[0] = make_memory_file("lx-spool");
        spools[1] = spools[0] < 0 ? -1 : make_memory_file("lx-spool");
        if (spools[1] < 0) {
          close_spools(spools);
          break;
        }
      }
      int ends[2];
      if (!make_pipe(ends)) {
        close_spools(spools);
        break;
      }
      pid_t pid = ::fork();
      if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        close_spools(spools);
        break;
      }
      if (pid == 0) {
        ::close(ends[0]);
        for (const Copy& other : started) {
          ::close(other.answers);
          close_spools(other.spools);
        }
        run_copy(jobs, k, ends[1], spools, state, parent);
      }
      ::close(ends[1]);
      Copy copy;
      copy.pid = pid;
      copy.answers = ends[0];
      copy.spools[0] = spools[0];
      copy.spools[1] = spools[1];
      started.push_back(std::move(copy));
      copies[copy_count] = pid;
      copy_count = copy_count + 1;
    }
  }
  if (started.empty()) {
    ::munmap(shared, sizeof(SharedState));
    return -1;
  }

  std::vector<Result> results(static_cast<std::size_t>(jobs.count));
  int delivered = 0;
  bool failed = false;
  // The bytes of the jobs are placed side by side while `mapped` runs:
  // those of jobs [delivered, queued) are handed to it, and through[job]
  // counts its appends up to the end of that job's bytes. After it stopped,
  // the jobs before `placed_jobs` are in the output already, and the rest
  // are appended one after another.
  MappedAppends mapped;
  bool mapping = jobs.output && !faults_active() &&
                 mapped.start(jobs.output, append_threads(static_cast<int>(started.size())));
  std::vector<std::size_t> through(static_cast<std::size_t>(jobs.count), 0);
  std::size_t appends = 0, noted = 0;  // queued; in the output as far as it is told
  int queued = 0, placed_jobs = 0;
  auto stop_mapping = [&] {
    std::size_t kept = mapped.finish(appends);
    mapping = false;
    placed_jobs = delivered;
    while (placed_jobs < queued && through[static_cast<std::size_t>(placed_jobs)] <= kept) {
      ++placed_jobs;
    }
  };
  auto hand_on = [&] {
    while (mapping && queued < jobs.count && results[static_cast<std::size_t>(queued)].done &&
           results[static_cast<std::size_t>(queued)].ok) {
      const Result& result = results[static_cast<std::size_t>(queued)];
      if (result.spooled > 0) {
        if (!mapped.add(started[result.copy].spools[result.spool], result.spooled_at,
                        result.spooled)) {
          stop_mapping();
          break;
        }
        ++appends;
      }
      through[static_cast<std::size_t>(queued)] = appends;
      ++queued;
    }
  };
  std::vector<char> chunk(1 << 16);
  for (;;) {
    std::vector<pollfd> waiting;
    bool open = false;
    for (const Copy& copy : started) {
      if (copy.answers < 0) continue;
      open = true;
      // The copy of the next job to deliver holds nothing back: all it
      // answered before came earlier.
      if (copy.held < kHeldAnswers) waiting.push_back({copy.answers, POLLIN, 0});
    }
    const bool placing = mapping && delivered < queued;
    if (!open && !placing) break;
    if (waiting.empty() && !placing) {  // cannot be, by the above; but never wait on nothing
      for (const Copy& copy : started) {
        if (copy.answers >= 0) waiting.push_back({copy.answers, POLLIN, 0});
      }
    }
    if (placing) waiting.push_back({mapped.ready_descriptor(), POLLIN, 0});
    if (::poll(waiting.data(), waiting.size(), -1) < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (placing) mapped.clear_ready();
    for (std::size_t number = 0; number < started.size(); ++number) {
      Copy& copy = started[number];
      if (copy.answers < 0) continue;
      auto found = std::find_if(waiting.begin(), waiting.end(),
                                [&](const pollfd& p) { return p.fd == copy.answers; });
      if (found == waiting.end() || found->revents == 0) continue;
      ssize_t got = ::read(copy.answers, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(copy.answers);
        copy.answers = -1;
        continue;
      }
      copy.pending.append(chunk.data(), static_cast<std::size_t>(got));
      parse_answers(copy, number, results);
    }
    hand_on();
    if (mapping && mapped.failed()) stop_mapping();
    while (!failed && delivered < jobs.count && results[static_cast<std::size_t>(delivered)].done &&
           results[static_cast<std::size_t>(delivered)].ok) {
      Result& result = results[static_cast<std::size_t>(delivered)];
      Copy& copy = started[result.copy];
      if (mapping) {
        std::size_t needed = through[static_cast<std::size_t>(delivered)];
        if (delivered >= queued || needed > mapped.placed()) break;
        mapped.note_placed(needed);
        noted = needed;
      }
      add_fault_trace(result.trace);
      if (jobs.output && result.spooled > 0) {
        if (!mapping && delivered >= placed_jobs &&
            !append_descriptor_range(jobs.output, copy.spools[result.spool], result.spooled_at,
                                     result.spooled)) {
          failed = true;
          break;
        }
        state->delivered[result.copy].store(result.through);
      }
      bool taken = true;
      if (jobs.deliver) {
        taken = jobs.deliver(result.text);
      } else {
        write_stdout_soon(result.text);
      }
      if (!taken) {
        failed = true;
        break;
      }
      copy.held -= static_cast<std::size_t>(result.spooled) + result.text.size();
      result.text = std::string();
      result.trace = std::string();
      ++delivered;
    }
    if (failed) break;
    if (delivered < jobs.count && results[static_cast<std::size_t>(delivered)].done &&
        !results[static_cast<std::size_t>(delivered)].ok) {
      failed = true;  // the next job in order failed
      break;
    }
    if (delivered == jobs.count) break;
  }
  if (mapping) {
    (void)mapped.finish(noted);
  }
  end_copies(started, failed || delivered < jobs.count);
  ::munmap(shared, sizeof(SharedState));
  return delivered;
}

std::int64_t set_spool_turn(std::int64_t bytes) {
  return std::exchange(spool_turn, bytes);
}

bool run_job_here(const WorkerJobs& jobs, int job, File* output) {
  FaultJob numbered(seam_number(jobs, job));
  return jobs.run(job, output);
}

void stop_workers_in_signal_handler() {
  int n = copy_count;
  for (int i = 0; i < n; ++i) ::kill(copies[i], SIGKILL);
  for (int i = 0; i < n; ++i) {
    while (::waitpid(copies[i], nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  copy_count = 0;
}

int worker_processes(bool large, std::size_t jobs) {
  constexpr int kMostCopies = 32;
  std::string text = environment("LX_JOBS");
  int wanted = 0;
  if (!text.empty() && text.size() < 4 &&
      text.find_first_not_of("0123456789") == std::string::npos) {
    wanted = std::stoi(text);
  }
  // One processor is left to this process, which works beside its copies
  // (it writes what they deliver, and the progress).
  int processors = processor_count();
  if (wanted <= 0) wanted = large ? (processors > 2 ? processors - 1 : processors) : 1;
  return static_cast<int>(
      std::min<std::size_t>({static_cast<std::size_t>(wanted), std::size_t{kMostCopies},
                             std::max<std::size_t>(jobs, 1)}));
}

int processor_count() {
  int allowed = processors_allowed();
  if (allowed > 0) return allowed;
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace lx
