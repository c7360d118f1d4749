// Appends copied side by side through a shared mapping of the output, on
// Linux: room is reserved on disk ahead of the appends (fallocate), so that
// no write into the mapping can find the disk full, and the mapping asks for
// large pages, without which the threads spend their time waiting on the
// lock of the file's page cache. The threads copy with pread into the
// mapping: a page the system cannot give fails the read (EFAULT), where a
// copy in this process would end it with SIGBUS.
//
// A system whose copies through the mapping turn out to cost far more
// processor time than the one-by-one writes (no large pages for this file
// system) has the rest appended one after another.
#include "platform/mapped_appends.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/files_internal.h"
#include "platform/os_extras.h"
#include "platform/testing.h"

namespace lx {

namespace {

// The mapping starts at a multiple of this, in the file and in memory, so
// that the system can map large pages of it.
constexpr std::int64_t kLargePage = std::int64_t{2} << 20;
// Room reserved on disk at a time, ahead of the appends.
constexpr std::int64_t kReserveStep = std::int64_t{64} << 20;
// Address space of one mapping; appends beyond it map the file anew.
constexpr std::int64_t kMappedRoom = std::int64_t{16} << 30;
// The pages of placed appends leave the mapping in steps of this (their
// bytes stay in the file): the process would count them as its own memory.
constexpr std::int64_t kUnmapStep = std::int64_t{32} << 20;
// Processor time per byte copied, judged after the first kJudgedBytes,
// above which the rest is appended one after another (about 2 ns where
// large pages serve, 15 to 20 where they do not; a write about 1).
constexpr std::int64_t kJudgedBytes = std::int64_t{64} << 20;
constexpr std::int64_t kMostNanosPerByte = 6;

std::size_t refused_after = SIZE_MAX;  // the tests' seam

bool large_pages_for_files() {
  int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[256];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  return std::strstr(text, "[never]") == nullptr;  // "always [madvise] never"
}

std::int64_t thread_nanos() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Append {
  int descriptor;
  std::int64_t offset;
  std::int64_t length;
  std::int64_t at;  // its place in the output
};

// Reads the bytes of `append` into `target`; false on a failed or short read.
bool copy_append(const Append& append, char* target) {
  std::int64_t done = 0;
  while (done < append.length) {
    auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(append.length - done, 1 << 30));
    ssize_t got = ::pread(append.descriptor, target + done, wanted, append.offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

}  // namespace

struct MappedAppends::State {
  File* output = nullptr;
  int fd = -1;
  std::int64_t first = 0;     // where the first append goes
  std::int64_t next = 0;      // where the next one queued goes
  std::int64_t reserved = 0;  // room on disk up to here
  char* mapping = nullptr;
  std::int64_t mapped_from = 0;  // the file offset of mapping[0]
  std::int64_t mapped_to = 0;    // the file is mapped up to here
  std::int64_t unmapped = 0;     // the pages before it left the mapping
  int ready[2] = {-1, -1};
  std::vector<pthread_t> threads;

  std::mutex mutex;
  std::condition_variable work, idle;
  std::vector<Append> appends;
  std::vector<char> done;
  std::size_t taken = 0, placed = 0, skip_from = SIZE_MAX;
  int running = 0;
  bool failed = false, slow = false, ending = false;
  std::int64_t nanos = 0, copied = 0;

  bool make_room(std::int64_t at);
  bool map_through(std::int64_t end);
  void unmap();
  void wait_idle();
  void serve();
};

// Takes address space for the file from `at` on, nothing of it mapped yet.
bool MappedAppends::State::make_room(std::int64_t at) {
  const std::int64_t from = at / kLargePage * kLargePage;
  const auto room = static_cast<std::size_t>(kMappedRoom + kLargePage);
  void* space =
      ::mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (space == MAP_FAILED) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(space);
  const auto aligned = (begin + kLargePage - 1) / kLargePage * kLargePage;
  if (aligned > begin) ::munmap(space, aligned - begin);
  const std::uintptr_t end = aligned + static_cast<std::uintptr_t>(kMappedRoom);
  if (begin + room > end) ::munmap(reinterpret_cast<void*>(end), begin + room - end);
  mapping = reinterpret_cast<char*>(aligned);
  mapped_from = mapped_to = unmapped = from;
  return true;
}

// Maps the file up to `end` (at most the room) into its place in the room.
// Only what lies within the file is ever mapped: a page past its end would
// end with SIGBUS whatever reads it (the system, a tool that scans memory).
bool MappedAppends::State::map_through(std::int64_t end) {
  static const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
  end = std::min((end + page - 1) / page * page, mapped_from + kMappedRoom);
  if (end <= mapped_to) return true;
  void* piece = mapping + (mapped_to - mapped_from);
  auto length = static_cast<std::size_t>(end - mapped_to);
  if (::mmap(piece, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, mapped_to) ==
      MAP_FAILED) {
    return false;
  }
  prefer_large_pages(piece, length);
  mapped_to = end;
  return true;
}

void MappedAppends::State::unmap() {
  if (mapping) ::munmap(mapping, static_cast<std::size_t>(kMappedRoom));
  mapping = nullptr;
}

// Waits until every append queued was taken and copied.
void MappedAppends::State::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex);
  idle.wait(lock, [&] { return taken == appends.size() && running == 0; });
}

void MappedAppends::State::serve() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    work.wait(lock, [&] { return ending || taken < appends.size(); });
    if (taken == appends.size()) return;  // ending, with nothing left
    const std::size_t number = taken++;
    const Append append = appends[number];
    bool copy = !failed && number < skip_from;
    char* target = mapping + (append.at - mapped_from);
    ++running;
    lock.unlock();
    bool ok = true;
    std::int64_t spent = 0;
    if (copy) {
      std::int64_t began = thread_nanos();
      ok = copy_append(append, target);
      spent = thread_nanos() - began;
    }
    lock.lock();
    --running;
    if (copy) {
      nanos += spent;
      copied += append.length;
      if (copied >= kJudgedBytes && nanos > copied * kMostNanosPerByte) slow = true;
    }
    if (!ok) failed = true;
    if (ok && copy) done[number] = 1;
    std::size_t before = placed;
    while (placed < done.size() && done[placed]) ++placed;
    if (placed != before || !ok) {
      char signal = 1;
      (void)!::write(ready[1], &signal, 1);  // a full pipe is ready already
    }
    if (taken == appends.size() && running == 0) idle.notify_all();
  }
}

