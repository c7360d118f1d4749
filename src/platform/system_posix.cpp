// Operating-system services on POSIX.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/internal.h"
#include "platform/os_extras.h"
#include "platform/side_by_side.h"
#include "platform/system.h"

namespace lx {

namespace {

std::string with_slash(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void (*break_handler)() = nullptr;

extern "C" void on_signal(int) {
  if (break_handler) break_handler();
  _exit(255);
}

}  // namespace

std::string native_path(std::string_view path) {
  std::string result(path);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

std::string find_program_directory(const char* argv0) {
  char buffer[4096];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) {
    buffer[length] = '\0';
    return directory_of(buffer);
  }
  if (!argv0 || !*argv0) return std::string();
  std::string program(argv0);
  if (program.find('/') != std::string::npos) {
    char resolved[PATH_MAX];
    if (::realpath(program.c_str(), resolved)) return directory_of(resolved);
    return directory_of(program);
  }
  std::string path = environment("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = with_slash(path.substr(start, end - start)) + program;
    if (::access(candidate.c_str(), X_OK) == 0) return directory_of(candidate);
    start = end + 1;
  }
  return std::string();
}

std::string running_program_file() {
  constexpr const char kSelf[] = "/proc/self/exe";
  return ::access(kSelf, F_OK) == 0 ? std::string(kSelf) : std::string();
}

std::string current_directory() {
  char buffer[4096];
  errno = 0;
  if (!::getcwd(buffer, sizeof buffer)) {
    last_os_error = errno;
    return std::string();
  }
  return with_slash(buffer);
}

bool directory_writable(std::string_view directory) {
  std::string path = directory.empty() ? std::string(".") : native_path(directory);
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::string system_temp_directory() {
  std::string directory = environment("TMPDIR");
  if (directory.empty()) directory = "/tmp";
  return with_slash(directory);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

namespace {

// The path without "." components and repeated separators: "./a.c" and
// "a.c" name one file even before it exists.
std::string plain_path(std::string_view path) {
  std::string native = native_path(path);
  std::string plain = !native.empty() && native[0] == '/' ? "/" : "";
  std::size_t start = 0;
  while (start <= native.size()) {
    std::size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    std::string_view part(native.data() + start, end - start);
    if (!part.empty() && part != ".") {
      if (!plain.empty() && plain.back() != '/') plain += '/';
      plain += part;
    }
    start = end + 1;
  }
  return plain;
}

bool identity_of(const std::string& native, std::pair<std::uint64_t, std::uint64_t>& identity) {
  if (native.empty()) return false;
  struct stat info;
  if (::stat(native.c_str(), &info) != 0) return false;
  identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

}  // namespace

void FileSet::add(std::string_view path) {
  std::string native = plain_path(path);
  if (native.empty()) return;
  std::pair<std::uint64_t, std::uint64_t> identity;
  if (identity_of(native, identity)) identities_.insert(identity);
  paths_.insert(std::move(native));
}

bool FileSet::contains(std::string_view path) const {
  std::string native = plain_path(path);
  if (paths_.count(native) != 0) return true;
  std::pair<std::uint64_t, std::uint64_t> identity;
  return !identities_.empty() && identity_of(native, identity) && identities_.count(identity) != 0;
}

namespace {

// The plain form of each path, and the identity of those that are there.
struct Identified {
  std::string native;
  bool known = false;
  std::pair<std::uint64_t, std::uint64_t> identity;
};

// Paths in one folder from which its listing is read instead of asking for
// each path: the system answers one at a time for a file that is not there
// (the object files of a large project's first run, tens of thousands).
constexpr std::size_t kListedFolder = 64;

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The names of `folder`, in lower case; false when it cannot be listed or
// holds a name that is not plain ASCII (a folder that tells no case apart
// could then hold a name that none of these spells).
bool folder_names(const std::string& folder, std::unordered_set<std::string>& names) {
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return false;
  bool plain = true;
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_ascii(entry->d_name)) {
      plain = false;
      break;
    }
    names.insert(ascii_lower(entry->d_name));
  }
  ::closedir(listing);
  return plain;
}

// The last part of a plain path, after its folder.
std::string_view name_part_of(const std::string& native) {
  std::size_t slash = native.rfind('/');
  return slash == std::string::npos ? std::string_view(native)
                                    : std::string_view(native).substr(slash + 1);
}

// For each path, true when the listing of its folder shows it is not there.
std::vector<char> known_missing(const std::vector<Identified>& found) {
  std::vector<char> missing(found.size(), 0);
  std::unordered_map<std::string, std::vector<std::size_t>> by_folder;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::string& native = found[i].native;
    std::string_view name = name_part_of(native);
    if (name.empty() || name == ".." || !is_ascii(name)) continue;
    std::size_t folder_length = native.size() - name.size();  // with its slash
    std::string folder = folder_length == 0   ? "."
                         : folder_length == 1 ? "/"
                                              : native.substr(0, folder_length - 1);
    by_folder[folder].push_back(i);
  }
  for (const auto& [folder, members] : by_folder) {
    std::unordered_set<std::string> names;
    if (members.size() < kListedFolder || !folder_names(folder, names)) continue;
    for (std::size_t i : members) {
      if (names.count(ascii_lower(name_part_of(found[i].native))) == 0) missing[i] = 1;
    }
  }
  return missing;
}

std::vector<Identified> identify_each(std::span<const std::string> paths, int threads,
                                      const std::function<bool(const std::string&)>& wanted) {
  std::vector<Identified> found(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) found[i].native = plain_path(paths[i]);
  const std::vector<char> missing = known_missing(found);
  std::size_t parts = std::min<std::size_t>(paths.size(), 16 * static_cast<std::size_t>(threads));
  compute_side_by_side(parts, threads, [&](std::size_t part) {
    for (std::size_t i = paths.size() * part / parts; i < paths.size() * (part + 1) / parts; ++i) {
      Identified& one = found[i];
      if (!missing[i] && wanted(one.native)) one.known = identity_of(one.native, one.identity);
    }
  });
  return found;
}

}  // namespace

void FileSet::add_each(std::span<const std::string> paths, int threads) {
  for (Identified& one :
       identify_each(paths, threads, [](const std::string& native) { return !native.empty(); })) {
    if (one.native.empty()) continue;
    if (one.known) identities_.insert(one.identity);
    paths_.insert(std::move(one.native));
  }
}

namespace {

// Whether `entry` of the open folder `listing` is a folder itself (not a
// link to one).
bool is_real_folder(DIR* listing, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info;
  return ::fstatat(::dirfd(listing), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode);
}

// The identity of each of `names` of the open folder `listing` that can be
// asked, in up to `threads` threads. Asked within the folder, which spares
// the system the walk of its path.
std::vector<std::pair<std::uint64_t, std::uint64_t>> identities_in(
    DIR* listing, const std::vector<std::string>& names, int threads) {
  std::vector<Identified> found(names.size());
  std::size_t parts = std::min<std::size_t>(names.size(), 16 * static_cast<std::size_t>(threads));
  if (parts > 0) {
    compute_side_by_side(parts, threads, [&](std::size_t part) {
      for (std::size_t i = names.size() * part / parts; i < names.size() * (part + 1) / parts;
           ++i) {
        struct stat info;
        if (::fstatat(::dirfd(listing), names[i].c_str(), &info, 0) != 0) continue;
        found[i].known = true;
        found[i].identity = {static_cast<std::uint64_t>(info.st_dev),
                             static_cast<std::uint64_t>(info.st_ino)};
      }
    });
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> identities;
  for (const Identified& one : found) {
    if (one.known) identities.push_back(one.identity);
  }
  return identities;
}

}  // namespace

// By identity only: every entry is there, so that a path naming one names
// that file.
void FileSet::add_folder_tree(std::string_view folder, int (*threads)(std::size_t entries)) {
  std::vector<std::string> folders{with_slash(native_path(folder))};
  while (!folders.empty()) {
    std::string next = std::move(folders.back());
    folders.pop_back();
    DIR* listing = ::opendir(next.c_str());
    if (!listing) continue;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (is_real_folder(listing, *entry)) folders.push_back(next + std::string(name) + '/');
      names.emplace_back(name);
    }
    for (const auto& identity : identities_in(listing, names, threads(names.size()))) {
      identities_.insert(identity);
    }
    ::closedir(listing);
  }
}

std::size_t FileSet::first_contained(std::span<const std::string> paths, int threads) const {
  std::vector<Identified> found = identify_each(paths, threads, [this](const std::string& native) {
    return paths_.count(native) == 0 && !identities_.empty();
  });
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (paths_.count(found[i].native) != 0) return i;
    if (found[i].known && identities_.count(found[i].identity) != 0) return i;
  }
  return paths.size();
}

bool list_directory(std::string_view directory, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  std::string path = directory.empty() ? std::string(".") : native_path(directory);
  errno = 0;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    last_os_error = errno;
    return false;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    DirectoryEntry item;
    item.name = entry->d_name;
    if (item.name == "." || item.name == "..") continue;
    std::string full = with_slash(path) + item.name;
    struct stat info;
    item.is_directory = ::stat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode);
    entries.push_back(std::move(item));
  }
  ::closedir(dir);
  return true;
}

