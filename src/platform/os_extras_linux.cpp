// The Linux calls of os_extras.h.
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/internal.h"
#include "platform/os_extras.h"

namespace lx {

int make_memory_file(const char* label) {
  return ::memfd_create(label, MFD_CLOEXEC);
}

// O_TMPFILE is given the folder itself, not a file name. O_EXCL is left out, since with it the
// file could never be linked to a name later.
int open_unnamed_file(const std::string& folder, unsigned permissions) {
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(permissions));
}

// AT_SYMLINK_FOLLOW makes linkat go through the /proc link to the open file; without it the link
// itself would be the source. An existing `path` is not replaced: the call fails.
bool link_unnamed_file(int fd, const std::string& path) {
  std::string self = descriptor_path(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// This speaks for the system only; the file system of a given folder may still refuse, and
// open_unnamed_file then returns -1.
bool makes_unnamed_files() {
  return true;
}

std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Returns the bytes copied, which may be fewer than `length` or 0; the rest is left to the caller.
std::int64_t copy_within_system(int to, std::int64_t to_position, int from,
                                std::int64_t from_offset, std::int64_t length) {
  // sendfile writes at the descriptor's own offset, which pwrite leaves
  // alone: it is set first.
  if (::lseek(to, static_cast<off_t>(to_position), SEEK_SET) < 0) return 0;
  // sendfile reads at `at` and advances it, so the offset of `from` itself does not move.
  off_t at = static_cast<off_t>(from_offset);
  std::int64_t left = length;
  while (left > 0) {
    // At most 1 GiB is asked for in one call, so 3 GiB take at least three. A call may move less,
    // and `left` drops only by what was moved.
    ssize_t moved =
        ::sendfile(to, from, &at, static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 30)));
    if (moved < 0 && errno == EINTR) continue;
    // Zero means that the source ended early; a negative result is an error other than an
    // interruption.
    if (moved <= 0) break;
    left -= moved;
  }
  return length - left;
}

namespace {

// Deletes what getdents64 lists in the open folder `fd` but folders (whose
// deletion fails) and its own "." and "..".
void unlink_listed(int fd) {
  // The records of getdents64: inode (8 bytes), offset (8), record length
  // (2), type (1), the name with its NUL.
  constexpr std::size_t kLengthAt = 16, kNameAt = 19;
  alignas(8) char records[8192];
  for (;;) {
    long got = ::syscall(SYS_getdents64, fd, records, sizeof records);
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      unsigned short length;
      std::memcpy(&length, records + at + kLengthAt, sizeof length);
      const char* name = records + at + kNameAt;
      bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
      if (!dots) (void)::unlinkat(fd, name, 0);
      at += length;
    }
  }
}

}  // namespace

void remove_folder_files(const char* path) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    unlink_listed(fd);
    ::close(fd);
    if (::rmdir(path) == 0 || errno != ENOTEMPTY) return;
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

bool make_pipe(int (&ends)[2]) {
  return ::pipe2(ends, O_CLOEXEC) == 0;
}

void release_file_range(int fd, std::int64_t offset, std::int64_t length) {
  (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length));
}

namespace {

// Lives on the heap, because the function that starts the thread may return before the thread
// reads it.
struct Release {
  int fd;
  std::int64_t offset, length;
};

// Owns both the record and its descriptor, and gives up both whether it runs as a thread or is
// called directly.
void* release_and_close(void* argument) {
  auto* release = static_cast<Release*>(argument);
  release_file_range(release->fd, release->offset, release->length);
  ::close(release->fd);
  delete release;
  return nullptr;
}

}  // namespace

void release_file_range_soon(int fd, std::int64_t offset, std::int64_t length) {
  run_detached(release_and_close, new Release{fd, offset, length});
}

namespace {

constexpr std::size_t kLargeBlock = std::size_t{2} << 20;

// The large blocks kept, at most kKeptBlocks of kKeptBytes in all.
struct KeptBlocks {
  static constexpr int kKeptBlocks = 16;
  static constexpr std::size_t kKeptBytes = std::size_t{256} << 20;
  // Held for every access to the blocks, the count and the total.
  std::mutex mutex;
  struct Block {
    void* start;
    std::size_t bytes;
  } blocks[kKeptBlocks];
  // The first `count` elements of `blocks` are in use, in no particular order; `bytes` is the sum
  // of their sizes.
  int count = 0;
  std::size_t bytes = 0;
};

// Never destroyed: blocks are freed until the process ends.
KeptBlocks& kept = *new KeptBlocks;

void free_kept_blocks() {
  std::lock_guard<std::mutex> lock(kept.mutex);
  for (int k = 0; k < kept.count; ++k) std::free(kept.blocks[k].start);
  kept.count = 0;
  kept.bytes = 0;
}

}  // namespace

