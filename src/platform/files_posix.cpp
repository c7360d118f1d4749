// The files layer on POSIX: an open-file table over files with their own
// buffering, and work files whose contents may be held in memory.
//
// A regular file is read and written with pread and pwrite at the position
// the File keeps, so that telling and seeking cost no system call; the open
// files on one file share what lx knows of it (its length, and a count of
// its changes that tells a read buffer it went stale). Other files (a
// terminal, a device) are read and written in sequence. A FIFO that is to
// be read is read once, one block after the other, into an unnamed file in
// memory, which every later opening of it reads instead. An output file is
// written under a temporary name beside its own and renamed into place
// only when it is complete. A held work file
// exists on disk, but its bytes stay in memory while the memory budget has
// room for them; the first write that finds no room writes them out, and the
// file goes on as an ordinary one.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/system.h"

namespace lx {

int last_os_error = 0;

namespace {

constexpr std::size_t kBufferSize = 1 << 16;

// What the open files on one regular file share.
struct Inode {
  dev_t device = 0;
  ino_t number = 0;
  std::int64_t length = 0;   // as lx last left it
  std::uint64_t version = 0;  // changes whenever lx changes the bytes
  int users = 0;
};

// The contents of a held work file.
struct HeldFile {
  std::string path;  // native
  std::vector<char> bytes;
  std::int64_t budget = 0;  // bytes of the memory budget taken for `bytes`
  bool exists = true;
  std::vector<File*> users;
};

}  // namespace

class File {
 public:
  int descriptor = -1;
  bool text = false;  // text mode: CR LF reads as LF
  bool readable = false;
  bool writable = false;
  bool appends = false;  // every write goes to the end
  bool write_failed = false;
  std::int64_t position = 0;
  time_t modified = 0;  // the modification time when it was opened
  // A regular file or another kind of file: its own buffer, which holds
  // either bytes read ([window, window + filled)) or bytes to write
  // ([window, window + dirty)), never both.
  Inode* inode = nullptr;  // null for a file that cannot seek
  std::unique_ptr<char[]> buffer;
  std::int64_t window = 0;
  std::size_t filled = 0;
  std::size_t dirty = 0;
  std::uint64_t version = 0;  // the inode's version when the window was read
  // A held work file: no descriptor and no buffer.
  std::shared_ptr<HeldFile> held;
  // An output file until it is renamed into place: the native temporary
  // name it is written under, and its own name.
  std::string temporary;
  std::string destination;
  // Written as an unnamed file in the destination's folder: `temporary`
  // is given to it only at the commit, the moment before the rename, so a
  // run killed outright leaves no name behind.
  bool unnamed = false;
  // The hash of its bytes is stored with it when it is committed.
  bool tagged = false;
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

std::vector<Inode*>& inodes = *new std::vector<Inode*>;
std::vector<std::shared_ptr<HeldFile>>& held_files = *new std::vector<std::shared_ptr<HeldFile>>;
std::vector<std::unique_ptr<char[]>>& spare_buffers = *new std::vector<std::unique_ptr<char[]>>;
std::uint64_t last_version = 0;

MemoryHold hold_budget = nullptr;
MemoryRelease release_budget = nullptr;

bool release_closed(File* file) {
  auto found = std::find(closed_files.begin(), closed_files.end(), file);
  if (found == closed_files.end()) return false;
  closed_files.erase(found);
  delete file;
  return true;
}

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

// Records `file` under `name` in the table entry `slot`.
File* enter(Slot& slot, File* file, std::string_view name) {
  slot.name = std::string(name);
  slot.handle = file;
  slot.descriptor = file->descriptor;
  slot.in_use = true;
  return file;
}

// The test seam: true when this call on `file` is to fail (errno is set).
bool injected(FaultKind kind, const File* file) {
  if (!faults_active()) return false;
  const char* name = file_name_of(file);
  return fault_injected(kind, name ? name : "");
}

struct Mode {
  int flags = -1;  // open(2) flags, -1 for a mode lx does not use
  bool text = false;
  bool truncates = false;
};

// A mode of fopen ("r+b", "w+b", "wb", "wt", "rt", "r", "w", "ab", ...):
// "t" is the default on POSIX, and only reading tells text from binary.
Mode parse_mode(const char* mode) {
  Mode result;
  bool update = std::strchr(mode, '+') != nullptr;
  result.text = std::strchr(mode, 'b') == nullptr;
  switch (mode[0]) {
    case 'r':
      result.flags = update ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      result.flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      result.truncates = true;
      break;
    case 'a':
      result.flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      break;
  }
  return result;
}

Inode* inode_of(const struct stat& info) {
  for (Inode* inode : inodes) {
    if (inode->device == info.st_dev && inode->number == info.st_ino) return inode;
  }
  Inode* inode = new Inode;
  inode->device = info.st_dev;
  inode->number = info.st_ino;
  inodes.push_back(inode);
  return inode;
}

void leave_inode(Inode* inode) {
  if (!inode || --inode->users > 0) return;
  inodes.erase(std::find(inodes.begin(), inodes.end(), inode));
  delete inode;
}

std::unique_ptr<char[]> take_buffer() {
  if (spare_buffers.empty()) return std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::unique_ptr<char[]> buffer = std::move(spare_buffers.back());
  spare_buffers.pop_back();
  return buffer;
}

void give_back_buffer(std::unique_ptr<char[]> buffer) {
  if (buffer && spare_buffers.size() < kOpenFileSlots) spare_buffers.push_back(std::move(buffer));
}

std::shared_ptr<HeldFile> held_file_named(const std::string& path) {
  for (const std::shared_ptr<HeldFile>& held : held_files) {
    if (held->path == path) return held;
  }
  return nullptr;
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
  } else if ((S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) && (flags & O_ACCMODE) != O_WRONLY) {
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

// Makes `file` a file on `fd`, described by `info`.
void attach_descriptor(File* file, int fd, const struct stat& info, bool truncated) {
  file->descriptor = fd;
  file->modified = info.st_mtime;
  if (S_ISREG(info.st_mode)) {
    Inode* inode = inode_of(info);
    ++inode->users;
    if (inode->length != info.st_size || truncated) inode->version = ++last_version;
    inode->length = info.st_size;
    file->inode = inode;
  }
  file->buffer = take_buffer();
}

// --- FIFOs that are read -------------------------------------------------

// The bytes of a FIFO, read once to its end, in an unnamed file in memory
// that lives as long as the process (worker copies inherit it): a source is
// read more than once, and a FIFO gives its bytes only once.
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
  std::vector<char> block(kBufferSize);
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
  int bytes = ::memfd_create("lx-fifo", MFD_CLOEXEC);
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

// --- Descriptor files ---------------------------------------------------

bool write_all(File* file, const char* bytes, std::size_t n, std::int64_t offset) {
  while (n > 0) {
    ssize_t done = file->inode ? ::pwrite(file->descriptor, bytes, n, offset)
                               : ::write(file->descriptor, bytes, n);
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

// Tells the other files open on the same file that its bytes changed, up
// to `end` when that is known (the file is at least that long then).
void note_change(File* file, std::int64_t end) {
  if (!file->inode) return;
  file->inode->version = ++last_version;
  file->inode->length = std::max(file->inode->length, end);
}

// write_all, and the change made known; a failure is a failed write.
bool write_at(File* file, const char* bytes, std::size_t n, std::int64_t offset) {
  bool written = write_all(file, bytes, n, offset);
  note_change(file, written ? offset + static_cast<std::int64_t>(n) : 0);
  if (!written) file->write_failed = true;
  return written;
}

// Reads up to `n` bytes at the position (in sequence for a file that
// cannot seek); what read(2) returns.
ssize_t read_at(File* file, char* into, std::size_t n) {
  for (;;) {
    ssize_t got = file->inode ? ::pread(file->descriptor, into, n, file->position)
                              : ::read(file->descriptor, into, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Writes the buffered bytes; false (errno set, the bytes lost) on failure.
bool flush_dirty(File* file) {
  if (file->dirty == 0) return true;
  std::size_t n = file->dirty;
  file->dirty = 0;
  return write_at(file, file->buffer.get(), n, file->window);
}

void drop_window(File* file) { file->filled = 0; }

// The bytes readable at the position without a system call.
std::size_t window_bytes(const File* file, const char*& data) {
  if (file->held) {
    auto size = static_cast<std::int64_t>(file->held->bytes.size());
    if (file->position >= size) return 0;
    data = file->held->bytes.data() + file->position;
    return static_cast<std::size_t>(size - file->position);
  }
  if (file->filled == 0 || (file->inode && file->version != file->inode->version)) return 0;
  std::int64_t at = file->position - file->window;
  if (at < 0 || at >= static_cast<std::int64_t>(file->filled)) return 0;
  data = file->buffer.get() + at;
  return file->filled - static_cast<std::size_t>(at);
}

// Reads the bytes from the position on into the buffer. False at the end of
// the file (errno 0) or on failure (errno set).
bool refill(File* file) {
  errno = 0;
  if (file->held) return false;
  if (!flush_dirty(file)) return false;
  ssize_t got = read_at(file, file->buffer.get(), kBufferSize);
  if (got <= 0) {
    if (got == 0) errno = 0;
    drop_window(file);
    return false;
  }
  file->window = file->position;
  file->filled = static_cast<std::size_t>(got);
  if (file->inode) file->version = file->inode->version;
  return true;
}

// Points `data` at readable bytes from the position on, refilling the
// buffer when it holds none. 0 at the end of the file or on failure (errno
// tells which).
std::size_t readable_bytes(File* file, const char*& data) {
  std::size_t n = window_bytes(file, data);
  if (n > 0) return n;
  if (!file->held && file->dirty > 0 && !flush_dirty(file)) return 0;
  if (!refill(file)) return 0;
  return window_bytes(file, data);
}

// --- Held files ----------------------------------------------------------

bool take_budget(HeldFile& held, std::int64_t wanted) {
  if (wanted <= held.budget) return true;
  std::int64_t more = std::max(wanted, 2 * held.budget) - held.budget;
  if (hold_budget && !hold_budget(more)) return false;
  held.budget += more;
  return true;
}

void give_back_budget(HeldFile& held) {
  if (release_budget && held.budget > 0) release_budget(held.budget);
  held.budget = 0;
}

// Writes a held file's bytes to its file on disk and turns every open file
// on it into an ordinary one at the same position. False (errno set) when
// that fails; the file then stays held.
bool write_out(const std::shared_ptr<HeldFile>& held) {
  struct stat info;
  int fd = open_descriptor(held->path, O_RDWR, info);
  if (fd < 0) return false;
  File probe;
  probe.descriptor = fd;
  probe.inode = inode_of(info);
  ++probe.inode->users;
  bool written = write_all(&probe, held->bytes.data(), held->bytes.size(), 0) &&
                 ::ftruncate(fd, static_cast<off_t>(held->bytes.size())) == 0;
  if (!written) {
    int failure = errno;
    leave_inode(probe.inode);
    ::close(fd);
    errno = failure;
    return false;
  }
  probe.inode->length = static_cast<std::int64_t>(held->bytes.size());
  probe.inode->version = ++last_version;
  std::vector<File*> users = held->users;
  for (File* user : users) {
    // pread and pwrite leave the shared offset alone, so a copy serves.
    int own = user == users.front() ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    user->held.reset();
    user->descriptor = own;
    user->inode = probe.inode;
    if (user != users.front()) ++probe.inode->users;
    user->buffer = take_buffer();
    user->filled = 0;
    user->dirty = 0;
    if (Slot* slot = slot_of(user)) slot->descriptor = own;
  }
  if (users.empty()) {
    leave_inode(probe.inode);
    ::close(fd);
  }
  give_back_budget(*held);
  held_files.erase(std::remove(held_files.begin(), held_files.end(), held), held_files.end());
  held->users.clear();
  held->bytes = std::vector<char>();
  return true;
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

void hold_in_memory(std::string_view name) {
  std::string path = native_path(name);
  if (held_file_named(path)) return;
  // A held file nobody has open whose name went from the disk behind lx's
  // back (its directory was removed) holds its memory for nothing.
  std::erase_if(held_files, [](const std::shared_ptr<HeldFile>& held) {
    struct stat info;
    if (!held->users.empty() || ::stat(held->path.c_str(), &info) == 0) return false;
    give_back_budget(*held);
    return true;
  });
  auto held = std::make_shared<HeldFile>();
  held->path = path;
  held->exists = file_exists(name);
  held_files.push_back(std::move(held));
}

void set_memory_hooks(MemoryHold hold, MemoryRelease release) {
  hold_budget = hold;
  release_budget = release;
}

bool write_out_held_files() {
  bool all = true;
  std::vector<std::shared_ptr<HeldFile>> held = held_files;
  for (const std::shared_ptr<HeldFile>& file : held) {
    if (file->exists && (file->budget > 0 || !file->bytes.empty()) && !write_out(file)) {
      capture_errno();
      all = false;
    }
  }
  return all;
}

bool is_held_in_memory(const File* file) { return file && file->held != nullptr; }

namespace {

// open_file without the test seam.
File* open_named(std::string_view name, const char* mode) {
  std::string path = native_path(name);
  Mode parsed = parse_mode(mode);
  if (parsed.flags < 0) {
    last_os_error = EINVAL;
    return nullptr;
  }
  std::shared_ptr<HeldFile> held = held_file_named(path);
  int fd = -1;
  struct stat info{};
  if (held && !held->exists) {
    // Made anew on disk, where it stands for the bytes held in memory.
    if (!(parsed.flags & O_CREAT)) {
      last_os_error = ENOENT;
      return nullptr;
    }
    fd = open_descriptor(path, O_WRONLY | O_CREAT | O_TRUNC, info);
    if (fd < 0) {
      capture_errno();
      return nullptr;
    }
    ::close(fd);
    held->exists = true;
  } else if (!held) {
    // A FIFO is known before it is opened: opening it without waiting and
    // closing it again could make its writer write into a pipe that no one
    // reads, and lose the bytes.
    bool fifo = (parsed.flags & O_ACCMODE) == O_RDONLY && ::stat(path.c_str(), &info) == 0 &&
                S_ISFIFO(info.st_mode);
    fd = fifo ? fifo_copy_descriptor(path, info) : open_descriptor(path, parsed.flags, info);
    if (fd < 0) {
      capture_errno();
      return nullptr;
    }
  }
  Slot* slot = free_slot();
  if (!slot) {
    if (!held) ::close(fd);
    return nullptr;
  }
  File* file = new File;
  file->text = parsed.text;
  file->readable = (parsed.flags & O_ACCMODE) != O_WRONLY;
  file->writable = (parsed.flags & O_ACCMODE) != O_RDONLY;
  file->appends = (parsed.flags & O_APPEND) != 0;
  if (held) {
    if (parsed.truncates) held->bytes.clear();
    held->users.push_back(file);
    file->held = std::move(held);
  } else {
    attach_descriptor(file, fd, info, parsed.truncates);
  }
  return enter(*slot, file, name);
}

}  // namespace

File* open_file(std::string_view name, const char* mode) {
  if (fault_injected(FaultKind::kOpen, name)) {
    capture_errno();
    return nullptr;
  }
  return open_named(name, mode);
}

File* adopt_descriptor(int descriptor, std::string_view name) {
  struct stat info;
  Slot* slot = free_slot();
  if (!slot || ::fstat(descriptor, &info) != 0) return nullptr;
  File* file = new File;
  file->readable = true;
  file->writable = true;
  attach_descriptor(file, descriptor, info, false);
  return enter(*slot, file, name);
}

File* open_work_file(std::string_view name) {
  int saved = last_os_error;
  if (File* file = open_file(name, "r+b")) return file;
  // Only a missing file is made anew; any other failure is the caller's.
  if (last_os_error != ENOENT) return nullptr;
  last_os_error = saved;
  return open_file(name, "w+b");
}

// --- Output files ----------------------------------------------------------

namespace {

// The temporary names of the outputs being written (by this process, or by
// the worker copies it waits for), for the clean-up and the break handler.
std::vector<std::string>& unfinished = *new std::vector<std::string>;

// Drawn once, so that the worker copies name an output as this process does.
char output_token[6] = {};

// Searched from the end: the name last noted is most often the one.
void forget_unfinished(const std::string& temporary) {
  BreakGuard guard;
  auto found = std::find(unfinished.rbegin(), unfinished.rend(), temporary);
  if (found != unfinished.rend()) unfinished.erase(std::next(found).base());
}

// Deletes the temporary file of an output that is not to replace its own.
void discard_output(File* file) {
  if (file->temporary.empty()) return;
  if (!file->unnamed) ::unlink(file->temporary.c_str());
  forget_unfinished(file->temporary);
  file->temporary.clear();
}

// What an output may not replace: a directory (EISDIR), a file the user
// cannot write (the error of opening it for writing). `in_place` is set for
// what is not a file to keep (a FIFO, a device), which is written as it
// stands; `mode` gets the permissions the new file takes over.
bool check_destination(const std::string& path, bool& in_place, mode_t& mode) {
  in_place = false;
  mode = 0;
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
  mode = existing.st_mode & 0777;
  return true;
}

// An unnamed file, for `flags`, in the folder of `temporary`, which it can
// be given later through /proc/self/fd; -1 where the system makes no such
// files or /proc cannot reach them (the caller then writes under the name).
int open_unnamed_beside(const std::string& temporary, int flags) {
  std::size_t slash = temporary.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : temporary.substr(0, slash + 1);
  (void)flags;  // read and write: the hash of a tagged file is read back
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat info;
  if (::stat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &info) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Gives the unnamed file on `fd` the name `temporary` (errno set when it
// cannot), noted for the break handler until the rename takes it away.
bool name_unnamed(int fd, const std::string& temporary) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  BreakGuard guard;
  errno = 0;
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return false;
  }
  unfinished.push_back(temporary);
  return true;
}

// Renames `temporary` to `destination`. A file that stands there is
// exchanged with it and then deleted under the temporary name: a rename
// over an existing file makes ext4 start writing the new file's bytes out
// and wait for it (seconds for a map of gigabytes), which the exchange does
// not. Either way the name always stands for a complete file. errno set
// when it fails.
bool rename_into_place(const std::string& temporary, const std::string& destination) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(temporary.c_str());  // the file the output replaces
    return true;
  }
  errno = 0;
  return ::rename(temporary.c_str(), destination.c_str()) == 0;
}

}  // namespace

std::string output_temporary_name(std::string_view name) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvw";
  if (output_token[0] == '\0') {
    std::uint64_t seed = random_seed_source() * 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 5; ++i) {
      output_token[i] = kAlphabet[(seed >> 40) % 33];
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    }
  }
  std::string path = native_path(name);
  std::size_t slash = path.rfind('/');
  std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "lx_" + output_token + "." + path.substr(base) + ".tmp";
}

File* open_output_file(std::string_view name, const char* mode) {
  if (fault_injected(FaultKind::kOpen, name)) {
    capture_errno();
    return nullptr;
  }
  Mode parsed = parse_mode(mode);
  std::string path = native_path(name);
  bool in_place = false;
  mode_t keep = 0;
  if (parsed.flags < 0 || !parsed.truncates) {
    last_os_error = EINVAL;
    return nullptr;
  }
  errno = 0;
  if (!check_destination(path, in_place, keep)) {
    capture_errno();
    return nullptr;
  }
  if (in_place) return open_named(name, mode);
  std::string temporary = output_temporary_name(name);
  int fd = open_unnamed_beside(temporary, parsed.flags);
  bool unnamed = fd >= 0;
  if (!unnamed) {
    BreakGuard guard;  // from the creation of the name to its record
    fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      capture_errno();
      return nullptr;
    }
    unfinished.push_back(temporary);
  }
  auto give_up = [&] {
    ::close(fd);
    if (!unnamed) {
      ::unlink(temporary.c_str());
      forget_unfinished(temporary);
    }
    return nullptr;
  };
  struct stat info;
  if ((keep != 0 && ::fchmod(fd, keep) != 0) || ::fstat(fd, &info) != 0) {
    capture_errno();
    return give_up();
  }
  Slot* slot = free_slot();
  if (!slot) return give_up();
  File* file = new File;
  file->text = parsed.text;
  file->readable = (parsed.flags & O_ACCMODE) != O_WRONLY;
  file->writable = true;
  file->temporary = std::move(temporary);
  file->destination = std::move(path);
  file->unnamed = unnamed;
  attach_descriptor(file, fd, info, true);
  return enter(*slot, file, name);
}

namespace {

constexpr const char* kTagAttribute = "user.lx.hash";

// Stores the hash of the file's bytes with it. Nothing is stored where the
// file system keeps no such attribute; a failed write is a failed write.
bool store_tag(File* file) {
  errno = 0;
  if (!flush_dirty(file)) {
    file->write_failed = true;
    return false;
  }
  struct stat info;
  if (::fstat(file->descriptor, &info) != 0) return true;
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::pread(file->descriptor, bytes.data() + done, bytes.size() - done,
                          static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;  // no tag: the file is checked as it stands
    done += static_cast<std::size_t>(got);
  }
  std::uint64_t tag = hash_bytes(bytes);
  unsigned char value[8];
  for (int i = 0; i < 8; ++i) value[i] = static_cast<unsigned char>(tag >> (8 * i));
  (void)::fsetxattr(file->descriptor, kTagAttribute, value, sizeof value, 0);
  return true;
}

}  // namespace

void tag_output_file(File* file) {
  if (file && !file->temporary.empty()) file->tagged = true;
}

std::uint64_t hash_bytes(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

bool read_file_tag(File* file, std::uint64_t& tag) {
  if (!file || file->descriptor < 0) return false;
  unsigned char value[8];
  if (::fgetxattr(file->descriptor, kTagAttribute, value, sizeof value) != sizeof value) return false;
  tag = 0;
  for (int i = 0; i < 8; ++i) tag |= std::uint64_t{value[i]} << (8 * i);
  return true;
}

bool commit_output_file(File* file) {
  if (!file) return false;
  if (file->tagged && !file->write_failed) (void)store_tag(file);
  bool whole = !file->write_failed;
  if (file->temporary.empty()) return close_file(file) && whole;
  std::string temporary = std::move(file->temporary);
  std::string destination = std::move(file->destination);
  file->temporary.clear();
  bool named = !file->unnamed;
  if (whole && !named) {
    // Written out first, so that the name stands for as short a time as
    // can be before the rename takes it away.
    errno = 0;
    if (!flush_dirty(file)) {
      capture_errno();
      file->write_failed = true;
      whole = false;
    }
  }
  if (whole && !named) {
    named = name_unnamed(file->descriptor, temporary);
    if (!named) {
      capture_errno();
      whole = false;
    }
  }
  bool ok = close_file(file) && whole;
  if (ok) {
    errno = 0;
    ok = rename_into_place(temporary, destination);
    if (!ok) capture_errno();
  }
  if (!ok && named) ::unlink(temporary.c_str());
  forget_unfinished(temporary);
  return ok;
}

void watch_unfinished_outputs(const std::vector<std::string_view>& names) {
  std::vector<std::string> temporaries;
  for (std::string_view name : names) temporaries.push_back(output_temporary_name(name));
  BreakGuard guard;
  for (std::string& temporary : temporaries) unfinished.push_back(std::move(temporary));
}

void drop_unfinished_outputs(const std::vector<std::string_view>& names, bool stopped) {
  std::vector<std::string> temporaries;
  for (std::string_view name : names) temporaries.push_back(output_temporary_name(name));
  if (stopped) {
    for (const std::string& temporary : temporaries) ::unlink(temporary.c_str());
  }
  std::sort(temporaries.begin(), temporaries.end());
  BreakGuard guard;
  std::erase_if(unfinished, [&](const std::string& temporary) {
    return std::binary_search(temporaries.begin(), temporaries.end(), temporary);
  });
}

void delete_unfinished_outputs() {
  for (const std::string& temporary : unfinished) ::unlink(temporary.c_str());
}

namespace {

// Flushes and closes the file's descriptor, or leaves its held contents.
// False (errno set) when buffered bytes could not be written or the close
// failed.
bool close_handle(File* file) {
  if (std::shared_ptr<HeldFile> held = std::move(file->held)) {
    auto& users = held->users;
    users.erase(std::remove(users.begin(), users.end(), file), users.end());
    // The last file open on a deleted name gives its memory back.
    if (users.empty() && std::find(held_files.begin(), held_files.end(), held) == held_files.end()) {
      give_back_budget(*held);
    }
    return true;
  }
  errno = 0;
  bool flushed = flush_dirty(file);
  int failure = errno;
  bool closed = file->descriptor < 0 || ::close(file->descriptor) == 0;
  if (!flushed) errno = failure;
  file->descriptor = -1;
  leave_inode(file->inode);
  file->inode = nullptr;
  give_back_buffer(std::move(file->buffer));
  discard_output(file);  // closed before it was complete
  return flushed && closed;
}

}  // namespace

bool close_file(File* file) {
  if (!file) return false;
  if (release_closed(file)) return true;
  bool fault = injected(FaultKind::kClose, file);
  int fault_number = errno;
  if (Slot* slot = slot_of(file)) *slot = Slot{};
  bool closed = close_handle(file);
  if (fault) {
    errno = fault_number;
    closed = false;
  }
  delete file;
  if (!closed) {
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
    if (!close_handle(file) || fault) {
      if (fault) errno = fault_number;
      capture_errno();
      result = -1;
    }
    closed_files.push_back(file);
  }
  return result;
}

void close_all_files_in_signal_handler() {
  for (const Slot& slot : slots) {
    if (slot.in_use && slot.descriptor >= 0) ::close(slot.descriptor);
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

namespace {

// Writes `n` bytes at the position. False (errno set) on failure.
bool put_bytes(File* file, const char* bytes, std::size_t n) {
  if (!file->writable) {
    errno = EBADF;
    return false;
  }
  if (file->appends) file->position = file_length(file);
  if (std::shared_ptr<HeldFile> held = file->held) {
    std::int64_t end = file->position + static_cast<std::int64_t>(n);
    if (end > static_cast<std::int64_t>(held->bytes.capacity())) {
      if (!take_budget(*held, end)) {
        if (!write_out(held)) return false;
        return put_bytes(file, bytes, n);
      }
      held->bytes.reserve(static_cast<std::size_t>(held->budget));
    }
    if (end > static_cast<std::int64_t>(held->bytes.size())) {
      held->bytes.resize(static_cast<std::size_t>(end));  // a gap reads as zeros
    }
    std::memcpy(held->bytes.data() + file->position, bytes, n);
    file->position = end;
    return true;
  }
  drop_window(file);
  if (file->dirty > 0 && file->window + static_cast<std::int64_t>(file->dirty) != file->position &&
      !flush_dirty(file)) {
    return false;
  }
  if (file->dirty == 0) file->window = file->position;
  if (file->dirty == 0 && n >= kBufferSize) {
    if (!write_at(file, bytes, n, file->position)) return false;
    file->position += static_cast<std::int64_t>(n);
    return true;
  }
  while (n > 0) {
    std::size_t room = kBufferSize - file->dirty;
    std::size_t part = std::min(room, n);
    std::memcpy(file->buffer.get() + file->dirty, bytes, part);
    file->dirty += part;
    file->position += static_cast<std::int64_t>(part);
    bytes += part;
    n -= part;
    if (file->dirty == kBufferSize) {
      if (!flush_dirty(file)) return false;
      file->window = file->position;
    }
  }
  return true;
}

bool put_or_record(File* file, const char* bytes, std::size_t n) {
  errno = 0;
  if (put_bytes(file, bytes, n)) return true;
  capture_errno();
  file->write_failed = true;
  return false;
}

}  // namespace

bool write_text(File* file, const char* format, ...) {
  if (injected(FaultKind::kWrite, file)) {
    capture_errno();
    file->write_failed = true;
    return false;
  }
  char local[1024];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(local, sizeof local, format, args);
  va_end(args);
  if (length < 0) {
    capture_errno();
    file->write_failed = true;
    return false;
  }
  if (static_cast<std::size_t>(length) < sizeof local) {
    return put_or_record(file, local, static_cast<std::size_t>(length));
  }
  std::string large(static_cast<std::size_t>(length) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(large.data(), large.size(), format, args);
  va_end(args);
  return put_or_record(file, large.data(), static_cast<std::size_t>(length));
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
  if (!put_or_record(file, static_cast<const char*>(buffer), size * count)) return 0;
  return count;
}

std::size_t read_items(void* buffer, std::size_t size, std::size_t count, File* file) {
  if (count == 0 || size == 0) return count;
  if (injected(FaultKind::kRead, file)) {
    capture_errno();
    return 0;
  }
  errno = 0;
  if (!file->readable) {
    errno = EBADF;
    capture_errno();
    return 0;
  }
  char* out = static_cast<char*>(buffer);
  std::size_t wanted = size * count;
  std::size_t got = 0;
  while (got < wanted) {
    const char* data = nullptr;
    std::size_t available = window_bytes(file, data);
    if (available == 0 && !file->held && wanted - got >= kBufferSize) {
      // A large read goes straight to the caller's memory.
      if (!flush_dirty(file)) break;
      drop_window(file);
      ssize_t direct = read_at(file, out + got, wanted - got);
      if (direct <= 0) {
        if (direct == 0) errno = 0;
        break;
      }
      got += static_cast<std::size_t>(direct);
      file->position += direct;
      continue;
    }
    if (available == 0) available = readable_bytes(file, data);
    if (available == 0) break;
    std::size_t part = std::min(available, wanted - got);
    std::memcpy(out + got, data, part);
    got += part;
    file->position += static_cast<std::int64_t>(part);
  }
  if (got != wanted) capture_errno();
  return got / size;
}

bool read_line(std::string& line, std::size_t n, File* file) {
  line.clear();
  if (n < 2) return false;
  if (injected(FaultKind::kRead, file)) {
    capture_errno();
    return false;
  }
  errno = 0;
  if (!file->readable) {
    errno = EBADF;
    capture_errno();
    return false;
  }
  std::size_t limit = n - 1;
  while (line.size() < limit) {
    const char* data = nullptr;
    std::size_t available = readable_bytes(file, data);
    if (available == 0) break;
    std::size_t room = limit - line.size();
    std::size_t span = std::min(available, room);
    const char* end = static_cast<const char*>(std::memchr(data, '\n', span));
    std::size_t take = end ? static_cast<std::size_t>(end - data) + 1 : span;
    if (file->text) {
      // A CR directly before an LF is left out: the pair reads as one LF.
      const char* cr = static_cast<const char*>(std::memchr(data, '\r', take));
      if (cr) take = static_cast<std::size_t>(cr - data);
      line.append(data, take);
      file->position += static_cast<std::int64_t>(take);
      if (cr) {
        file->position += 1;  // the CR
        const char* next = nullptr;
        if (readable_bytes(file, next) > 0 && *next == '\n') {
          file->position += 1;
          line.push_back('\n');
          break;
        }
        if (errno != 0) break;
        line.push_back('\r');
        continue;
      }
    } else {
      line.append(data, take);
      file->position += static_cast<std::int64_t>(take);
    }
    if (end && take == static_cast<std::size_t>(end - data) + 1) break;
  }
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
  if (!file->readable) {
    errno = EBADF;
    capture_errno();
    return false;
  }
  while (text.size() + 1 < n) {
    const char* data = nullptr;
    std::size_t available = readable_bytes(file, data);
    if (available == 0) {
      capture_errno();
      return false;
    }
    std::size_t span = std::min(available, n - 1 - text.size());
    const char* nul = static_cast<const char*>(std::memchr(data, '\0', span));
    std::size_t take = nul ? static_cast<std::size_t>(nul - data) : span;
    text.append(data, take);
    file->position += static_cast<std::int64_t>(take + (nul ? 1 : 0));
    if (nul) return true;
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
  if (std::shared_ptr<HeldFile> held = held_file_named(path)) {
    // Files still open on it keep their bytes, as with a file on disk; the
    // name starts again empty.
    auto fresh = std::make_shared<HeldFile>();
    fresh->path = path;
    fresh->exists = false;
    if (held->users.empty()) give_back_budget(*held);
    std::replace(held_files.begin(), held_files.end(), held, fresh);
  }
  return true;
}

std::int64_t tell_file(File* file) {
  if (injected(FaultKind::kTell, file)) {
    capture_errno();
    return -1;
  }
  if (!file->held && !file->inode) {
    // What cannot seek cannot tell its position either (a pipe).
    errno = 0;
    if (::lseek(file->descriptor, 0, SEEK_CUR) < 0) {
      capture_errno();
      return -1;
    }
  }
  return file->position;
}

bool seek_file(File* file, std::int64_t offset, int origin) {
  if (origin < 0 || origin > 2) return false;
  if (injected(FaultKind::kSeek, file)) {
    capture_errno();
    return false;
  }
  errno = 0;
  if (!file->held && !file->inode) {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!flush_dirty(file)) {
      capture_errno();
      return false;
    }
    drop_window(file);
    off_t at = ::lseek(file->descriptor, static_cast<off_t>(offset), kWhence[origin]);
    if (at < 0) {
      capture_errno();
      return false;
    }
    file->position = at;
    return true;
  }
  std::int64_t base = origin == 0 ? 0 : origin == 1 ? file->position : file_length(file);
  if (base < 0) return false;
  std::int64_t target = base + offset;
  if (target < 0) {
    last_os_error = EINVAL;
    return false;
  }
  if (target != file->position && file->dirty > 0 && !flush_dirty(file)) {
    capture_errno();
    return false;
  }
  file->position = target;
  return true;
}

bool rewind_file(File* file) { return seek_file(file, 0, 0); }

std::int64_t file_length(File* file) {
  if (file->held) return static_cast<std::int64_t>(file->held->bytes.size());
  std::int64_t pending = file->dirty > 0 ? file->window + std::int64_t(file->dirty) : 0;
  if (file->inode) return std::max(file->inode->length, pending);
  struct stat info;
  errno = 0;
  if (::fstat(file->descriptor, &info) != 0) {
    capture_errno();
    return -1;
  }
  return std::max(std::int64_t{info.st_size}, pending);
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
  if (!file->held && !flush_dirty(file)) {
    capture_errno();
    return false;
  }
  return true;
}

bool truncate_file(File* file, std::int64_t length) {
  if (!flush_file(file)) return false;
  if (length < 0) {
    last_os_error = EINVAL;
    return false;
  }
  if (file->held) {
    if (!file->writable) {
      last_os_error = EINVAL;
      return false;
    }
    file->held->bytes.resize(static_cast<std::size_t>(length));
    return true;
  }
  errno = 0;
  if (::ftruncate(file->descriptor, static_cast<off_t>(length)) != 0) {
    capture_errno();
    return false;
  }
  if (file->inode) {
    file->inode->length = length;
    file->inode->version = ++last_version;
  }
  drop_window(file);
  return true;
}

bool append_descriptor_range(File* destination, int descriptor, std::int64_t offset,
                             std::int64_t length) {
  if (injected(FaultKind::kWrite, destination)) {
    capture_errno();
    destination->write_failed = true;
    return false;
  }
  errno = 0;
  if (!destination->held && destination->inode && destination->writable &&
      !destination->appends) {
    if (!flush_dirty(destination)) {
      capture_errno();
      return false;
    }
    drop_window(destination);
    // sendfile writes at the descriptor's own offset, which pwrite leaves
    // alone: it is set first.
    off_t from = static_cast<off_t>(offset);
    std::int64_t left = length;
    if (::lseek(destination->descriptor, static_cast<off_t>(destination->position), SEEK_SET) >= 0) {
      while (left > 0) {
        ssize_t moved = ::sendfile(destination->descriptor, descriptor, &from,
                                   static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 30)));
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) break;  // not here: the bytes go through memory below
        left -= moved;
      }
    }
    std::int64_t done = length - left;
    if (done > 0) {
      destination->position += done;
      note_change(destination, destination->position);
    }
    offset += done;
    length = left;
  }
  std::vector<char> chunk(kBufferSize);
  while (length > 0) {
    ssize_t got = ::pread(descriptor, chunk.data(),
                          static_cast<std::size_t>(std::min<std::int64_t>(length, kBufferSize)),
                          static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;  // fewer bytes than promised
      capture_errno();
      destination->write_failed = true;
      return false;
    }
    if (!put_or_record(destination, chunk.data(), static_cast<std::size_t>(got))) return false;
    offset += got;
    length -= got;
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

bool file_stamp(std::string_view name, FileStamp& stamp, std::int64_t* length) {
  stamp = FileStamp{};
  File* file = open_file(name, "r");
  if (!file) return false;
  if (length) *length = file_length(file);
  // The time the open asked for; a held work file asks the disk.
  time_t seconds = file->modified;
  bool ok = !injected(FaultKind::kStat, file);
  if (ok && file->held) {
    struct stat info;
    ok = ::stat(file->held->path.c_str(), &info) == 0;
    seconds = info.st_mtime;
  }
  if (!ok) capture_errno();
  close_file(file);
  if (!ok) return false;
  struct tm local;
  if (!localtime_r(&seconds, &local)) return true;  // an unrepresentable time: all zero
  stamp = FileStamp::from_fields(local.tm_year + 1900 - 1980, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour, local.tm_min, local.tm_sec / 2);
  return true;
}

class FileImage {
 public:
  std::shared_ptr<HeldFile> held = std::make_shared<HeldFile>();
};

std::shared_ptr<FileImage> read_file_image(File* file, std::int64_t wanted) {
  std::int64_t length = file_length(file);
  if (length < 0 || !rewind_file(file)) return nullptr;
  if (wanted >= 0) length = std::min(length, wanted);
  auto image = std::make_shared<FileImage>();
  const char* name = file_name_of(file);
  image->held->path = native_path(name ? name : "");
  std::vector<char>& bytes = image->held->bytes;
  try {
    bytes.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    last_os_error = ENOMEM;
    return nullptr;
  }
  if (read_items(bytes.data(), 1, bytes.size(), file) != bytes.size()) return nullptr;
  return image;
}

std::int64_t file_image_size(const FileImage& image) {
  return static_cast<std::int64_t>(image.held->bytes.size());
}

File* open_file_image(const std::shared_ptr<FileImage>& image, std::string_view name) {
  if (fault_injected(FaultKind::kOpen, name)) {
    capture_errno();
    return nullptr;
  }
  Slot* slot = free_slot();
  if (!slot) return nullptr;
  File* file = new File;
  file->readable = true;
  file->held = image->held;
  return enter(*slot, file, name);
}

bool file_exists(std::string_view name) {
  std::string path = native_path(name);
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool file_version(std::string_view name, std::int64_t& length, std::int64_t& modified) {
  std::string path = native_path(name);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    capture_errno();
    return false;
  }
  length = static_cast<std::int64_t>(info.st_size);
  modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

bool file_version(std::string_view name, FileVersion& version) {
  std::string path = native_path(name);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    capture_errno();
    return false;
  }
  version.length = static_cast<std::int64_t>(info.st_size);
  version.modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  version.changed =
      static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return true;
}

}  // namespace lx
