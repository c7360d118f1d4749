// The operating-system services lx needs beside files: paths as the system
// sees them, the program and current directories, directory listing,
// exclusive creation of new files, the console, signals, the memory budget
// and the system's error texts. This header includes no system header; one
// implementation file per system provides it (system_posix.cpp).
//
// Nothing here reports an lx error; failures come back as results, and the
// system error number of a failed call lands in `last_os_error`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lx {

// The directory of the running program with a trailing "/": from
// /proc/self/exe where it exists, else from argv[0] (searched on PATH when it
// has no "/"). Empty when neither gives one.
std::string find_program_directory(const char* argv0);
// A path by which the running program's own file can be looked at
// (/proc/self/exe), or empty where the system offers none.
std::string running_program_file();
// The absolute current directory with a trailing "/", or empty on failure.
std::string current_directory();
// True when new files can be created in `directory` ("" is the current one).
bool directory_writable(std::string_view directory);
// $TMPDIR when set and non-empty, else "/tmp", with a trailing "/".
std::string system_temp_directory();
// The value of an environment variable, or empty.
std::string environment(const char* name);

// A set of files, each known by its path and, while it exists, by its device
// and inode (symbolic links followed): two names of one file ("a.c" and
// "./a.c", a hard link, a symbolic link) are one member.
class FileSet {
 public:
  void add(std::string_view path);
  bool contains(std::string_view path) const;
  // The same for many paths, the system asked in up to `threads` threads:
  // adds each of `paths`, or gives the first of them the set contains
  // (paths.size() when none).
  void add_each(std::span<const std::string> paths, int threads);
  // Adds every entry of the folder `folder` and of the folders below it
  // (links to folders are members, not followed into), asked in as many
  // threads as `threads` gives for the number of entries. Nothing when
  // `folder` cannot be listed (it is not there, mostly).
  void add_folder_tree(std::string_view folder, int (*threads)(std::size_t entries));
  std::size_t first_contained(std::span<const std::string> paths, int threads) const;

 private:
  std::set<std::string> paths_;  // native
  std::set<std::pair<std::uint64_t, std::uint64_t>> identities_;
};

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;  // also true for anything that is not a plain file
};
// Lists `directory` ("" is the current one). False when it cannot be read.
bool list_directory(std::string_view directory, std::vector<DirectoryEntry>& entries);

enum class CreateResult { kCreated, kExists, kFailed };
// Creates `path` exclusively (O_CREAT | O_EXCL, mode 0600) and holds its
// lock (a lock of the whole file, flock) until the name is deleted through
// delete_file or the process ends, however it ends: so a run that a later
// one finds unlocked has ended.
CreateResult create_new_file(std::string_view path);
// Deletes the names lx_XXXXX.tmp and lx_XXXXX.<name>.tmp in each of
// `directories` (each read once; "" is the current one) whose lock no
// process holds: the work files and the outputs' temporaries of runs that
// ended without deleting them (killed outright). Names of runs alive (of
// this lx) stay, and so does anything that is not a plain file. Nothing is
// reported; a name that cannot be looked at stays, and so does an output
// temporary whose run file (lx_XXXXX.tmp of the same token, looked for in
// the first of `directories`) a run holds locked; and so does every name
// (the file name alone) for which `keep` says so: the run's own sources,
// which a user may have named so.
using KeepName = std::function<bool(std::string_view name)>;
void sweep_dead_temporaries(const std::vector<std::string>& directories,
                            const KeepName& keep = nullptr);
// The same in a thread of its own, so that the run goes on at once: a
// folder of tens of thousands of files takes milliseconds to list. What it
// has not done when the process ends is left for a later run. At once
// under the test seam.
void sweep_dead_temporaries_soon(const std::vector<std::string>& directories,
                                 KeepName keep = nullptr);
// Creates the directory `path` (mode 0777 less the umask). True when it was
// made or is a directory already (not a link to one); false otherwise.
bool make_directory(std::string_view path);

// Makes an empty file in `directory` ("" is the current one) that has no
// name there: nothing of it is left when this process ends, however it
// ends. `name` gets the name under which open_file reaches it for as long as
// this process lives. False (last_os_error set) when it cannot be made.
bool make_unnamed_file(std::string_view directory, std::string& name);

// The time of day as the system clock gives it, in nanoseconds since the
// epoch: the clock the file systems on this machine stamp their times with.
std::int64_t clock_time();
// A seed that differs between two runs started in the same second.
std::uint64_t random_seed_source();

// The system's message text for an error number, or "Unknown error".
std::string os_error_text(int number);

// Opens /dev/null on each of the descriptors of standard input, output and
// error that is closed, so that no file lx opens takes their place (and
// receives the console text). False when that cannot be done.
bool fill_closed_standard_streams();

// Console. write_stdout writes at once. write_stdout_soon, for frequent
// progress text, writes at once too until batch_stdout was called (the
// program does at its start); from then on it may hold text back for a few
// hundredths of a second and write it with later text in one call. The
// bytes and their order stay the same: write_stdout, flush_stdout,
// signal_safe_write and the end of the process write what is held first.
// Every write is made in the calling thread: a thread of its own for the
// console paid nothing measurable, to a terminal or to a pipe.
void make_stdout_unbuffered();
bool stdout_is_terminal();  // asked once
// write_stdout tells whether standard output took all of `text`.
bool write_stdout(std::string_view text);
// The name under which a failure of standard output is reported.
inline constexpr std::string_view kStandardOutput = "standard output";
// Writes all of `text` to standard output, where write_stdout gives up
// quietly: false, with last_os_error set, when standard output takes not
// all of it (a full disk, /dev/full, a closed pipe). The fault seam counts
// it as a write of kStandardOutput.
[[nodiscard]] bool write_stdout_whole(std::string_view text);
// Writes what is held back and asks whether standard output took all that
// was written to it (a close reports what a write could not, on some file
// systems). False, with last_os_error set, when not.
[[nodiscard]] bool finish_stdout();
// Writes `text` to standard error, giving up quietly.
void write_stderr(std::string_view text);
void batch_stdout();
void write_stdout_soon(std::string_view text);
void flush_stdout();

// Physical memory of the machine in bytes (0 when unknown).
std::uint64_t physical_memory();
// Memory as malloc gives it, that the system backs with large pages where
// it can when the block is large (the program's operator new takes it,
// after use_large_pages at its start): the big tables of a large project
// then take fewer faults and lookups, and a fork fewer page-table entries
// to copy. Null when there is no memory; never for no bytes.
void use_large_pages();
void* allocate_memory(std::size_t bytes);
// Frees a block of allocate_memory; a large one may be kept for reuse
// (keep_freed_block).
void free_memory(void* block);

// Signals: SIGINT, SIGTERM and SIGHUP run `handler`, which must use only
// async-signal-safe calls (the signal_safe_* functions below). SIGXFSZ and
// SIGPIPE are ignored from then on: such writes fail instead.
void install_break_handler(void (*handler)());
// While alive, the break signals are held back, so that the handler never
// sees a half-updated list of files to delete.
class BreakGuard {
 public:
  BreakGuard();
  ~BreakGuard();
  BreakGuard(const BreakGuard&) = delete;
  BreakGuard& operator=(const BreakGuard&) = delete;

 private:
  alignas(16) unsigned char saved_[256];
};
// Holds the break signals back for the rest of the process.
void block_break_signals();
void signal_safe_write(const char* text);
void signal_safe_unlink(const char* path);
[[noreturn]] void exit_now(int code);
// Closes the descriptors of every file in the open-file table.
void close_all_files_in_signal_handler();

}  // namespace lx