// --- Names this run made, and those a run that ended outright left ----------

namespace {

// The descriptors that hold this run's lock of each name it made: a run
// stopped outright drops them all at once, and the next run's sweep tells
// its names by the locks it can take.
struct HeldLock {
  std::string path;
  int descriptor;
};
std::vector<HeldLock>& held_locks = *new std::vector<HeldLock>;
std::size_t next_prune = 64;

// Takes the lock of `fd`, waiting while a sweep holds it; false when the
// lock cannot be had.
bool lock_descriptor(int fd, bool wait) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `path` still names the file open on `fd`.
bool names_descriptor(const char* path, int fd) {
  struct stat named, open;
  return ::lstat(path, &named) == 0 && ::fstat(fd, &open) == 0 && same_file(named, open);
}

// Forgets the locks of names that are gone (a caller that deletes a name
// without delete_file), so that a long-lived process holds no more
// descriptors than it has names.
void prune_held_locks() {
  std::erase_if(held_locks, [](const HeldLock& lock) {
    if (names_descriptor(lock.path.c_str(), lock.descriptor)) return false;
    ::close(lock.descriptor);
    return true;
  });
  next_prune = std::max<std::size_t>(64, 2 * held_locks.size());
}

// A name lx makes and deletes: lx_XXXXX.tmp, or lx_XXXXX.<name>.tmp.
bool is_temporary_name(std::string_view name) {
  return name.size() >= 12 && name.substr(0, 3) == "lx_" &&
         name.substr(name.size() - 4) == ".tmp" && name[8] == '.';
}

// Deletes `path` when no run holds its lock. The lock is taken first and
// the name checked to stand for the file locked: a run that has just made
// the name and waits for its lock finds it gone, and draws another.
void sweep_one(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat open;
  if (::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && lock_descriptor(fd, false) &&
      names_descriptor(path.c_str(), fd)) {
    ::unlink(path.c_str());
  }
  ::close(fd);
}

// Makes `path` as a file without a name, locked, then named: so the name
// is locked from its first moment, and a sweep of another run never takes
// it. kFailed where the system makes no such file there, or cannot name it.
CreateResult create_locked_unnamed(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  int fd = open_unnamed_file(folder, 0600);
  if (fd < 0) return CreateResult::kFailed;
  (void)lock_descriptor(fd, true);
  if (link_unnamed_file(fd, path)) {
    keep_name_lock(path, fd);
    return CreateResult::kCreated;
  }
  bool exists = errno == EEXIST;
  ::close(fd);
  return exists ? CreateResult::kExists : CreateResult::kFailed;
}

}  // namespace