void refuse_mapped_appends_after(std::size_t count) {
  refused_after = count;
}

MappedAppends::MappedAppends() = default;

MappedAppends::~MappedAppends() {
  if (state_) (void)finish(placed());
}

bool MappedAppends::start(File* output, int threads) {
  if (state_ || threads < 1 || !output || output->held || !output->inode || !output->writable ||
      output->appends || output->limit >= 0 || output->write_failed) {
    return false;
  }
  struct stat info {};
  if (::fstat(output->descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (!large_pages_for_files()) return false;
  if (!flush_dirty(output)) {
    capture_errno();
    return false;
  }
  // Bytes beyond the position would be cut at the end.
  if (::fstat(output->descriptor, &info) != 0 || info.st_size != output->position) return false;
  auto state = std::make_unique<State>();
  state->output = output;
  state->fd = output->descriptor;
  state->first = state->next = output->position;
  state->reserved = output->position;
  if (!make_pipe(state->ready)) return false;
  ::fcntl(state->ready[0], F_SETFL, ::fcntl(state->ready[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(state->ready[1], F_SETFL, ::fcntl(state->ready[1], F_GETFL) | O_NONBLOCK);
  bool mapped = state->make_room(state->first) && state->map_through(state->first);
  if (mapped) {
    sigset_t all, saved;
    sigfillset(&all);
    // Signals stay with the threads of lx's own work.
    ::pthread_sigmask(SIG_BLOCK, &all, &saved);
    for (int k = 0; k < threads; ++k) {
      pthread_t thread;
      auto serve = [](void* argument) -> void* {
        static_cast<State*>(argument)->serve();
        return nullptr;
      };
      if (::pthread_create(&thread, nullptr, serve, state.get()) != 0) break;
      state->threads.push_back(thread);
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  if (state->threads.empty()) {
    state->unmap();
    ::close(state->ready[0]);
    ::close(state->ready[1]);
    return false;
  }
  state_ = std::move(state);
  return true;
}

bool MappedAppends::add(int descriptor, std::int64_t offset, std::int64_t length) {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.failed || state.slow || state.appends.size() >= refused_after) return false;
  }
  const std::int64_t end = state.next + length;
  if (end - state.mapped_from > kMappedRoom) {
    state.wait_idle();
    state.unmap();
    if (!state.make_room(state.next) || end - state.mapped_from > kMappedRoom ||
        !state.map_through(state.reserved)) {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.failed = true;  // nothing is mapped for the threads any more
      return false;
    }
  }
  if (end > state.reserved) {
    std::int64_t grown = std::max(end, state.reserved + kReserveStep);
    if (::fallocate(state.fd, 0, state.reserved, grown - state.reserved) != 0) return false;
    state.reserved = grown;
    if (!state.map_through(grown)) return false;
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.appends.push_back({descriptor, offset, length, state.next});
    state.done.push_back(0);
  }
  state.work.notify_one();
  state.next = end;
  return true;
}

std::size_t MappedAppends::placed() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->placed;
}

bool MappedAppends::failed() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->failed;
}

int MappedAppends::ready_descriptor() const {
  return state_->ready[0];
}

void MappedAppends::clear_ready() {
  char drained[64];
  while (::read(state_->ready[0], drained, sizeof drained) > 0) {
  }
}

void MappedAppends::note_placed(std::size_t count) {
  State& state = *state_;
  if (count == 0) return;
  std::int64_t end;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    const Append& last = state.appends[count - 1];
    end = last.at + last.length;
  }
  state.output->position = end;
  note_written_elsewhere(state.output, end);
  // No thread copies before the end of the placed appends any more.
  std::int64_t below = end / kUnmapStep * kUnmapStep;
  if (state.mapping && below > state.unmapped) {
    ::madvise(state.mapping + (state.unmapped - state.mapped_from),
              static_cast<std::size_t>(below - state.unmapped), MADV_DONTNEED);
    state.unmapped = below;
  }
}

std::size_t MappedAppends::finish(std::size_t most) {
  std::unique_ptr<State> state = std::move(state_);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->skip_from = most;
    state->ending = true;
  }
  state->work.notify_all();
  for (pthread_t thread : state->threads) ::pthread_join(thread, nullptr);
  state->unmap();
  ::close(state->ready[0]);
  ::close(state->ready[1]);
  const std::size_t kept = std::min(most, state->placed);
  std::int64_t end = state->first;
  if (kept > 0) end = state->appends[kept - 1].at + state->appends[kept - 1].length;
  File* output = state->output;
  if (state->reserved > end && !truncate_file(output, end)) output->write_failed = true;
  output->position = end;
  note_written_elsewhere(output, end);
  return kept;
}

}  // namespace lx
