// The portable core of the files layer: the open-file table over files
// with their own buffering, and work files whose contents may be held in
// memory. It makes no system call of its own: descriptors are opened,
// read, written and closed through descriptors.h.
//
// A regular file is read and written at the position the File keeps, so
// that telling and seeking cost no system call; the open files on one file
// share what lx knows of it (its length, and a count of its changes that
// tells a read buffer it went stale). Other files (a terminal, a device)
// are read and written in sequence. A held work file exists on disk, but
// its bytes stay in memory while the memory budget has room for them; the
// first write that finds no room writes them out, and the file goes on as
// an ordinary one.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "platform/files.h"
#include "platform/files_internal.h"
#include "platform/internal.h"
#include "platform/os_extras.h"
#include "platform/side_by_side.h"
#include "platform/system.h"
#include "platform/testing.h"

namespace lx {

int last_os_error = 0;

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

HeldFileBudget* held_file_budget = nullptr;

bool release_closed(File* file) {
  auto found = std::find(closed_files.begin(), closed_files.end(), file);
  if (found == closed_files.end()) return false;
  closed_files.erase(found);
  delete file;
  return true;
}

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

Inode* inode_of(const SystemFileInfo& info, std::int64_t base) {
  for (Inode* inode : inodes) {
    if (inode->device == info.device && inode->number == info.number && inode->base == base) {
      return inode;
    }
  }
  Inode* inode = new Inode;
  inode->device = info.device;
  inode->number = info.number;
  inode->base = base;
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

}  // namespace

void capture_errno() {
  last_os_error = errno;
}

bool injected(FaultKind kind, const File* file) {
  if (!faults_active()) return false;
  const char* name = file_name_of(file);
  return fault_injected(kind, name ? name : "");
}

Mode parse_mode(const char* mode) {
  Mode result;
  bool update = std::strchr(mode, '+') != nullptr;
  result.text = std::strchr(mode, 'b') == nullptr;
  OpenAccess& access = result.access;
  switch (mode[0]) {
    case 'r':
      access.read = true;
      access.write = update;
      break;
    case 'w':
      access.read = update;
      access.write = access.create = access.truncate = true;
      break;
    case 'a':
      access.read = update;
      access.write = access.create = access.append = true;
      break;
    default:
      return result;
  }
  result.valid = true;
  return result;
}

bool table_has_room() {
  if (free_slot() != nullptr) return true;
  last_os_error = EMFILE;
  return false;
}

File* enter_file(File* file, std::string_view name) {
  return enter(*free_slot(), file, name);
}

void attach_descriptor(File* file, int fd, const SystemFileInfo& info, bool truncated) {
  file->descriptor = fd;
  file->modified = info.modified;
  file->opened = {info.size, info.modified_ns, info.changed_ns,
                  static_cast<std::int64_t>(info.device), static_cast<std::int64_t>(info.number)};
  if (info.regular) {
    Inode* inode = inode_of(info, file->base);
    ++inode->users;
    if (inode->length != info.size || truncated) inode->version = ++last_version;
    inode->length = info.size;
    file->inode = inode;
  }
  file->buffer = take_buffer();
}

namespace {

// --- Descriptor files ---------------------------------------------------

// Tells the other files open on the same file that its bytes changed, up
// to `end` when that is known (the file is at least that long then).
void note_change(File* file, std::int64_t end) {
  if (!file->inode) return;
  file->inode->version = ++last_version;
  file->inode->length = std::max(file->inode->length, end);
}

// The bytes written, and the change made known; a failure is a failed write.
bool write_at(File* file, const char* bytes, std::size_t n, std::int64_t offset) {
  bool written = write_descriptor(file->descriptor, file->inode != nullptr, bytes, n, offset);
  note_change(file, written ? offset + static_cast<std::int64_t>(n) : 0);
  if (!written) file->write_failed = true;
  return written;
}

// The bytes read in order from the start go into the file's hash, while it
// keeps one; a read elsewhere leaves it as it was.
void hash_read(File* file, const char* bytes, std::int64_t got) {
  if (file->position != file->hashed || got < 0) return;
  if (got == 0) file->hashed_whole = true;
  file->hash->add(bytes, static_cast<std::size_t>(got));
  file->hashed += got;
}

// Reads up to `n` bytes at the position (in sequence for a file that
// cannot seek): the count, 0 at the end, -1 on failure.
std::int64_t read_at(File* file, char* into, std::size_t n) {
  if (file->limit >= 0) {  // a stored output: its room of the store
    if (file->position >= file->limit) return 0;
    n = static_cast<std::size_t>(std::min<std::int64_t>(n, file->limit - file->position));
  }
  std::int64_t got = read_descriptor(file->descriptor, file->inode != nullptr, into, n,
                                     file->base + file->position);
  if (file->hash) hash_read(file, into, got);
  return got;
}

}  // namespace

bool flush_dirty(File* file) {
  if (file->dirty == 0) return true;
  std::size_t n = file->dirty;
  file->dirty = 0;
  return write_at(file, file->buffer.get(), n, file->window);
}

namespace {

void drop_window(File* file) {
  file->filled = 0;
}

}  // namespace

void note_written_elsewhere(File* file, std::int64_t end) {
  drop_window(file);
  note_change(file, end);
}

namespace {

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

// How much a refill reads: the whole buffer, but after a jump (a seek away
// from where the last window ended) for a read of less than the rest of the
// page, only that rest. A reader that jumps from one small part of a file to
// the next (the trailer, then the totals of an object file) reads what it
// needs, not 64 KiB each time.
std::size_t refill_size(const File* file, std::size_t wanted) {
  constexpr std::int64_t kPage = 4096;
  if (file->position == file->window + static_cast<std::int64_t>(file->filled)) return kBufferSize;
  auto rest = static_cast<std::size_t>(kPage - (file->base + file->position) % kPage);
  return wanted <= rest ? rest : kBufferSize;
}

// Reads the bytes from the position on into the buffer, for a read of
// `wanted` bytes. False at the end of the file (errno 0) or on failure
// (errno set).
bool refill(File* file, std::size_t wanted = kBufferSize) {
  errno = 0;
  if (file->held) return false;
  if (!flush_dirty(file)) return false;
  std::int64_t got = read_at(file, file->buffer.get(), refill_size(file, wanted));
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
std::size_t readable_bytes(File* file, const char*& data, std::size_t wanted = kBufferSize) {
  std::size_t n = window_bytes(file, data);
  if (n > 0) return n;
  if (!file->held && file->dirty > 0 && !flush_dirty(file)) return 0;
  if (!refill(file, wanted)) return 0;
  return window_bytes(file, data);
}

// --- Held files ----------------------------------------------------------

bool take_budget(HeldFile& held, std::int64_t wanted) {
  if (wanted <= held.budget) return true;
  std::int64_t more = std::max(wanted, 2 * held.budget) - held.budget;
  if (held_file_budget && !held_file_budget->take(more)) return false;
  held.budget += more;
  return true;
}

void give_back_budget(HeldFile& held) {
  if (held_file_budget && held.budget > 0) held_file_budget->give_back(held.budget);
  held.budget = 0;
}

// Writes a held file's bytes to its file on disk and turns every open file
// on it into an ordinary one at the same position. False (errno set) when
// that fails; the file then stays held.
bool write_out(const std::shared_ptr<HeldFile>& held) {
  SystemFileInfo info;
  OpenAccess access;
  access.read = access.write = true;
  int fd = open_system_file(held->path, access, info);
  if (fd < 0) return false;
  Inode* inode = inode_of(info, 0);
  ++inode->users;
  bool written = write_descriptor(fd, true, held->bytes.data(), held->bytes.size(), 0) &&
                 truncate_descriptor(fd, static_cast<std::int64_t>(held->bytes.size()));
  if (!written) {
    int failure = errno;
    leave_inode(inode);
    close_descriptor(fd);
    errno = failure;
    return false;
  }
  inode->length = static_cast<std::int64_t>(held->bytes.size());
  inode->version = ++last_version;
  std::vector<File*> users = held->users;
  // Reads and writes by position leave the shared offset alone, so a copy
  // serves each user after the first; all are made before any user moves
  // to the disk, so that a copy refused (too many open files) leaves every
  // user held.
  std::vector<int> copies;
  for (std::size_t i = 1; i < users.size(); ++i) {
    int copy = duplicate_descriptor(fd);
    if (copy < 0) {
      int failure = errno;
      for (int made : copies) close_descriptor(made);
      leave_inode(inode);
      close_descriptor(fd);
      errno = failure;
      return false;
    }
    copies.push_back(copy);
  }
  for (std::size_t i = 0; i < users.size(); ++i) {
    File* user = users[i];
    int own = i == 0 ? fd : copies[i - 1];
    user->held.reset();
    user->descriptor = own;
    user->inode = inode;
    if (user != users.front()) ++inode->users;
    user->buffer = take_buffer();
    user->filled = 0;
    user->dirty = 0;
    if (Slot* slot = slot_of(user)) slot->descriptor = own;
  }
  if (users.empty()) {
    leave_inode(inode);
    close_descriptor(fd);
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
    if (!held->users.empty() || path_exists(held->path)) return false;
    give_back_budget(*held);
    return true;
  });
  auto held = std::make_shared<HeldFile>();
  held->path = path;
  held->exists = file_exists(name);
  held_files.push_back(std::move(held));
}

void set_held_file_budget(HeldFileBudget* budget) {
  held_file_budget = budget;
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

bool is_held_in_memory(const File* file) {
  return file && file->held != nullptr;
}

File* open_named(std::string_view name, const char* mode) {
  std::string path = native_path(name);
  Mode parsed = parse_mode(mode);
  if (!parsed.valid) {
    last_os_error = EINVAL;
    return nullptr;
  }
  const OpenAccess& access = parsed.access;
  bool stored = false;
  if (File* file = open_stored(path, name, parsed, stored)) return file;
  if (stored) return nullptr;
  std::shared_ptr<HeldFile> held = held_file_named(path);
  int fd = -1;
  SystemFileInfo info;
  if (held && !held->exists) {
    // Made anew on disk, where it stands for the bytes held in memory.
    if (!access.create) {
      last_os_error = ENOENT;
      return nullptr;
    }
    OpenAccess make;
    make.write = make.create = make.truncate = true;
    fd = open_system_file(path, make, info);
    if (fd < 0) {
      capture_errno();
      return nullptr;
    }
    close_descriptor(fd);
    held->exists = true;
  } else if (!held) {
    fd = open_system_file(path, access, info);
    if (fd < 0) {
      capture_errno();
      return nullptr;
    }
  }
  if (!table_has_room()) {
    if (!held) close_descriptor(fd);
    return nullptr;
  }
  Slot* slot = free_slot();
  File* file = new File;
  file->text = parsed.text;
  file->readable = access.read;
  file->writable = access.write;
  file->appends = access.append;
  if (held) {
    if (access.truncate) held->bytes.clear();
    held->users.push_back(file);
    file->held = std::move(held);
  } else {
    attach_descriptor(file, fd, info, access.truncate);
  }
  return enter(*slot, file, name);
}

File* open_file(std::string_view name, const char* mode) {
  if (fault_injected(FaultKind::kOpen, name)) {
    capture_errno();
    return nullptr;
  }
  return open_named(name, mode);
}

File* adopt_descriptor(int descriptor, std::string_view name) {
  SystemFileInfo info;
  if (!table_has_room()) return nullptr;
  if (!describe_descriptor(descriptor, info)) {
    capture_errno();
    return nullptr;
  }
  Slot* slot = free_slot();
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

namespace {

// Flushes and closes the file's descriptor, or leaves its held contents.
// False (errno set) when buffered bytes could not be written or the close
// failed.
bool close_handle(File* file) {
  if (std::shared_ptr<HeldFile> held = std::move(file->held)) {
    auto& users = held->users;
    users.erase(std::remove(users.begin(), users.end(), file), users.end());
    // The last file open on a deleted name gives its memory back.
    if (users.empty() &&
        std::find(held_files.begin(), held_files.end(), held) == held_files.end()) {
      give_back_budget(*held);
    }
    return true;
  }
  errno = 0;
  bool flushed = flush_dirty(file);
  int failure = errno;
  bool closed = file->descriptor < 0 || close_descriptor(file->descriptor);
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
    if (slot.in_use && slot.descriptor >= 0) close_descriptor(slot.descriptor);
  }
}

const char* file_name_of(const File* file) {
  const Slot* slot = slot_of(file);
  return slot ? slot->name.c_str() : nullptr;
}

int open_file_count() {
  return static_cast<int>(
      std::count_if(slots.begin(), slots.end(), [](const Slot& slot) { return slot.in_use; }));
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
    // A stored output's room is the store's to give (run_store.cpp).
    if (end > static_cast<std::int64_t>(held->bytes.capacity()) && !file->stored) {
      if (!take_budget(*held, end)) {
        if (!write_out(held)) return false;
        return put_bytes(file, bytes, n);
      }
      held->bytes.reserve(static_cast<std::size_t>(held->budget));
    }
    auto size = static_cast<std::int64_t>(held->bytes.size());
    if (file->position == size) {
      // Written on at the end, as work files are: no zeros written first.
      held->bytes.insert(held->bytes.end(), bytes, bytes + n);
    } else {
      if (end > size) held->bytes.resize(static_cast<std::size_t>(end));  // a gap reads as zeros
      std::memcpy(held->bytes.data() + file->position, bytes, n);
    }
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

namespace {

// Whether a read of `file` may go on: false, with last_os_error set, under
// an injected read fault or for a file not open for reading. Clears errno.
bool may_read(File* file) {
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
  return true;
}

}  // namespace

std::size_t read_items(void* buffer, std::size_t size, std::size_t count, File* file) {
  if (count == 0 || size == 0) return count;
  if (!may_read(file)) return 0;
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
      std::int64_t direct = read_at(file, out + got, wanted - got);
      if (direct <= 0) {
        if (direct == 0) errno = 0;
        break;
      }
      got += static_cast<std::size_t>(direct);
      file->position += direct;
      continue;
    }
    if (available == 0) available = readable_bytes(file, data, wanted - got);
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
  if (!may_read(file)) return false;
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
  if (!may_read(file)) return false;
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
  // A stored output has no file on disk; one left there by an earlier run
  // goes too.
  bool on_disk = false;
  bool stored = forget_stored(path, on_disk);
  if (stored && !on_disk) return true;
  errno = 0;
  if (!unlink_path(path.c_str())) {
    if (stored) return true;
    capture_errno();
    return false;
  }
  release_name_lock(path);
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
    if (seek_descriptor(file->descriptor, 0, 1) < 0) {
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
    if (!flush_dirty(file)) {
      capture_errno();
      return false;
    }
    drop_window(file);
    std::int64_t at = seek_descriptor(file->descriptor, offset, origin);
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

bool rewind_file(File* file) {
  return seek_file(file, 0, 0);
}

std::int64_t file_length(File* file) {
  if (file->held) return static_cast<std::int64_t>(file->held->bytes.size());
  if (file->limit >= 0) return file->limit;
  std::int64_t pending = file->dirty > 0 ? file->window + std::int64_t(file->dirty) : 0;
  if (file->inode) return std::max(file->inode->length, pending);
  errno = 0;
  std::int64_t size = descriptor_size(file->descriptor);
  if (size < 0) {
    capture_errno();
    return -1;
  }
  return std::max(size, pending);
}

bool write_failed(const File* file) {
  return file && file->write_failed;
}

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
  if (file->limit >= 0) {  // a stored output is read only
    last_os_error = EBADF;
    return false;
  }
  errno = 0;
  if (!truncate_descriptor(file->descriptor, length)) {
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
  if (!destination->held && destination->inode && destination->writable && !destination->appends) {
    if (!flush_dirty(destination)) {
      capture_errno();
      return false;
    }
    drop_window(destination);
    // What cannot be copied within the system goes through memory below.
    std::int64_t done = copy_within_system(destination->descriptor, destination->position,
                                           descriptor, offset, length);
    if (done > 0) {
      destination->position += done;
      note_change(destination, destination->position);
    }
    offset += done;
    length -= done;
  }
  std::vector<char> chunk(kBufferSize);
  while (length > 0) {
    std::int64_t got = read_descriptor(
        descriptor, true, chunk.data(),
        static_cast<std::size_t>(std::min<std::int64_t>(length, kBufferSize)), offset);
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

bool write_byte(File* file, unsigned char byte) {
  return write_items(&byte, 1, 1, file) == 1;
}

bool file_stamp(std::string_view name, FileStamp& stamp, std::int64_t* length,
                FileVersion* version) {
  stamp = FileStamp{};
  File* file = open_file(name, "r");
  if (!file) return false;
  if (length) *length = file_length(file);
  if (version) *version = file->opened;
  // The time the open asked for; a held work file asks the disk.
  std::int64_t seconds = file->modified;
  bool ok = !injected(FaultKind::kStat, file);
  if (ok && file->held) ok = path_modified(file->held->path, seconds);
  if (!ok) capture_errno();
  close_file(file);
  if (!ok) return false;
  (void)local_file_stamp(seconds, stamp);  // an unrepresentable time: all zero
  return true;
}

std::vector<StampAnswer> file_stamps(std::span<const std::string_view> names, int threads) {
  std::vector<StampAnswer> answers;
  answers.reserve(names.size());
  // Asked side by side: the plain files on disk that lx does not hold.
  struct Asked {
    std::string path;
    bool plain = false;
    FileVersion version;
  };
  std::vector<Asked> asked(faults_active() ? 0 : names.size());
  for (std::size_t i = 0; i < asked.size(); ++i) asked[i].path = native_path(names[i]);
  std::size_t parts = std::min<std::size_t>(asked.size(), 16 * static_cast<std::size_t>(threads));
  compute_side_by_side(parts, threads, [&](std::size_t part) {
    for (std::size_t i = asked.size() * part / parts; i < asked.size() * (part + 1) / parts; ++i) {
      Asked& one = asked[i];
      one.plain = plain_file_facts(one.path, one.version);
    }
  });
  for (std::size_t i = 0; i < names.size(); ++i) {
    StampAnswer& answer = answers.emplace_back();
    if (i < asked.size() && asked[i].plain && !held_file_named(asked[i].path) &&
        !is_stored(asked[i].path)) {
      answer.stamped = true;
      answer.version = asked[i].version;
      answer.length = answer.version.length;
      answer.stamp = stamp_of_time(answer.version.modified);  // as file_stamp
      continue;
    }
    answer.stamped = file_stamp(names[i], answer.stamp, &answer.length, &answer.version);
    if (answer.stamped) continue;
    answer.os_error = last_os_error;
    break;
  }
  return answers;
}

void hash_reads(File* file) {
  if (!file) return;
  file->hash = std::make_unique<ContentHash>();
  file->hashed = 0;
  file->hashed_whole = false;
}

bool read_hash(const File* file, std::uint64_t& hash) {
  if (!file || !file->hash || !file->hashed_whole) return false;
  hash = file->hash->value();
  return true;
}

bool hash_file(std::string_view name, std::uint64_t& hash, FileVersion& version) {
  ScopedFile file(name, "rb");
  if (!file) return false;
  version = file.get()->opened;
  hash_reads(file.get());
  std::vector<char> block(kBufferSize);
  while (read_items(block.data(), 1, block.size(), file.get()) == block.size()) {
  }
  if (read_hash(file.get(), hash)) return true;
  if (last_os_error == 0) last_os_error = EIO;
  return false;
}

FileStamp stamp_of_time(std::int64_t modified) {
  std::int64_t seconds = modified / 1000000000;
  if (modified % 1000000000 < 0) --seconds;
  FileStamp stamp;
  (void)local_file_stamp(seconds, stamp);  // an unrepresentable time: all zero
  return stamp;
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

std::vector<bool> read_stored_parts(
    std::span<const std::string_view> names,
    const std::function<StoredPart(std::size_t k, std::int64_t length)>& wanted,
    std::vector<std::vector<char>>& parts, int threads) {
  std::vector<bool> read(names.size(), false);
  parts.resize(names.size());
  if (faults_active()) return read;  // the test seam counts the reads one by one
  struct Room {
    int descriptor = -1;
    std::int64_t from = 0;
    std::int64_t length = -1;  // -1: not read
  };
  std::vector<Room> rooms(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    Room& room = rooms[k];
    std::int64_t base = 0, length = 0;
    if (!stored_range(native_path(names[k]), room.descriptor, base, length)) continue;
    StoredPart part = wanted(k, length);
    if (part.from < 0 || part.to < part.from || part.to > length) continue;
    room.from = base + part.from;
    room.length = part.to - part.from;
  }
  std::vector<char> done(names.size(), 0);
  std::size_t runs = std::min<std::size_t>(names.size(), 16 * static_cast<std::size_t>(threads));
  compute_side_by_side(runs, threads, [&](std::size_t run) {
    for (std::size_t k = names.size() * run / runs; k < names.size() * (run + 1) / runs; ++k) {
      const Room& room = rooms[k];
      if (room.length < 0) continue;
      std::vector<char>& bytes = parts[k];
      try {
        bytes.resize(static_cast<std::size_t>(room.length));
      } catch (const std::bad_alloc&) {
        continue;
      }
      std::size_t got = 0;
      while (got < bytes.size()) {
        std::int64_t n =
            read_descriptor(room.descriptor, true, bytes.data() + got, bytes.size() - got,
                            room.from + static_cast<std::int64_t>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      done[k] = got == bytes.size() ? 1 : 0;
    }
  });
  for (std::size_t k = 0; k < names.size(); ++k) {
    read[k] = done[k] != 0;
    if (!read[k]) parts[k] = std::vector<char>();
  }
  return read;
}

std::vector<std::shared_ptr<FileImage>> read_stored_images(
    std::span<const std::string_view> names,
    const std::function<std::int64_t(std::size_t k, std::int64_t length)>& wanted, int threads) {
  std::vector<std::vector<char>> parts;
  std::vector<bool> read = read_stored_parts(
      names,
      [&](std::size_t k, std::int64_t length) {
        std::int64_t n = wanted(k, length);
        return n < 0 ? StoredPart{} : StoredPart{0, std::min(n, length)};
      },
      parts, threads);
  std::vector<std::shared_ptr<FileImage>> images(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (!read[k]) continue;
    images[k] = std::make_shared<FileImage>();
    images[k]->held->path = native_path(names[k]);
    images[k]->held->bytes = std::move(parts[k]);
  }
  return images;
}

std::int64_t file_image_size(const FileImage& image) {
  return static_cast<std::int64_t>(image.held->bytes.size());
}

std::span<const char> file_image_bytes(const FileImage& image) {
  return image.held->bytes;
}

File* open_file_image(const std::shared_ptr<FileImage>& image, std::string_view name) {
  if (fault_injected(FaultKind::kOpen, name)) {
    capture_errno();
    return nullptr;
  }
  if (!table_has_room()) return nullptr;
  Slot* slot = free_slot();
  File* file = new File;
  file->readable = true;
  file->held = image->held;
  return enter(*slot, file, name);
}

}  // namespace lx