bool lock_new_name(const std::string& path, int fd) {
  if (!lock_descriptor(fd, true)) return true;  // a file system without locks
  // Only a sweep deletes a name that its run has just made.
  struct stat named;
  return ::lstat(path.c_str(), &named) == 0 || errno != ENOENT;
}

int locked_duplicate(int fd) {
  int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock >= 0) (void)lock_descriptor(lock, true);
  return lock;
}

void keep_name_lock(const std::string& path, int fd) {
  if (fd < 0) return;
  if (held_locks.size() >= next_prune) prune_held_locks();
  held_locks.push_back({path, fd});
}

void release_name_lock(const std::string& path) {
  for (auto lock = held_locks.rbegin(); lock != held_locks.rend(); ++lock) {
    if (lock->path != path) continue;
    ::close(lock->descriptor);
    held_locks.erase(std::next(lock).base());
    return;
  }
}

namespace {

// Whether the run file lx_XXXXX.tmp of the output temporary `name`
// (lx_XXXXX.<name>.tmp) stands in `folder` and a run holds its lock: that
// run is alive, and the output its own, though nobody holds the output's
// lock (a worker copy that finished it has ended).
bool owner_alive(const std::string& folder, std::string_view name) {
  if (name.size() <= 12) return false;  // a run file itself
  std::string owner = folder + std::string(name.substr(0, 8)) + ".tmp";
  int fd = ::open(owner.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = !lock_descriptor(fd, false);
  ::close(fd);
  return held;
}

}  // namespace

void sweep_dead_temporaries(const std::vector<std::string>& directories, const KeepName& keep) {
  // The folder of the run files, where the owners of outputs stand.
  const std::string owners =
      directories.empty()
          ? std::string()
          : with_slash(directories.front().empty() ? std::string(".")
                                                   : native_path(directories.front()));
  std::vector<std::string> swept;
  for (const std::string& directory : directories) {
    std::string folder = with_slash(directory.empty() ? std::string(".") : native_path(directory));
    if (std::find(swept.begin(), swept.end(), folder) != swept.end()) continue;
    swept.push_back(folder);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    std::vector<std::string> found;
    while (struct dirent* entry = ::readdir(dir)) {
      if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) &&
          is_temporary_name(entry->d_name) && !(keep && keep(entry->d_name))) {
        found.push_back(folder + entry->d_name);
      }
    }
    ::closedir(dir);
    for (const std::string& path : found) {
      if (!owner_alive(owners, std::string_view(path).substr(folder.size()))) sweep_one(path);
    }
  }
}

