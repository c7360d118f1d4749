// Inside the files layer: what its portable core (file_buffers.cpp, the
// open-file table, the buffers and the held work files; output_files.cpp,
// the outputs written under a temporary name; output_folders.cpp, the
// folders of outputs and the commits held) shares between its files.
// For the files layer's own files only; the rest of lx sees files.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content_hash.h"
#include "platform/descriptors.h"
#include "platform/fault_injection.h"
#include "platform/files.h"

namespace lx {

inline constexpr std::size_t kBufferSize = 1 << 16;

// What the open files on one regular file share.
struct Inode {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  std::int64_t base = 0;      // of a stored output (several share a file)
  std::int64_t length = 0;    // as lx last left it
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

class File {
 public:
  int descriptor = -1;
  bool text = false;  // text mode: CR LF reads as LF
  bool readable = false;
  bool writable = false;
  bool appends = false;  // every write goes to the end
  bool write_failed = false;
  std::int64_t position = 0;
  std::int64_t modified = 0;  // the modification time when it was opened
  FileVersion opened;         // the version the open found (length -1: none)
  // While hash_reads is on: the hash of the bytes read in order from the
  // start, up to `hashed`; `hashed_whole` once a read found the end there.
  std::unique_ptr<ContentHash> hash;
  std::int64_t hashed = 0;
  bool hashed_whole = false;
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
  // The modification time it gets when it is committed (-1: its own).
  std::int64_t commit_modified = -1;
  // The identity of the file it was made from, stored with it when it is
  // committed (an object file's source: device, inode, status-change time).
  bool has_origin = false;
  std::int64_t origin[3] = {0, 0, 0};
  // An output of the run store (run_store.cpp): written into `held`, and
  // kept in the store at the commit instead of being renamed into place.
  bool stored = false;
  bool stands_on_disk = false;  // a file stood at its name when it was opened
  // A stored output opened again: the bytes [base, base + limit) of the
  // store's file, read only. limit is -1 for every other file.
  std::int64_t base = 0;
  std::int64_t limit = -1;
};

// A mode of fopen ("r+b", "w+b", "wb", "wt", "rt", "r", "w", "ab", ...):
// "t" is the default on POSIX, and only reading tells text from binary.
struct Mode {
  bool valid = false;  // false for a mode lx does not use
  bool text = false;
  OpenAccess access;
};
Mode parse_mode(const char* mode);

// last_os_error = errno.
void capture_errno();
// The test seam: true when this call on `file` is to fail (errno is set).
bool injected(FaultKind kind, const File* file);

// open_file without the test seam.
File* open_named(std::string_view name, const char* mode);
// Makes `file` a file on `fd`, described by `info`.
void attach_descriptor(File* file, int fd, const SystemFileInfo& info, bool truncated);
// True while the open-file table has a free entry. Else false, with
// last_os_error EMFILE: the table is this process's limit of open files,
// and an open it refuses fails as one the system refuses for its limit.
bool table_has_room();
// Enters `file` under `name` in a free entry of the table (there must be one).
File* enter_file(File* file, std::string_view name);
// Writes the buffered bytes; false (errno set, the bytes lost) on failure.
bool flush_dirty(File* file);
// Makes known that bytes of `file` up to `end` were written other than
// through it (through a mapping): the bytes it read are dropped, and the
// other files open on the same file read anew.
void note_written_elsewhere(File* file, std::int64_t end);

// What the opening of an output found (output_files.cpp): its mode, its
// native path, whether it is written where it stands (a FIFO, a device)
// and the permissions of the file it replaces.
struct OutputCheck {
  Mode mode;
  std::string path;
  bool in_place = false;
  unsigned permissions = 0;
};
// The test seam, the mode and what stands at the name, as every opening of
// an output asks them; false (last_os_error set) when the output is refused.
bool check_output(std::string_view name, const char* mode, OutputCheck& check);
// Opens an output that check_output let pass, to be written on disk.
File* open_output_on_disk(std::string_view name, OutputCheck& check);

// Deletes the temporary file of an output closed before its commit
// (output_files.cpp).
void discard_output(File* file);
// The temporary names of the outputs not yet in place (output_files.cpp),
// which the clean-up and the break handler delete: a folder's (native)
// with a trailing "/".
void note_unfinished(std::string temporary);
void forget_unfinished(const std::string& temporary);
// Renames a complete output file from `temporary` into place (errno set
// when it fails).
bool rename_into_place(const std::string& temporary, const std::string& destination);
// While output commits are held (output_folders.cpp), commit_output_file
// hands each complete output, named `temporary` and noted unfinished, to
// the list of those put in place together.
bool output_commits_held();
void hold_output_file(std::string temporary, std::string destination);

// The run store (run_store.cpp). Opens the stored output `path` (native)
// for reading under `name`, in `mode`: null, with `found` false, when the
// store holds no such output or the open asks to write it anew (the name
// then leaves the store); null with `found` true when the open failed
// (last_os_error set, or the table full).
File* open_stored(const std::string& path, std::string_view name, const Mode& mode, bool& found);
// Keeps a stored output's bytes in the store and closes it; false (last_os_error
// set) when a write or the close failed.
bool commit_stored(File* file);
// Forgets the stored output `path` (native); true when there was one, with
// `on_disk` telling whether a file stood at its name when it was opened.
bool forget_stored(const std::string& path, bool& on_disk);
// Where the bytes of the stored output `path` (native) stand: [base, base +
// length) of the store's own descriptor, which any thread may read with
// positional reads while the store is open. False when the store holds no
// such output or gave its memory back.
bool stored_range(const std::string& path, int& descriptor, std::int64_t& base,
                  std::int64_t& length);
// True when the store holds the output `path` (native).
bool is_stored(const std::string& path);

// The version (file_version) of the plain file at `path` (native), as
// open_file finds it, asking what it asks. False (nothing reported) for
// anything else or when it does not open: open_file is left to find why.
// Any thread may call it (files_posix.cpp).
bool plain_file_facts(const std::string& path, FileVersion& version);

}  // namespace lx
