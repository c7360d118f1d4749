// What the files of the platform layer use of each other beyond files.h and
// system.h: descriptors handed between the worker processes and the files
// layer, the console of a worker, and native paths. For the platform
// layer's own files only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lx {

class File;

// The path with every "\\" turned into "/".
std::string native_path(std::string_view path);

// Enters the open system file `descriptor` in the table as a binary file
// named `name`, for reading and writing from its start, without opening
// anything. Closing the File closes the descriptor. Null (the descriptor
// left open) when the table is full or it cannot be asked about.
File* adopt_descriptor(int descriptor, std::string_view name);
// Writes `length` bytes of the open system file `descriptor`, from `offset`
// on, at the position of `destination`, copied within the system where it
// can. False on failure (a failed write).
bool append_descriptor_range(File* destination, int descriptor, std::int64_t offset,
                             std::int64_t length);
// The temporary name that open_output_file writes `name` under: the same in
// this process and in its worker copies, different in every other run.
std::string output_temporary_name(std::string_view name);

// A descriptor, for reading and writing, on an empty file in `directory`
// ("" is the current one) that has no name there (make_unnamed_file without
// a name to reach it by): worker copies forked later share it. -1 (errno
// set) when it cannot be made.
int unnamed_descriptor(std::string_view directory);

// The lock a run holds on each name it makes (lx_XXXXX.tmp, and the
// temporary names of its outputs) while the name is its own: a later run
// deletes such names only where it can take the lock (sweep_dead_temporaries
// in system.h), that is of runs that ended without deleting them.
// lock_new_name locks `fd`, just created exclusively at `path`; false when a
// sweep deleted the name before the lock was had (the caller draws another
// name). True without a lock where the file system keeps none: a sweep
// takes no such name either. keep_name_lock keeps `fd` (its own descriptor,
// or a duplicate) open, and so the lock, until release_name_lock(path)
// closes it or the process ends.
bool lock_new_name(const std::string& path, int fd);
// A duplicate of `fd` (which shares its lock) with the lock taken: -1
// (errno set) when no descriptor is left.
int locked_duplicate(int fd);
void keep_name_lock(const std::string& path, int fd);
void release_name_lock(const std::string& path);

// Runs run(argument) in a thread of its own that takes no signal and that
// nobody waits for (here, when no thread can be made).
void run_detached(void* (*run)(void*), void* argument);
// Waits for the sweep of killed runs' names (sweep_dead_temporaries_soon)
// to end: before a fork, whose copy would otherwise find the locks of the
// allocator held by a thread it does not have.
void finish_sweep();

// In a worker copy that fork made inside a BreakGuard, which never ends
// there: the copy's own guards hold the signals back again.
void forget_break_guards();

// While `sink` is set, the console writes append to it instead of reaching
// standard output (a worker process catches its text so). Null ends it.
void capture_stdout(std::string* sink);

}  // namespace lx
