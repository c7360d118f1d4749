// The files layer on POSIX: buffered stdio files with an open-file table.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/system.h"

namespace lx {

int last_os_error = 0;

class File {
 public:
  std::FILE* stream = nullptr;
  bool text = false;  // text mode: CR LF reads as LF
  bool write_failed = false;
  // The stream's buffer, given to it so that the C library does not ask the
  // system about the file again to size one. Freed with the File, after the
  // stream was closed.
  std::unique_ptr<char[]> buffer;
};

namespace {

struct Slot {
  std::string name;
  File* handle = nullptr;
  int descriptor = -1;
  bool in_use = false;
};

std::array<Slot, kOpenFileSlots> slots;

// Files closed by close_all_files while their owners still hold them: the
// owner's later close_file releases the object instead of touching freed
// memory.
// Never destroyed, so that such files stay reachable to the end.
std::vector<File*>& closed_files = *new std::vector<File*>;

bool release_closed(File* file) {
  auto found = std::find(closed_files.begin(), closed_files.end(), file);
  if (found == closed_files.end()) return false;
  closed_files.erase(found);
  delete file;
  return true;
}

constexpr std::size_t kStreamBuffer = 1 << 16;

void capture_errno() { last_os_error = errno; }

Slot* slot_of(const File* file) {
  for (int i = kOpenFileSlots - 1; i >= 0; --i) {
    if (slots[i].in_use && slots[i].handle == file) return &slots[i];
  }
  return nullptr;
}

Slot* free_slot() {
  for (int i = kOpenFileSlots - 1; i >= 0; --i) {
    if (!slots[i].in_use) return &slots[i];
  }
  return nullptr;
}

// The stdio mode for one of lx's modes: "t" is the default on POSIX.
std::string stdio_mode(const char* mode) {
  std::string result;
  for (const char* c = mode; *c; ++c) {
    if (*c != 't') result += *c;
  }
  return result;
}

bool is_text_mode(const char* mode) { return std::strchr(mode, 'b') == nullptr; }

// The test seam: true when this call on `file` is to fail (errno is set).
bool injected(FaultKind kind, const File* file) {
  if (!faults_active()) return false;
  const char* name = file_name_of(file);
  return fault_injected(kind, name ? name : "");
}

// The open(2) flags of a stdio mode.
int open_flags(const std::string& mode) {
  bool update = mode.find('+') != std::string::npos;
  switch (mode.empty() ? '\0' : mode[0]) {
    case 'r':
      return update ? O_RDWR : O_RDONLY;
    case 'w':
      return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
      return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
      return -1;
  }
}

// Opens a stream the way fopen does, but never waits: a FIFO opened for
// writing without a reader fails with ENXIO, and a file that is to be read
// must not be a FIFO or a socket, which lx could neither read twice nor
// seek, and whose reading could wait for ever (ESPIPE). A directory is
// refused too (EISDIR).
std::FILE* open_stream(const std::string& path, const char* mode) {
  std::string stdio = stdio_mode(mode);
  int flags = open_flags(stdio);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  errno = 0;
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat info;
  int refused = 0;
  if (::fstat(fd, &info) != 0) {
    refused = errno;
  } else if (S_ISDIR(info.st_mode)) {
    refused = EISDIR;
  } else if ((S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) && (flags & O_ACCMODE) != O_WRONLY) {
    refused = ESPIPE;
  } else if (!S_ISREG(info.st_mode) &&
             ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    // O_NONBLOCK changes nothing for a regular file; it is taken back only
    // from the others (a device, a FIFO opened for writing).
    refused = errno;
  }
  std::FILE* stream = refused ? nullptr : ::fdopen(fd, stdio.c_str());
  if (!stream) {
    if (!refused) refused = errno;
    ::close(fd);
    errno = refused;
  }
  return stream;
}

}  // namespace

FileStamp FileStamp::from_fields(int year_since_1980, int month, int day, int hour, int minute,
                                 int two_seconds) {
  FileStamp stamp;
  year_since_1980 = std::clamp(year_since_1980, 0, 0x0fff);
  stamp.word[0] = static_cast<std::uint16_t>((two_seconds & 0x3f) << 7);
  stamp.word[1] =
      static_cast<std::uint16_t>((minute & 0x3f) | ((hour & 0x1f) << 6) | ((day & 0x1f) << 11));
  stamp.word[2] = static_cast<std::uint16_t>((month & 0x0f) | (year_since_1980 << 4));
  return stamp;
}

void clear_open_files() {
  for (Slot& slot : slots) slot = Slot{};
}

File* open_file(std::string_view name, const char* mode) {
  std::string path = native_path(name);
  if (fault_injected(FaultKind::kOpen, name)) {
    capture_errno();
    return nullptr;
  }
  std::FILE* stream = open_stream(path, mode);
  if (!stream) {
    capture_errno();
    return nullptr;
  }
  Slot* slot = free_slot();
  if (!slot) {
    std::fclose(stream);
    return nullptr;
  }
  File* file = new File;
  file->buffer = std::make_unique_for_overwrite<char[]>(kStreamBuffer);
  std::setvbuf(stream, file->buffer.get(), _IOFBF, kStreamBuffer);
  file->stream = stream;
  file->text = is_text_mode(mode);
  slot->name = std::string(name);
  slot->handle = file;
  slot->descriptor = fileno(stream);
  slot->in_use = true;
  return file;
}

File* open_work_file(std::string_view name) {
  int saved = last_os_error;
  if (File* file = open_file(name, "r+b")) return file;
  // Only a missing file is made anew; any other failure is the caller's.
  if (last_os_error != ENOENT) return nullptr;
  last_os_error = saved;
  return open_file(name, "w+b");
}

bool close_file(File* file) {
  if (!file) return false;
  if (release_closed(file)) return true;
  bool fault = injected(FaultKind::kClose, file);
  int fault_number = errno;
  if (Slot* slot = slot_of(file)) *slot = Slot{};
  errno = 0;
  int result = std::fclose(file->stream);
  if (fault) {
    errno = fault_number;
    result = EOF;
  }
  delete file;
  if (result != 0) {
    capture_errno();
    return false;
  }
  return true;
}

int close_all_files() {
  int result = 0;
  for (int i = kOpenFileSlots - 1; i >= 0; --i) {
    if (!slots[i].in_use) continue;
    File* file = slots[i].handle;
    bool fault = injected(FaultKind::kClose, file);
    int fault_number = errno;
    slots[i] = Slot{};
    errno = 0;
    if (std::fclose(file->stream) != 0 || fault) {
      if (fault) errno = fault_number;
      capture_errno();
      result = -1;
    }
    file->stream = nullptr;
    closed_files.push_back(file);
  }
  return result;
}

void close_all_files_in_signal_handler() {
  for (const Slot& slot : slots) {
    if (slot.in_use) ::close(slot.descriptor);
  }
}

const char* file_name_of(const File* file) {
  const Slot* slot = slot_of(file);
  return slot ? slot->name.c_str() : nullptr;
}

int open_file_count() {
  return static_cast<int>(std::count_if(slots.begin(), slots.end(),
                                        [](const Slot& slot) { return slot.in_use; }));
}

bool write_text(File* file, const char* format, ...) {
  if (injected(FaultKind::kWrite, file)) {
    capture_errno();
    file->write_failed = true;
    return false;
  }
  va_list args;
  va_start(args, format);
  errno = 0;
  int result = std::vfprintf(file->stream, format, args);
  va_end(args);
  if (result < 0 && errno != 0) {
    capture_errno();
    file->write_failed = true;
    return false;
  }
  return true;
}

bool write_bytes(File* file, std::string_view bytes) {
  return write_items(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

std::size_t write_items(const void* buffer, std::size_t size, std::size_t count, File* file) {
  if (count == 0 || size == 0) return count;
  if (injected(FaultKind::kWrite, file)) {
    capture_errno();
    file->write_failed = true;
    return 0;
  }
  errno = 0;
  std::size_t written = std::fwrite(buffer, size, count, file->stream);
  if (written != count) {
    capture_errno();
    file->write_failed = true;
  }
  return written;
}

std::size_t read_items(void* buffer, std::size_t size, std::size_t count, File* file) {
  if (count == 0 || size == 0) return count;
  if (injected(FaultKind::kRead, file)) {
    capture_errno();
    return 0;
  }
  errno = 0;
  std::size_t got = std::fread(buffer, size, count, file->stream);
  if (got != count) capture_errno();
  return got;
}

bool read_line(std::string& line, std::size_t n, File* file) {
  line.clear();
  if (n < 2) return false;
  if (injected(FaultKind::kRead, file)) {
    capture_errno();
    return false;
  }
  std::FILE* stream = file->stream;
  errno = 0;
  // Characters are gathered in a local buffer and stored in one step.
  char local[512];
  std::string large;
  char* buffer = local;
  if (n > sizeof local) {
    large.resize(n);
    buffer = large.data();
  }
  char* out = buffer;
  char* const limit = buffer + (n - 1);
  while (out < limit) {
    int c = getc_unlocked(stream);
    if (c == EOF) break;
    if (c == '\r' && file->text) {
      int next = getc_unlocked(stream);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        ungetc(next, stream);
      }
    }
    *out++ = static_cast<char>(c);
    if (c == '\n') break;
  }
  line.assign(buffer, static_cast<std::size_t>(out - buffer));
  if (!line.empty()) return true;
  capture_errno();  // 0 at the plain end of the file
  return false;
}

bool read_string(std::string& text, std::size_t n, File* file) {
  text.clear();
  if (injected(FaultKind::kRead, file)) {
    capture_errno();
    return false;
  }
  errno = 0;
  while (text.size() + 1 < n) {
    int c = getc_unlocked(file->stream);
    if (c == EOF) {
      capture_errno();
      return false;
    }
    if (c == 0) return true;
    text.push_back(static_cast<char>(c));
  }
  return true;
}

bool delete_file(std::string_view name) {
  if (name.empty()) return false;
  std::string path = native_path(name);
  if (fault_injected(FaultKind::kDelete, name)) {
    capture_errno();
    return false;
  }
  errno = 0;
  if (::unlink(path.c_str()) != 0) {
    capture_errno();
    return false;
  }
  return true;
}

std::int64_t tell_file(File* file) {
  if (injected(FaultKind::kTell, file)) {
    capture_errno();
    return -1;
  }
  errno = 0;
  off_t position = ftello(file->stream);
  if (position < 0) {
    capture_errno();
    return -1;
  }
  return position;
}

bool seek_file(File* file, std::int64_t offset, int origin) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return false;
  if (injected(FaultKind::kSeek, file)) {
    capture_errno();
    return false;
  }
  errno = 0;
  if (fseeko(file->stream, static_cast<off_t>(offset), kWhence[origin]) != 0) {
    capture_errno();
    return false;
  }
  return true;
}

bool rewind_file(File* file) { return seek_file(file, 0, 0); }

// Asked of the system rather than found by seeking to the end and back,
// which would throw away the stream's read buffer. Written bytes still in
// the buffer end at the current position and may lengthen the file.
std::int64_t file_length(File* file) {
  struct stat info;
  errno = 0;
  if (fstat(fileno(file->stream), &info) != 0) {
    capture_errno();
    return -1;
  }
  std::int64_t length = info.st_size;
  if (__fpending(file->stream) > 0) {
    std::int64_t position = tell_file(file);
    if (position < 0) return -1;
    length = std::max(length, position);
  }
  return length;
}

bool write_failed(const File* file) { return file && file->write_failed; }

// A failed flush lost written bytes: it counts as a failed write.
bool flush_file(File* file) {
  if (injected(FaultKind::kFlush, file)) {
    capture_errno();
    file->write_failed = true;
    return false;
  }
  errno = 0;
  if (std::fflush(file->stream) != 0) {
    capture_errno();
    file->write_failed = true;
    return false;
  }
  return true;
}

bool truncate_file(File* file, std::int64_t length) {
  if (!flush_file(file)) return false;
  errno = 0;
  if (::ftruncate(fileno(file->stream), static_cast<off_t>(length)) != 0) {
    capture_errno();
    return false;
  }
  return true;
}

bool write_byte(File* file, unsigned char byte) { return write_items(&byte, 1, 1, file) == 1; }

bool read_long(File* file, std::int32_t& value) {
  unsigned char bytes[4];
  if (read_items(bytes, 1, 4, file) != 4) return false;
  value = static_cast<std::int32_t>(std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
                                    (std::uint32_t{bytes[2]} << 16) |
                                    (std::uint32_t{bytes[3]} << 24));
  return true;
}

bool write_long(File* file, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                            static_cast<unsigned char>(v >> 16),
                            static_cast<unsigned char>(v >> 24)};
  return write_items(bytes, 1, 4, file) == 4;
}

bool file_stamp(std::string_view name, FileStamp& stamp) {
  stamp = FileStamp{};
  File* file = open_file(name, "r");
  if (!file) return false;
  struct stat info;
  errno = 0;
  bool ok = !injected(FaultKind::kStat, file) && fstat(fileno(file->stream), &info) == 0;
  if (!ok) capture_errno();
  close_file(file);
  if (!ok) return false;
  struct tm local;
  time_t seconds = info.st_mtime;
  if (!localtime_r(&seconds, &local)) return true;  // an unrepresentable time: all zero
  stamp = FileStamp::from_fields(local.tm_year + 1900 - 1980, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour, local.tm_min, local.tm_sec / 2);
  return true;
}

bool file_exists(std::string_view name) {
  std::string path = native_path(name);
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace lx
