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
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/os_extras.h"

namespace lx {

int make_memory_file(const char* label) {
  return ::memfd_create(label, MFD_CLOEXEC);
}

int open_unnamed_file(const std::string& folder, unsigned permissions) {
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(permissions));
}

bool link_unnamed_file(int fd, const std::string& path) {
  std::string self = descriptor_path(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool makes_unnamed_files() {
  return true;
}

std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

std::int64_t copy_within_system(int to, std::int64_t to_position, int from,
                                std::int64_t from_offset, std::int64_t length) {
  // sendfile writes at the descriptor's own offset, which pwrite leaves
  // alone: it is set first.
  if (::lseek(to, static_cast<off_t>(to_position), SEEK_SET) < 0) return 0;
  off_t at = static_cast<off_t>(from_offset);
  std::int64_t left = length;
  while (left > 0) {
    ssize_t moved =
        ::sendfile(to, from, &at, static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 30)));
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) break;
    left -= moved;
  }
  return length - left;
}

bool make_pipe(int (&ends)[2]) {
  return ::pipe2(ends, O_CLOEXEC) == 0;
}

void release_file_range(int fd, std::int64_t offset, std::int64_t length) {
  (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length));
}

void trim_heap() {
  ::malloc_trim(0);
}

void map_large_blocks_apart() {
  // The heap grows in small steps, which never hold a whole large page;
  // a block of its own mapping can, once advised (prefer_large_pages).
  (void)::mallopt(M_MMAP_THRESHOLD, 2 << 20);
}

void prefer_large_pages(void* start, std::size_t bytes) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto from = reinterpret_cast<std::uintptr_t>(start) / page * page;
  auto to = (reinterpret_cast<std::uintptr_t>(start) + bytes + page - 1) / page * page;
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

int processors_allowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

bool exchange_paths(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0;
}

void end_with_parent_process() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void store_file_tag(int fd, const char* name, const unsigned char (&value)[8]) {
  (void)::fsetxattr(fd, name, value, sizeof value, 0);
}

bool load_file_tag(int fd, const char* name, unsigned char (&value)[8]) {
  return ::fgetxattr(fd, name, value, sizeof value) == sizeof value;
}

bool store_file_value(int fd, const char* name, const void* value, std::size_t size) {
  return ::fsetxattr(fd, name, value, size, 0) == 0;
}

long load_file_value(int fd, const char* name, void* value, std::size_t size) {
  return static_cast<long>(::fgetxattr(fd, name, value, size));
}

}  // namespace lx
