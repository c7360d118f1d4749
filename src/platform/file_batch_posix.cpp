/*
 * Answers for many names by asking the system directly, not through the open-file table. Both
 * public functions first make one result entry per name, then spread the names over up to four
 * threads; a thread writes just the entries of its own names, so no lock is needed. A name that
 * fails keeps its default version or stays marked unread, and the others go on.
 */
#include "platform/file_batch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "platform/internal.h"
#include "platform/side_by_side.h"
#include "platform/system.h"

namespace lx {

namespace {

constexpr std::size_t kMostThreads = 4;

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Runs `work` for each of `count` items, in up to kMostThreads threads
// (one for each `per_thread` items).
void run_side_by_side(std::size_t count, std::size_t per_thread,
                      void (*work)(void* context, std::size_t item), void* context) {
  // Reading 40 names at 16 a thread gives 40 / 16 + 1 = 3 threads: one takes names 0, 3, 6 and so
  // on, the next 1, 4, 7, the last 2, 5, 8.
  std::size_t wanted = std::min(kMostThreads, count / per_thread + 1);
  compute_side_by_side(wanted, static_cast<int>(wanted), [&](std::size_t first) {
    for (std::size_t i = first; i < count; i += wanted) work(context, i);
  });
}

struct VersionWork {
  const std::vector<std::string_view>* names;
  std::vector<FileVersion>* versions;
};

void ask_version(void* context, std::size_t i) {
  const VersionWork& work = *static_cast<const VersionWork*>(context);
  std::string path = native_path((*work.names)[i]);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return;
  (*work.versions)[i] = {static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim),
                         nanoseconds(info.st_ctim), static_cast<std::int64_t>(info.st_dev),
                         static_cast<std::int64_t>(info.st_ino)};
}

struct ReadWork {
  const std::vector<std::string_view>* names;
  std::vector<std::string>* bytes;
  std::vector<char>* read;
};

bool read_whole(int fd, std::string& bytes) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // A file of 10 bytes gets room for 11, so the second read returns 0 without the buffer growing.
  // A file that grew meanwhile fills the room and doubles it; a size of 0 still starts from 1,
  // which doubling needs.
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);  // one more: the end is seen
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(2 * bytes.size());
    ssize_t part = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (part < 0) return false;
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  bytes.resize(got);
  return true;
}

void read_file(void* context, std::size_t i) {
  const ReadWork& work = *static_cast<const ReadWork*>(context);
  std::string path = native_path((*work.names)[i]);
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait; read_whole then refuses it
  // as not a plain file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  // Lack of memory for one file leaves just that one unread: the exception must neither leave the
  // thread nor skip the close.
  try {
    (*work.read)[i] = read_whole(fd, (*work.bytes)[i]);
  } catch (const std::bad_alloc&) {
    (*work.bytes)[i].clear();
  }
  ::close(fd);
}

}  // namespace

std::vector<FileVersion> file_versions(const std::vector<std::string_view>& names) {
  std::vector<FileVersion> versions(names.size());
  VersionWork work{&names, &versions};
  // Up to 4095 names stay with one thread; 4096 get two.
  run_side_by_side(names.size(), 4096, ask_version, &work);
  return versions;
}

void read_plain_files(const std::vector<std::string_view>& names, std::vector<std::string>& bytes,
                      std::vector<bool>& read) {
  bytes.assign(names.size(), std::string());
  std::vector<char> done(names.size(), 0);  // one byte each: threads write side by side
  ReadWork work{&names, &bytes, &done};
  run_side_by_side(names.size(), 16, read_file, &work);
  read.assign(done.begin(), done.end());
}

}  // namespace lx