bool file_system_keeps_change_times(const std::string& path) {
  // The magic numbers of statfs(2): FAT keeps a creation time but no
  // status-change time, exFAT likewise; FUSE stands for any file system a
  // program serves (a FAT image, a remote folder), which may copy the
  // modification time into the status-change time.
  constexpr long kMsdos = 0x4d44, kExfat = 0x2011BAB0, kFuse = 0x65735546;
  struct statfs info;
  if (::statfs(path.c_str(), &info) != 0) return false;
  const auto type = static_cast<long>(info.f_type);
  return type != kMsdos && type != kExfat && type != kFuse;
}

// The kept blocks are freed first, since malloc_trim can give back only what malloc knows to be
// free.
void trim_heap() {
  free_kept_blocks();
  ::malloc_trim(0);
}

// True means that the block now belongs to the list and the caller must not free it; false leaves
// it with the caller. It must come from malloc, whose usable size, not the size once asked for, is
// counted.
bool keep_freed_block(void* block) {
  if (block == nullptr) return false;
  std::size_t bytes = ::malloc_usable_size(block);
  if (bytes < kLargeBlock) return false;
  std::lock_guard<std::mutex> lock(kept.mutex);
  if (kept.count == KeptBlocks::kKeptBlocks || kept.bytes + bytes > KeptBlocks::kKeptBytes) {
    return false;
  }
  kept.blocks[kept.count++] = {block, bytes};
  kept.bytes += bytes;
  return true;
}

// The smallest kept block that holds `bytes` and is less than twice as large.
void* take_kept_block(std::size_t bytes) {
  if (bytes < kLargeBlock) return nullptr;
  std::lock_guard<std::mutex> lock(kept.mutex);
  int best = -1;
  for (int k = 0; k < kept.count; ++k) {
    std::size_t size = kept.blocks[k].bytes;
    // For 3 MiB, a block of 5 MiB will do (2.5 < 3) but one of 6 MiB will not (3 < 3 fails), so a
    // small request does not tie up a huge block.
    if (size >= bytes && size / 2 < bytes && (best < 0 || size < kept.blocks[best].bytes)) best = k;
  }
  if (best < 0) return nullptr;
  void* block = kept.blocks[best].start;
  kept.bytes -= kept.blocks[best].bytes;
  // The last entry fills the gap, so the start and size of the chosen one must be read before
  // this.
  kept.blocks[best] = kept.blocks[--kept.count];
  return block;
}

// Setting the threshold also stops glibc from raising it by itself when mapped blocks are freed,
// which would move later large blocks into the heap.
void map_large_blocks_apart() {
  // The heap grows in small steps, which never hold a whole large page;
  // a block of its own mapping can, once advised (prefer_large_pages).
  (void)::mallopt(M_MMAP_THRESHOLD, 2 << 20);
}

void prefer_large_pages(void* start, std::size_t bytes) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // madvise needs a start on a page boundary, so the range is widened to whole pages: with pages
  // of 4096, 3000 bytes at 5000 become 4096 to 8192.
  auto from = reinterpret_cast<std::uintptr_t>(start) / page * page;
  auto to = (reinterpret_cast<std::uintptr_t>(start) + bytes + page - 1) / page * page;
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// 0 means that the number could not be found out.
int processors_allowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

// Both paths must exist; they are swapped in one step, so neither name is ever missing.
bool exchange_paths(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0;
}

// A forked child does not inherit this setting, so the process that is to end must make the call
// itself.
void end_with_parent_process() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void store_file_tag(int fd, const char* name, const unsigned char (&value)[8]) {
  (void)::fsetxattr(fd, name, value, sizeof value, 0);
}

bool load_file_tag(int fd, const char* name, unsigned char (&value)[8]) {
  // Only an attribute of exactly 8 bytes passes: a longer one fails for want of room, and a
  // shorter one returns its smaller length.
  return ::fgetxattr(fd, name, value, sizeof value) == sizeof value;
}

bool store_file_value(int fd, const char* name, const void* value, std::size_t size) {
  return ::fsetxattr(fd, name, value, size, 0) == 0;
}

// Returns the length read, or -1 with errno set; a `size` of 0 asks for the length alone.
long load_file_value(int fd, const char* name, void* value, std::size_t size) {
  return static_cast<long>(::fgetxattr(fd, name, value, size));
}

}  // namespace lx