namespace {

struct Sweep {
  std::vector<std::string> directories;
  KeepName keep;
};

// Memory refused here leaves the sweep to a later run: an exception that
// left the thread would end the process.
void* sweep_in_thread(void* argument) {
  auto* sweep = static_cast<Sweep*>(argument);
  try {
    sweep_dead_temporaries(sweep->directories, sweep->keep);
  } catch (const std::bad_alloc&) {
  }
  delete sweep;
  return nullptr;
}

}  // namespace

namespace {

// Starts run(argument) in a thread that takes no signal: the break handler
// runs in the main thread, never in this one. False when no thread can be
// made.
bool start_thread(pthread_t& thread, void* (*run)(void*), void* argument) {
  sigset_t all, saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &saved);
  bool started = ::pthread_create(&thread, nullptr, run, argument) == 0;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return started;
}

pthread_t sweep_thread;
bool sweep_going = false;

}  // namespace

void run_detached(void* (*run)(void*), void* argument) {
  pthread_t thread;
  if (start_thread(thread, run, argument)) {
    ::pthread_detach(thread);
  } else {
    (void)run(argument);
  }
}

void finish_sweep() {
  if (!sweep_going) return;
  sweep_going = false;
  ::pthread_join(sweep_thread, nullptr);
}

void sweep_dead_temporaries_soon(const std::vector<std::string>& directories, KeepName keep) {
  finish_sweep();
  if (faults_active()) {  // the calls of the seam keep their order
    sweep_dead_temporaries(directories, keep);
    return;
  }
  auto* sweep = new Sweep{directories, std::move(keep)};
  sweep_going = start_thread(sweep_thread, sweep_in_thread, sweep);
  if (!sweep_going) (void)sweep_in_thread(sweep);
}

