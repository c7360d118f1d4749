// The calls where Linux offers more than POSIX, each with a plain POSIX
// stand-in: os_extras_linux.cpp on Linux, os_extras_posix.cpp on other
// systems and in a build with LX_POSIX_ONLY=ON (which builds and tests the
// stand-ins on Linux). For the platform layer's own files only. Each call
// says what its stand-in does; failures leave errno set, and nothing here
// reads or sets lx state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lx {

// A file without a name whose bytes the system keeps in memory, for bytes
// that live no longer than the process (the copy of a FIFO, a worker's
// spool). Stand-in: a file in the system's temporary folder, unlinked at
// once. -1 on failure.
int make_memory_file(const char* label);

// A file without a name in `folder`, for reading and writing, with
// `permissions`, that link_unnamed_file can name later. -1 where the system
// makes none there (errno EOPNOTSUPP, EISDIR or EINVAL then). Stand-in:
// always -1 with EOPNOTSUPP.
int open_unnamed_file(const std::string& folder, unsigned permissions);
// Gives the unnamed file on `fd` the name `path`. Stand-in: false
// (EOPNOTSUPP); it never has an unnamed file to name.
bool link_unnamed_file(int fd, const std::string& path);
// True where open_unnamed_file can make files (stand-in: false).
bool makes_unnamed_files();
// The path by which this process reaches its descriptor `fd`: /proc/self/fd/N
// (stand-in: /dev/fd/N).
std::string descriptor_path(int fd);

// Copies up to `length` bytes of `from`, from `from_offset` on, to `to` at
// `to_position`, within the system. The count copied, which may be short;
// 0 where nothing can be copied so (stand-in: always 0), and the caller
// copies the rest through memory.
std::int64_t copy_within_system(int to, std::int64_t to_position, int from,
                                std::int64_t from_offset, std::int64_t length);
// Swaps the files at the two paths, both of which must exist, in one step.
// False where the system or the file system cannot (stand-in: always false,
// errno ENOSYS), and the caller renames instead.
bool exchange_paths(const std::string& from, const std::string& to);
// Deletes everything but folders in the folder `path` (a link at `path`
// is not followed), then the folder; while a file comes into it meanwhile
// (a worker copy that is still being stopped), a few times more, a
// millisecond apart. Async-signal-safe, for the break handler: it lists
// the folder with getdents64. Stand-in: readdir, which no standard
// promises is safe in a handler, and the best a plain system offers.
void remove_folder_files(const char* path);
// A pipe whose two ends are closed on exec (pipe2; stand-in: pipe, then
// fcntl). False on failure.
bool make_pipe(int (&ends)[2]);
// Gives the memory of `length` bytes of a memory file from `offset` back to
// the system; the file keeps its length. Stand-in: nothing.
void release_file_range(int fd, std::int64_t offset, std::int64_t length);
// The same in a thread of its own, which then closes `fd`, so that the
// caller goes on at once: the system takes a while to give back the memory
// of a large file. Stand-in: at once, and the close.
void release_file_range_soon(int fd, std::int64_t offset, std::int64_t length);
// False where the file system that holds `path` keeps no status-change
// time of its own (FAT, exFAT, FUSE), or cannot be asked. Stand-in: true
// (POSIX names no file system types).
bool file_system_keeps_change_times(const std::string& path);
// Gives memory the process freed back to the system, the large blocks kept
// for reuse too. Stand-in: nothing.
void trim_heap();
// Makes malloc give every block of 2 MiB or more a mapping of its own, and
// asks the system to back the `bytes` from `start` of such a block with
// large pages where it can. Stand-ins: nothing.
void map_large_blocks_apart();
void prefer_large_pages(void* start, std::size_t bytes);
// A large block freed is kept for a later request it fits, up to a bound:
// the tables of one step of a large run are freed when the next step asks
// for tables of about their size, and memory the system backs already is
// not taken (and cleared) anew. keep_freed_block is false when the block is
// not kept (and is the caller's to free); take_kept_block gives null when
// none fits. Any thread may call them. Stand-ins: never kept.
bool keep_freed_block(void* block);
void* take_kept_block(std::size_t bytes);
// The processors this process may run on; 0 when unknown (stand-in: 0).
int processors_allowed();
// Makes the system end this process with SIGKILL when its parent ends.
// Stand-in: nothing.
void end_with_parent_process();

// An 8-byte value stored with a file under `name` (an extended attribute),
// where its file system keeps one. Stand-in: nothing is kept, and nothing
// is found.
void store_file_tag(int fd, const char* name, const unsigned char (&value)[8]);
bool load_file_tag(int fd, const char* name, unsigned char (&value)[8]);
// The same for a value of any length up to a few hundred bytes: the length
// loaded (at most `size`), or -1 when none is found. Stand-in: false and -1.
bool store_file_value(int fd, const char* name, const void* value, std::size_t size);
long load_file_value(int fd, const char* name, void* value, std::size_t size);

}  // namespace lx
