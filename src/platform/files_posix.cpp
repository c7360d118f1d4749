// The descriptor calls of the files layer on POSIX (descriptors.h), and the
// questions about files by name that files.h asks of the system.
//
// A FIFO that is to be read is read once, one block after the other, into
// a file in memory, which every later opening of it reads instead.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/descriptors.h"
#include "platform/files.h"
#include "platform/internal.h"
#include "platform/os_extras.h"
#include "platform/system.h"

namespace lx {

namespace {

constexpr std::size_t kBlockSize = 1 << 16;

void describe(const struct stat& status, SystemFileInfo& info) {
  info.device = static_cast<std::uint64_t>(status.st_dev);
  info.number = static_cast<std::uint64_t>(status.st_ino);
  info.size = static_cast<std::int64_t>(status.st_size);
  info.modified = static_cast<std::int64_t>(status.st_mtime);
  info.modified_ns =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  info.changed_ns =
      static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  info.regular = S_ISREG(status.st_mode);
}

void version_of(const struct stat& info, FileVersion& version) {
  version.length = static_cast<std::int64_t>(info.st_size);
  version.modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  version.changed =
      static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  version.device = static_cast<std::int64_t>(info.st_dev);
  version.inode = static_cast<std::int64_t>(info.st_ino);
}

int open_flags(const OpenAccess& access) {
  int flags = access.read && access.write ? O_RDWR : access.write ? O_WRONLY : O_RDONLY;
  if (access.create) flags |= O_CREAT;
  if (access.truncate) flags |= O_TRUNC;
  if (access.append) flags |= O_APPEND;
  return flags;
}

// Opens a descriptor the way fopen would, but never waits: a FIFO opened
// for writing without a reader fails with ENXIO, and a FIFO or a socket
// opened for reading and writing is refused (ESPIPE): lx could neither read
// it twice nor seek it. (A FIFO that is only read comes through
// fifo_copy_descriptor instead.) A directory is refused too (EISDIR). -1
// with errno set on failure.
int open_descriptor(const std::string& path, int flags, struct stat& info) {
  errno = 0;
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  int refused = 0;
  if (::fstat(fd, &info) != 0) {
    refused = errno;
  } else if (S_ISDIR(info.st_mode)) {
    refused = EISDIR;
  } else if ((S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) &&
             (flags & O_ACCMODE) != O_WRONLY) {
    refused = ESPIPE;
  } else if (!S_ISREG(info.st_mode) &&
             ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    // O_NONBLOCK changes nothing for a regular file; it is taken back only
    // from the others (a device, a FIFO opened for writing).
    refused = errno;
  }
  if (refused) {
    ::close(fd);
    errno = refused;
    return -1;
  }
  return fd;
}

// --- FIFOs that are read -------------------------------------------------

// The bytes of a FIFO, read once to its end, in a file in memory that lives
// as long as the process (worker copies inherit it): a source is read more
// than once, and a FIFO gives its bytes only once.
struct FifoCopy {
  dev_t device = 0;
  ino_t number = 0;
  int descriptor = -1;
  time_t modified = 0;  // the FIFO's own time
};
std::vector<FifoCopy>& fifo_copies = *new std::vector<FifoCopy>;

// Far more than any source or option file holds; a FIFO that never ends
// must not take all memory.
constexpr std::int64_t kLongestFifo = std::int64_t{1} << 30;

// Appends the bytes of `in` to `copy` until the end; false (errno set) on
// failure.
bool copy_stream(int in, int copy) {
  std::vector<char> block(kBlockSize);
  std::int64_t total = 0;
  for (;;) {
    ssize_t got = ::read(in, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (total + got > kLongestFifo) {
      errno = EFBIG;
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::pwrite(copy, block.data() + done, static_cast<std::size_t>(got - done),
                             static_cast<off_t>(total + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
    total += got;
  }
}

// Reads the FIFO `path` into a new copy. Opening it waits for a writer, as
// any reader of a FIFO does. False (errno set) on failure.
bool make_fifo_copy(const std::string& path, FifoCopy& copy) {
  int in;
  do {
    in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (in < 0 && errno == EINTR);
  if (in < 0) return false;
  int bytes = make_memory_file("lx-fifo");
  struct stat info;
  bool ok = bytes >= 0 && copy_stream(in, bytes) && ::fstat(in, &info) == 0;
  int failure = errno;
  ::close(in);
  if (!ok) {
    if (bytes >= 0) ::close(bytes);
    errno = failure;
    return false;
  }
  copy.device = info.st_dev;
  copy.number = info.st_ino;
  copy.descriptor = bytes;
  copy.modified = info.st_mtime;
  return true;
}

// A descriptor on the copy of the FIFO that `info` describes (made on the
// first call); `info` then describes the copy, with the FIFO's own time. -1 (errno
// set) on failure.
int fifo_copy_descriptor(const std::string& path, struct stat& info) {
  auto found = std::find_if(fifo_copies.begin(), fifo_copies.end(), [&](const FifoCopy& copy) {
    return copy.device == info.st_dev && copy.number == info.st_ino;
  });
  if (found == fifo_copies.end()) {
    FifoCopy copy;
    if (!make_fifo_copy(path, copy)) return -1;
    fifo_copies.push_back(copy);
    found = fifo_copies.end() - 1;
  }
  int fd = ::fcntl(found->descriptor, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0) {
    int failure = errno;
    ::close(fd);
    errno = failure;
    return -1;
  }
  info.st_mtime = found->modified;
  return fd;
}

}  // namespace

int open_system_file(const std::string& path, const OpenAccess& access, SystemFileInfo& info) {
  struct stat status {};
  // A FIFO is known before it is opened: opening it without waiting and
  // closing it again could make its writer write into a pipe that no one
  // reads, and lose the bytes.
  bool fifo = access.read && !access.write && ::stat(path.c_str(), &status) == 0 &&
              S_ISFIFO(status.st_mode);
  int fd =
      fifo ? fifo_copy_descriptor(path, status) : open_descriptor(path, open_flags(access), status);
  if (fd >= 0) describe(status, info);
  return fd;
}

bool plain_file_facts(const std::string& path, FileVersion& version) {
  struct stat status {};
  // As open_system_file: a FIFO is never opened.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  int fd = open_descriptor(path, O_RDONLY, status);
  if (fd < 0) return false;
  ::close(fd);
  if (!S_ISREG(status.st_mode)) return false;
  version_of(status, version);
  return true;
}

bool set_descriptor_modified(int fd, std::int64_t modified) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(modified / 1000000000);
  times[1].tv_nsec = static_cast<long>(modified % 1000000000);
  return ::futimens(fd, times) == 0;
}

bool describe_descriptor(int fd, SystemFileInfo& info) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  describe(status, info);
  return true;
}

std::int64_t read_descriptor(int fd, bool seekable, char* into, std::size_t n,
                             std::int64_t offset) {
  for (;;) {
    ssize_t got = seekable ? ::pread(fd, into, n, static_cast<off_t>(offset)) : ::read(fd, into, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool write_descriptor(int fd, bool seekable, const char* bytes, std::size_t n,
                      std::int64_t offset) {
  while (n > 0) {
    ssize_t done =
        seekable ? ::pwrite(fd, bytes, n, static_cast<off_t>(offset)) : ::write(fd, bytes, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += done;
    n -= static_cast<std::size_t>(done);
    offset += done;
  }
  return true;
}

bool truncate_descriptor(int fd, std::int64_t length) {
  return ::ftruncate(fd, static_cast<off_t>(length)) == 0;
}

std::int64_t seek_descriptor(int fd, std::int64_t offset, int origin) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  return ::lseek(fd, static_cast<off_t>(offset), kWhence[origin]);
}

std::int64_t descriptor_size(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

void* map_shared_memory(std::size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void unmap_shared_memory(void* memory, std::size_t bytes) {
  if (memory) ::munmap(memory, bytes);
}

int duplicate_descriptor(int fd) {
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool close_descriptor(int fd) {
  return ::close(fd) == 0;
}

bool unlink_path(const char* path) {
  return ::unlink(path) == 0;
}

bool rename_path(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool path_exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

bool path_modified(const std::string& path, std::int64_t& seconds) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return false;
  seconds = static_cast<std::int64_t>(status.st_mtime);
  return true;
}

bool local_file_stamp(std::int64_t seconds, FileStamp& stamp) {
  time_t time = static_cast<time_t>(seconds);
  struct tm local;
  if (!localtime_r(&time, &local)) return false;
  stamp = FileStamp::from_fields(local.tm_year + 1900 - 1980, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour, local.tm_min, local.tm_sec / 2);
  return true;
}

bool check_output_destination(const std::string& path, bool& in_place, unsigned& permissions) {
  in_place = false;
  permissions = 0;
  struct stat existing;
  if (::lstat(path.c_str(), &existing) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (S_ISDIR(existing.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISLNK(existing.st_mode)) return true;  // the link is replaced, its target left alone
  if (!S_ISREG(existing.st_mode)) {
    in_place = true;
    return true;
  }
  int probe = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) return false;
  ::close(probe);
  permissions = existing.st_mode & 0777;
  return true;
}

int create_exclusive(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool path_kind(const std::string& path, PathKind& kind, unsigned& permissions) {
  struct stat status;
  permissions = 0;
  if (::lstat(path.c_str(), &status) != 0) {
    kind = PathKind::kNothing;
    return errno == ENOENT;
  }
  permissions = status.st_mode & 07777;
  kind = S_ISDIR(status.st_mode)                              ? PathKind::kFolder
         : S_ISREG(status.st_mode) || S_ISLNK(status.st_mode) ? PathKind::kFileOrLink
                                                              : PathKind::kOther;
  return true;
}

namespace {

// The folder `path` opened for reading its entries, a link there not
// followed; null (errno set) on failure.
DIR* open_folder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    int failure = errno;
    ::close(fd);
    errno = failure;
  }
  return folder;
}

bool is_file_or_link(DIR* folder, const struct dirent& entry) {
  if (entry.d_type == DT_REG || entry.d_type == DT_LNK) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat status;
  return ::fstatat(::dirfd(folder), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode));
}

}  // namespace

bool list_folder(const std::string& path, std::vector<FolderEntry>& entries) {
  DIR* folder = open_folder(path);
  if (!folder) return false;
  errno = 0;
  while (const struct dirent* entry = ::readdir(folder)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), is_file_or_link(folder, *entry)});
  }
  int failure = errno;
  ::closedir(folder);
  errno = failure;
  return failure == 0;
}

bool remove_folder_of(const std::string& path, const std::vector<std::string>& names) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  for (const std::string& name : names) (void)::unlinkat(fd, name.c_str(), 0);
  ::close(fd);
  return ::rmdir(path.c_str()) == 0;
}

bool make_folder(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0;
}

bool set_path_permissions(const std::string& path, unsigned permissions) {
  return ::chmod(path.c_str(), static_cast<mode_t>(permissions)) == 0;
}

bool set_permissions(int fd, unsigned permissions) {
  if (::fchmod(fd, static_cast<mode_t>(permissions)) == 0) return true;
  // The file is this process's own, just made: only a file system that
  // keeps no permissions refuses so.
  return errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EPERM;
}

// --- Questions by name --------------------------------------------------------

bool file_exists(std::string_view name) {
  std::string path = native_path(name);
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool file_version(std::string_view name, std::int64_t& length, std::int64_t& modified) {
  std::string path = native_path(name);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    last_os_error = errno;
    return false;
  }
  length = static_cast<std::int64_t>(info.st_size);
  modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

namespace {

constexpr std::size_t kMostNote = 256;

// The plain file at `name`, open for reading, and its version; -1 when
// there is none.
int open_noted(std::string_view name, FileVersion& version) {
  std::string path = native_path(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  version_of(info, version);
  return fd;
}

}  // namespace

bool keeps_change_times(std::string_view path) {
  return file_system_keeps_change_times(native_path(path));
}

bool file_version(std::string_view name, FileVersion& version) {
  std::string path = native_path(name);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    last_os_error = errno;
    return false;
  }
  version_of(info, version);
  return true;
}

bool read_file_note(std::string_view name, const char* label, std::string& note,
                    FileVersion& version) {
  int fd = open_noted(name, version);
  if (fd < 0) return false;
  char value[kMostNote];
  long got = load_file_value(fd, label, value, sizeof value);
  ::close(fd);
  if (got < 0) return false;
  note.assign(value, static_cast<std::size_t>(got));
  return true;
}

bool write_file_note(std::string_view name, const char* label,
                     const std::function<std::string(const FileVersion& version)>& make) {
  FileVersion version;
  int fd = open_noted(name, version);
  if (fd < 0) return false;
  std::string note = make(version);
  bool stored = note.size() <= kMostNote && store_file_value(fd, label, note.data(), note.size());
  ::close(fd);
  return stored;
}

}  // namespace lx
