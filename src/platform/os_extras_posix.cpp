// The plain POSIX stand-ins of os_extras.h.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "platform/os_extras.h"
#include "platform/system.h"

namespace lx {

// The name is unlinked as soon as mkstemp has made it, so the file lives only as long as a
// descriptor to it is open. Returns -1 with errno set on failure.
int make_memory_file(const char*) {
  std::string path = system_temp_directory() + "lx_XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    // close may overwrite errno, so the cause is saved first.
    int failure = errno;
    ::close(fd);
    errno = failure;
    return -1;
  }
  return fd;
}

// The failure makes open_unnamed_beside return -1, and the output is then written under a locked
// temporary name.
int open_unnamed_file(const std::string&, unsigned) {
  errno = EOPNOTSUPP;
  return -1;
}

bool link_unnamed_file(int, const std::string&) {
  errno = EOPNOTSUPP;
  return false;
}

bool makes_unnamed_files() {
  return false;
}

std::string descriptor_path(int fd) {
  return "/dev/fd/" + std::to_string(fd);
}

std::int64_t copy_within_system(int, std::int64_t, int, std::int64_t, std::int64_t) {
  return 0;
}

// On false, rename_into_place falls back to a plain rename and place_folder to place_by_renames.
bool exchange_paths(const std::string&, const std::string&) {
  errno = ENOSYS;
  return false;
}

// Empties the folder and retries while rmdir finds it not empty, since files may still be
// arriving. Subfolders are not removed.
void remove_folder_files(const char* path) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* folder = ::fdopendir(fd);
    // Once fdopendir succeeds, closedir closes fd too; only a failure needs its own close.
    if (!folder) {
      ::close(fd);
      return;
    }
    while (const struct dirent* entry = ::readdir(folder)) {
      const char* name = entry->d_name;
      // Skips just "." and ".."; a name such as "..a" is deleted.
      bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
      if (!dots) (void)::unlinkat(fd, name, 0);
    }
    ::closedir(folder);
    if (::rmdir(path) == 0 || errno != ENOTEMPTY) return;
    // One millisecond, so 200 attempts pause for about 0.2 seconds.
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

bool make_pipe(int (&ends)[2]) {
  if (::pipe(ends) != 0) return false;
  for (int end : ends) {
    if (::fcntl(end, F_SETFD, FD_CLOEXEC) != 0) {
      int failure = errno;
      ::close(ends[0]);
      ::close(ends[1]);
      errno = failure;
      return false;
    }
  }
  return true;
}

void release_file_range(int, std::int64_t, std::int64_t) {}

// Takes over fd: release_run_store passes a duplicate and does not close it.
void release_file_range_soon(int fd, std::int64_t, std::int64_t) {
  ::close(fd);
}

bool file_system_keeps_change_times(const std::string&) {
  return true;
}

void trim_heap() {}

void map_large_blocks_apart() {}

void prefer_large_pages(void*, std::size_t) {}

bool keep_freed_block(void*) {
  return false;
}

void* take_kept_block(std::size_t) {
  return nullptr;
}

int processors_allowed() {
  return 0;
}

void end_with_parent_process() {}

void store_file_tag(int, const char*, const unsigned char (&)[8]) {}

bool load_file_tag(int, const char*, unsigned char (&)[8]) {
  return false;
}

bool store_file_value(int, const char*, const void*, std::size_t) {
  errno = ENOTSUP;
  return false;
}

// -1 never equals the 24 bytes read_output_origin expects, so it returns false and leaves its
// result untouched.
long load_file_value(int, const char*, void*, std::size_t) {
  errno = ENOTSUP;
  return -1;
}

}  // namespace lx
