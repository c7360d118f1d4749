// Output files: written under a temporary name beside their own, or as an
// unnamed file that gets that name only at the commit, and renamed into
// place only when they are complete; the list of those not yet renamed, for
// the clean-up and the break handler; the tag of a file's bytes stored with
// it. No system call of its own: descriptors.h and os_extras.h make them.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_internal.h"
#include "platform/internal.h"
#include "platform/os_extras.h"
#include "platform/system.h"
#include "platform/testing.h"

namespace lx {

namespace {

// The temporary names of the outputs being written (by this process, or by
// the worker copies it waits for), for the clean-up and the break handler.
std::vector<std::string>& unfinished = *new std::vector<std::string>;

// Drawn once, so that the worker copies name an output as this process does.
char output_token[6] = {};

// An unnamed file in the folder of `temporary`, for reading and writing
// (the hash of a tagged file is read back), which it can be given later;
// -1 where the system makes no such files or cannot reach them by a path
// (the caller then writes under the name).
int open_unnamed_beside(const std::string& temporary) {
  std::size_t slash = temporary.rfind('/');
  std::string folder =
      slash == std::string::npos ? std::string(".") : temporary.substr(0, slash + 1);
  int fd = open_unnamed_file(folder, 0666);
  if (fd < 0) return -1;
  if (!path_exists(descriptor_path(fd))) {
    close_descriptor(fd);
    return -1;
  }
  return fd;
}

// Gives the unnamed file on `fd` the name `temporary` (errno set when it
// cannot), noted for the break handler until the rename takes it away.
// The name is locked from its first moment until forget_unfinished.
bool name_unnamed(int fd, const std::string& temporary) {
  BreakGuard guard;
  errno = 0;
  int lock = locked_duplicate(fd);
  if (lock < 0) return false;
  if (!link_unnamed_file(fd, temporary)) {
    close_descriptor(lock);
    return false;
  }
  keep_name_lock(temporary, lock);
  unfinished.push_back(temporary);
  return true;
}

// Creates the temporary name of an output where the system makes no
// unnamed files, and locks it (as name_unnamed does) until
// forget_unfinished; -1 (errno set) on failure.
int create_locked(const std::string& temporary) {
  for (;;) {
    int fd = create_exclusive(temporary);
    if (fd < 0) return -1;
    if (!lock_new_name(temporary, fd)) {  // a sweep of another run took it before its lock
      close_descriptor(fd);
      continue;
    }
    int lock = locked_duplicate(fd);
    if (lock < 0) {
      int failure = errno;
      close_descriptor(fd);
      unlink_path(temporary.c_str());
      errno = failure;
      return -1;
    }
    keep_name_lock(temporary, lock);
    return fd;
  }
}

}  // namespace

void note_unfinished(std::string temporary) {
  BreakGuard guard;
  unfinished.push_back(std::move(temporary));
}

// Searched from the end: the name last noted is most often the one.
void forget_unfinished(const std::string& temporary) {
  release_name_lock(temporary);
  BreakGuard guard;
  auto found = std::find(unfinished.rbegin(), unfinished.rend(), temporary);
  if (found != unfinished.rend()) unfinished.erase(std::next(found).base());
}

bool system_makes_unnamed_files() {
  return makes_unnamed_files();
}

void discard_output(File* file) {
  if (file->temporary.empty()) return;
  if (!file->unnamed) unlink_path(file->temporary.c_str());
  forget_unfinished(file->temporary);
  file->temporary.clear();
}

void name_outputs_after(std::string_view run_file) {
  std::size_t slash = run_file.rfind('/');
  std::string_view name = run_file.substr(slash == std::string_view::npos ? 0 : slash + 1);
  if (name.size() != 12 || !name.starts_with("lx_") || !name.ends_with(".tmp")) return;
  name.substr(3, 5).copy(output_token, 5);
  output_token[5] = '\0';
}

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

bool check_output(std::string_view name, const char* mode, OutputCheck& check) {
  if (fault_injected(FaultKind::kOpen, name)) {
    capture_errno();
    return false;
  }
  check.mode = parse_mode(mode);
  check.path = native_path(name);
  if (!check.mode.valid || !check.mode.access.truncate) {
    last_os_error = EINVAL;
    return false;
  }
  errno = 0;
  if (!check_output_destination(check.path, check.in_place, check.permissions)) {
    capture_errno();
    return false;
  }
  return true;
}

File* open_output_file(std::string_view name, const char* mode) {
  OutputCheck check;
  if (!check_output(name, mode, check)) return nullptr;
  if (check.in_place) return open_named(name, mode);
  return open_output_on_disk(name, check);
}

File* open_output_on_disk(std::string_view name, OutputCheck& check) {
  const Mode& parsed = check.mode;
  const unsigned keep = check.permissions;
  std::string& path = check.path;
  std::string temporary = output_temporary_name(name);
  int fd = open_unnamed_beside(temporary);
  bool unnamed = fd >= 0;
  if (!unnamed) {
    BreakGuard guard;  // from the creation of the name to its record
    fd = create_locked(temporary);
    if (fd < 0) {
      capture_errno();
      return nullptr;
    }
    unfinished.push_back(temporary);
  }
  auto give_up = [&] {
    close_descriptor(fd);
    if (!unnamed) {
      unlink_path(temporary.c_str());
      forget_unfinished(temporary);
    }
    return nullptr;
  };
  SystemFileInfo info;
  if ((keep != 0 && !set_permissions(fd, keep)) || !describe_descriptor(fd, info)) {
    capture_errno();
    return give_up();
  }
  if (!table_has_room()) return give_up();
  File* file = new File;
  file->text = parsed.text;
  file->readable = parsed.access.read;
  file->writable = true;
  file->temporary = std::move(temporary);
  file->destination = std::move(path);
  file->unnamed = unnamed;
  attach_descriptor(file, fd, info, true);
  return enter_file(file, name);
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
  std::int64_t size = descriptor_size(file->descriptor);
  if (size < 0) return true;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::int64_t got = read_descriptor(file->descriptor, true, bytes.data() + done,
                                       bytes.size() - done, static_cast<std::int64_t>(done));
    if (got <= 0) return true;  // no tag: the file is checked as it stands
    done += static_cast<std::size_t>(got);
  }
  std::uint64_t tag = hash_bytes(bytes);
  unsigned char value[8];
  for (int i = 0; i < 8; ++i) value[i] = static_cast<unsigned char>(tag >> (8 * i));
  store_file_tag(file->descriptor, kTagAttribute, value);
  return true;
}

}  // namespace