CreateResult create_new_file(std::string_view path) {
  std::string native = native_path(path);
  if (fault_injected(FaultKind::kCreate, path)) {
    last_os_error = errno;
    return errno == EEXIST ? CreateResult::kExists : CreateResult::kFailed;
  }
  switch (create_locked_unnamed(native)) {
    case CreateResult::kCreated:
      return CreateResult::kCreated;
    case CreateResult::kExists:
      last_os_error = EEXIST;
      return CreateResult::kExists;
    case CreateResult::kFailed:
      break;  // made by name, as where no unnamed files are made
  }
  errno = 0;
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    last_os_error = errno;
    return errno == EEXIST ? CreateResult::kExists : CreateResult::kFailed;
  }
  if (!lock_new_name(native, fd)) {  // a sweep took it: another name is drawn
    ::close(fd);
    return CreateResult::kExists;
  }
  keep_name_lock(native, fd);
  return CreateResult::kCreated;
}

namespace {

// A name of the folder drawn for a moment and taken back at once: where the
// file system cannot make a file without a name.
int made_then_unlinked(const std::string& folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "lx_%05lx.tmp",
                  static_cast<unsigned long>((random_seed_source() + 7919u * attempt) & 0xfffff));
    std::string path = with_slash(folder) + suffix;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlink(path.c_str());
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

int unnamed_descriptor(std::string_view directory) {
  std::string folder = directory.empty() ? std::string(".") : native_path(directory);
  errno = 0;
  int fd = open_unnamed_file(folder, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd = made_then_unlinked(folder);
  }
  return fd;
}

bool make_unnamed_file(std::string_view directory, std::string& name) {
  int fd = unnamed_descriptor(directory);
  if (fd < 0) {
    last_os_error = errno;
    return false;
  }
  name = descriptor_path(fd);
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) {  // no way to reach it by a name
    last_os_error = errno;
    ::close(fd);
    return false;
  }
  return true;
}

