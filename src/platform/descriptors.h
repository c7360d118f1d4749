// The thin layer of system calls under the files layer: opening system
// files and what is done with their descriptors. For the files layer's own
// files only; nothing here knows the open-file table, the buffers or the
// held work files, and nothing here reads or sets lx state.
//
// Each call returns false, or -1, with errno set on failure; a call that a
// signal interrupted is made again. `path` is a native path ("/" only).
// One implementation per system (files_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lx {

struct FileStamp;

// What the files layer keeps of an open system file.
struct SystemFileInfo {
  std::uint64_t device = 0;
  std::uint64_t number = 0;  // the file's number on its device
  std::int64_t size = 0;
  std::int64_t modified = 0;     // seconds since the epoch
  std::int64_t modified_ns = 0;  // the same and the status-change time, in
  std::int64_t changed_ns = 0;   // nanoseconds since the epoch
  bool regular = false;          // a plain file, read and written by position
};

// What an open asks for (the modes of fopen, as the files layer reads them).
struct OpenAccess {
  bool read = false;
  bool write = false;
  bool create = false;
  bool truncate = false;
  bool append = false;
};

// Opens `path` as fopen would, but never waits: a FIFO opened for writing
// without a reader fails with ENXIO, a FIFO or a socket opened for reading
// and writing is refused (ESPIPE), and so is a directory (EISDIR). A FIFO
// opened only for reading is read to its end at its first opening (which
// waits for a writer); that opening and every later one get a descriptor on
// a copy of its bytes in memory, described with the FIFO's own time.
int open_system_file(const std::string& path, const OpenAccess& access, SystemFileInfo& info);
bool describe_descriptor(int fd, SystemFileInfo& info);
// Sets the modification time of the file on `fd` (nanoseconds since the
// epoch), leaving its access time. False (errno set) on failure.
bool set_descriptor_modified(int fd, std::int64_t modified);
// Reads up to `n` bytes at `offset` (in sequence when not `seekable`): the
// count, 0 at the end, -1 on failure.
std::int64_t read_descriptor(int fd, bool seekable, char* into, std::size_t n, std::int64_t offset);
// Writes all `n` bytes at `offset` (in sequence when not `seekable`); a
// write that takes nothing fails with ENOSPC.
bool write_descriptor(int fd, bool seekable, const char* bytes, std::size_t n, std::int64_t offset);
bool truncate_descriptor(int fd, std::int64_t length);
// Moves the descriptor's own offset (origin 0 start, 1 current, 2 end): the
// new offset, or -1 (also for what cannot seek, such as a pipe).
std::int64_t seek_descriptor(int fd, std::int64_t offset, int origin);
std::int64_t descriptor_size(int fd);
// A second descriptor on the same open file (closed on exec).
int duplicate_descriptor(int fd);
// Both async-signal-safe.
bool close_descriptor(int fd);
bool unlink_path(const char* path);
bool rename_path(const std::string& from, const std::string& to);

bool path_exists(const std::string& path);
// The modification time of `path` in seconds since the epoch.
bool path_modified(const std::string& path, std::int64_t& seconds);
// `seconds` in local time; false when the time cannot be represented.
bool local_file_stamp(std::int64_t seconds, FileStamp& stamp);

// What an output at `path` may not replace: a directory (EISDIR), a file
// the user cannot write (the error of opening it for writing). `in_place`
// is set for what is not a file to keep (a FIFO, a device), which is written
// as it stands; `permissions` gets those of the file there (0 when none).
bool check_output_destination(const std::string& path, bool& in_place, unsigned& permissions);
// `bytes` of zeroed memory that the worker copies forked later share with
// this process; null (errno set) when there is none.
void* map_shared_memory(std::size_t bytes);
void unmap_shared_memory(void* memory, std::size_t bytes);
// Creates `path` exclusively for reading and writing.
int create_exclusive(const std::string& path);

// Folders of outputs (output_folders.cpp). What stands at `path`, a link
// there not followed: kNothing, a folder, a plain file or a link, anything
// else; false when it cannot be asked. `permissions` gets its permission
// bits.
enum class PathKind { kNothing, kFolder, kFileOrLink, kOther };
bool path_kind(const std::string& path, PathKind& kind, unsigned& permissions);
// The entries of the folder `path` but "." and "..", each with whether it
// is a plain file or a link; a link at `path` itself is not followed
// (ELOOP or ENOTDIR).
struct FolderEntry {
  std::string name;
  bool file_or_link = false;
};
bool list_folder(const std::string& path, std::vector<FolderEntry>& entries);
// Deletes each of `names` (never a folder) of the folder `path`, a link at
// `path` not followed; then the folder itself, which fails (ENOTEMPTY)
// while anything else is in it.
bool remove_folder_of(const std::string& path, const std::vector<std::string>& names);
// Makes the folder `path`, which must not exist (EEXIST).
bool make_folder(const std::string& path);
bool set_path_permissions(const std::string& path, unsigned permissions);
// Gives the file on `fd` `permissions`. True also where its file system
// keeps no permissions and refuses the change (ENOSYS, EOPNOTSUPP, EPERM:
// FAT, some FUSE file systems): the file then has those that file system
// gives every file, as the file it replaces had.
bool set_permissions(int fd, unsigned permissions);

}  // namespace lx