void date_output_file(File* file, std::int64_t modified) {
  if (file && !file->temporary.empty() && modified >= 0) file->commit_modified = modified;
}

constexpr const char* kOriginAttribute = "user.lx.origin";

void note_output_origin(File* file, const FileVersion& origin) {
  if (!file || file->temporary.empty() || origin.inode < 0) return;
  file->has_origin = true;
  file->origin[0] = origin.device;
  file->origin[1] = origin.inode;
  file->origin[2] = origin.changed;
}

bool read_output_origin(File* file, FileVersion& origin) {
  if (!file || file->descriptor < 0) return false;
  unsigned char value[24];
  if (load_file_value(file->descriptor, kOriginAttribute, value, sizeof value) != sizeof value)
    return false;
  std::int64_t fields[3];
  for (int k = 0; k < 3; ++k) {
    std::uint64_t field = 0;
    for (int i = 7; i >= 0; --i) field = field << 8 | value[8 * k + i];
    fields[k] = static_cast<std::int64_t>(field);
  }
  origin.device = fields[0];
  origin.inode = fields[1];
  origin.changed = fields[2];
  return true;
}

namespace {

// Stores the identity noted for the file; nothing where the file system
// keeps no such attribute (its readers then tell nothing by it).
void store_origin(File* file) {
  unsigned char value[24];
  for (int k = 0; k < 3; ++k) {
    auto field = static_cast<std::uint64_t>(file->origin[k]);
    for (int i = 0; i < 8; ++i) value[8 * k + i] = static_cast<unsigned char>(field >> (8 * i));
  }
  (void)store_file_value(file->descriptor, kOriginAttribute, value, sizeof value);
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
  if (!load_file_tag(file->descriptor, kTagAttribute, value)) return false;
  tag = 0;
  for (int i = 0; i < 8; ++i) tag |= std::uint64_t{value[i]} << (8 * i);
  return true;
}

// Renames `temporary` to `destination`. A file that stands there is
// exchanged with it and then deleted under the temporary name: a rename
// over an existing file makes ext4 start writing the new file's bytes out
// and wait for it (seconds for a map of gigabytes), which the exchange does
// not. Either way the name always stands for a complete file. errno set
// when it fails.
bool rename_into_place(const std::string& temporary, const std::string& destination) {
  if (exchange_paths(temporary, destination)) {
    unlink_path(temporary.c_str());  // the file the output replaces
    return true;
  }
  errno = 0;
  return rename_path(temporary, destination);
}

bool commit_output_file(File* file) {
  if (!file) return false;
  if (file->stored) return commit_stored(file);
  if (file->tagged && !file->write_failed) (void)store_tag(file);
  if (file->has_origin && !file->write_failed) store_origin(file);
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
  if (whole && file->commit_modified >= 0) {
    // After the last write, which would set the time again.
    errno = 0;
    if (!flush_dirty(file)) {
      capture_errno();
      file->write_failed = true;
      whole = false;
    } else {
      (void)set_descriptor_modified(file->descriptor, file->commit_modified);
    }
  }
  bool ok = close_file(file) && whole;
  if (ok && output_commits_held()) {
    hold_output_file(std::move(temporary), std::move(destination));
    return true;
  }
  if (ok) {
    errno = 0;
    ok = rename_into_place(temporary, destination);
    if (!ok) capture_errno();
  }
  if (!ok && named) unlink_path(temporary.c_str());
  forget_unfinished(temporary);
  return ok;
}

namespace {

// The temporary names of `names`, as the list of unfinished outputs holds them.
std::vector<std::string> temporaries_of(const std::vector<std::string_view>& names, bool folders) {
  std::vector<std::string> temporaries;
  for (std::string_view name : names) {
    temporaries.push_back(output_temporary_name(name) + (folders ? "/" : ""));
  }
  return temporaries;
}

// Deletes the output (a file, or a folder with what it holds) at the
// temporary name `temporary`, as the list holds it. Async-signal-safe.
void delete_temporary(const std::string& temporary) {
  if (!temporary.empty() && temporary.back() == '/') {
    remove_folder_files(temporary.c_str());
  } else {
    unlink_path(temporary.c_str());
  }
}

}  // namespace

void watch_unfinished_outputs(const std::vector<std::string_view>& names, bool folders) {
  std::vector<std::string> temporaries = temporaries_of(names, folders);
  BreakGuard guard;
  for (std::string& temporary : temporaries) unfinished.push_back(std::move(temporary));
}

void drop_unfinished_outputs(const std::vector<std::string_view>& names, bool stopped,
                             bool folders) {
  std::vector<std::string> temporaries = temporaries_of(names, folders);
  if (stopped) {
    for (const std::string& temporary : temporaries) delete_temporary(temporary);
  }
  std::sort(temporaries.begin(), temporaries.end());
  BreakGuard guard;
  std::erase_if(unfinished, [&](const std::string& temporary) {
    return std::binary_search(temporaries.begin(), temporaries.end(), temporary);
  });
}

void delete_unfinished_outputs() {
  for (const std::string& temporary : unfinished) delete_temporary(temporary);
}

}  // namespace lx