bool make_directory(std::string_view path) {
  std::string native = native_path(path);
  if (::mkdir(native.c_str(), 0777) == 0) return true;
  int error = errno;
  struct stat status;
  if (error == EEXIST && ::lstat(native.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    return true;
  last_os_error = error == EEXIST ? ENOTDIR : error;
  return false;
}

std::int64_t clock_time() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::uint64_t random_seed_source() {
  struct timeval now;
  ::gettimeofday(&now, nullptr);
  return (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ static_cast<std::uint64_t>(now.tv_usec) ^
         (static_cast<std::uint64_t>(::getpid()) << 40);
}

std::string os_error_text(int number) {
  const char* text = std::strerror(number);
  if (!text || std::strncmp(text, "Unknown error", 13) == 0) return "Unknown error";
  return text;
}

namespace {

// Progress text held back by write_stdout_soon. A plain array and a count,
// so that the break handler can still write it out.
char held_text[1 << 14];
volatile std::size_t held_length = 0;
long long last_flush_ms = -1;
int terminal = -1;  // stdout_is_terminal, once known
bool batching = false;
std::string* captured = nullptr;  // capture_stdout

constexpr long long kFlushInterval = 40;  // milliseconds

long long now_ms() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes all of `text` to the descriptor (async-signal-safe). Gives up
// where it takes no more: false then, with errno set (ENOSPC for a write
// that took nothing).
bool put_to(int descriptor, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(descriptor, text, length);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      if (written == 0) errno = ENOSPC;
      return false;
    }
    text += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

// Writes all of `text` to standard output. Gives up quietly where standard
// output takes no more.
void put_out(const char* text, std::size_t length) {
  const int saved = errno;
  (void)put_to(STDOUT_FILENO, text, length);
  errno = saved;
}

// Passes the text held back on, and holds none.
void put_out_held() {
  std::size_t length = held_length;
  held_length = 0;
  put_out(held_text, length);
}

}  // namespace

void* allocate_memory(std::size_t bytes) {
  // A large page covers 2 MiB: a smaller block cannot hold one.
  constexpr std::size_t kLargeBlock = std::size_t{2} << 20;
  if (bytes < kLargeBlock) return std::malloc(bytes == 0 ? 1 : bytes);
  if (void* kept = take_kept_block(bytes)) return kept;
  void* block = std::malloc(bytes);
  if (block) prefer_large_pages(block, bytes);
  return block;
}

void free_memory(void* block) {
  if (!keep_freed_block(block)) std::free(block);
}

void use_large_pages() {
  map_large_blocks_apart();
}

bool fill_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor, which is this one.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

void make_stdout_unbuffered() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

bool stdout_is_terminal() {
  if (terminal < 0) terminal = ::isatty(STDOUT_FILENO) == 1 ? 1 : 0;
  return terminal == 1;
}

void capture_stdout(std::string* sink) {
  if (!sink) flush_stdout();
  held_length = 0;
  captured = sink;
}

void flush_stdout() {
  if (captured) return;
  put_out_held();
  last_flush_ms = now_ms();
}

bool write_stdout(std::string_view text) {
  if (captured) {
    captured->append(text);
    return true;
  }
  put_out_held();
  const int saved = errno;
  bool whole = put_to(STDOUT_FILENO, text.data(), text.size());
  errno = saved;
  last_flush_ms = now_ms();
  return whole;
}

bool write_stdout_whole(std::string_view text) {
  if (captured) {
    captured->append(text);
    return true;
  }
  put_out_held();
  last_flush_ms = now_ms();
  errno = 0;
  if (fault_injected(FaultKind::kWrite, kStandardOutput) ||
      !put_to(STDOUT_FILENO, text.data(), text.size())) {
    last_os_error = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool finish_stdout() {
  if (captured) return true;
  put_out_held();
  // A file system that writes at the close (NFS, FUSE) reports there what
  // the writes could not: a close of a copy of the descriptor asks it.
  int copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return true;  // closed, or no descriptor left: nothing to ask
  if (::close(copy) != 0 && errno != EINTR) {
    last_os_error = errno;
    return false;
  }
  return true;
}

void write_stderr(std::string_view text) {
  const int saved = errno;
  (void)put_to(STDERR_FILENO, text.data(), text.size());
  errno = saved;
}

void batch_stdout() {
  if (batching) return;
  batching = true;
  std::atexit(flush_stdout);
}

void write_stdout_soon(std::string_view text) {
  if (!batching || captured) {
    write_stdout(text);
    return;
  }
  if (held_length + text.size() > sizeof held_text || text.size() > sizeof held_text) {
    write_stdout(text);
    return;
  }
  std::memcpy(held_text + held_length, text.data(), text.size());
  held_length = held_length + text.size();
  if (now_ms() - last_flush_ms >= kFlushInterval) {
    put_out_held();
    last_flush_ms = now_ms();
  }
}

std::uint64_t physical_memory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

void install_break_handler(void (*handler)()) {
  break_handler = handler;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signal_number, &action, nullptr);
  }
  // A write past the file size limit or into a closed pipe must fail (EFBIG,
  // EPIPE) and be reported, not end lx before its clean-up.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

static_assert(sizeof(sigset_t) <= 256);

namespace {

sigset_t break_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The guards alive in this thread: only the outermost holds the signals
// back and lets them go, so that a guard around a loop makes the guards of
// its steps cost nothing.
thread_local int break_guards = 0;

}  // namespace

BreakGuard::BreakGuard() {
  if (break_guards++ > 0) return;
  sigset_t block = break_signals();
  ::sigprocmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t*>(saved_));
}

void forget_break_guards() {
  break_guards = 0;
}

void block_break_signals() {
  sigset_t block = break_signals();
  ::sigprocmask(SIG_BLOCK, &block, nullptr);
}

BreakGuard::~BreakGuard() {
  if (--break_guards > 0) return;
  ::sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr);
}

void signal_safe_write(const char* text) {
  // Text held back comes first. The count may be a little behind a copy
  // that the signal interrupted, never ahead of it.
  std::size_t held = held_length;
  if (held > 0) put_out(held_text, held);
  held_length = 0;
  put_out(text, std::strlen(text));
}

void signal_safe_unlink(const char* path) {
  if (path && *path) ::unlink(path);
}

void exit_now(int code) {
  _exit(code);
}

}  // namespace lx
