// The files layer: every file lx opens goes through here.
//
// On top of buffered files it keeps an open-file table of 16 entries that
// remembers the name of each open file (for error reports, and so that the
// end of a run can close everything), it captures the system error number of
// every failed operation into `last_os_error`, and it gives uniform results:
// true for success, false for failure, or a count.
//
// None of these operations reports an error: the caller decides which error
// code a failure means. A `File*` is owned by the table; release it with
// `close_file` (or `ScopedFile`) or `close_all_files`.
//
// Paths: both "/" and "\\" separate directories; every "\\" is turned into
// "/" before a system call. Text modes ("rt", "r") read CR LF as one LF; text
// writing writes LF. A directory is refused by `open_file` (EISDIR), and so
// is a FIFO or a socket opened for reading and writing (ESPIPE); opening a
// file for writing never waits (a FIFO without a reader fails with ENXIO).
// A FIFO opened for reading is read to its end at its first opening (which
// waits for a writer, as any reader does); that opening and every later
// one read a copy of its bytes in memory, with the FIFO's own time.
//
// Built as a portable core (file_buffers.cpp: the table, the buffers, the
// held work files; output_files.cpp: the outputs; output_folders.cpp: the
// folders of outputs and the commits held; files.cpp: writers built
// on the primitives) over a thin layer of descriptor calls, one file per
// system (descriptors.h, files_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lx {

inline constexpr int kOpenFileSlots = 16;

// System error number of the most recent failed file or memory operation.
// A successful operation leaves it unchanged.
extern int last_os_error;

class File;

// The packed date and time of a file: three 16-bit words of bit fields.
struct FileStamp {
  std::uint16_t word[3] = {0, 0, 0};

  int hundredths() const { return word[0] & 0x7f; }
  int seconds() const { return (word[0] >> 7) & 0x3f; }  // two-second count
  int minute() const { return word[1] & 0x3f; }
  int hour() const { return (word[1] >> 6) & 0x1f; }
  int day() const { return (word[1] >> 11) & 0x1f; }
  int month() const { return word[2] & 0x0f; }
  int year() const { return (word[2] >> 4) & 0x0fff; }  // years since 1980

  static FileStamp from_fields(int year_since_1980, int month, int day, int hour, int minute,
                               int two_seconds);
};

// Keeps the contents of the work file `name` (made beforehand, or made by
// the first open that creates it) in memory instead of on disk. The file
// stays on disk, empty, where it stands for them: opening, deleting and
// every other operation behave as for a file on disk, except that nothing
// reads or writes it. While a HeldFileBudget is set, the held bytes are
// taken from it; the first write that finds no room writes the bytes out
// to the file, which then goes on as an ordinary one.
void hold_in_memory(std::string_view name);
// What work files held in memory may take: the files layer asks before the
// bytes it holds grow, and gives them back when it lets them go. The owner
// of the memory budget provides one; without one, held files take what
// they need.
class HeldFileBudget {
 public:
  [[nodiscard]] virtual bool take(std::int64_t bytes) = 0;
  virtual void give_back(std::int64_t bytes) = 0;

 protected:
  ~HeldFileBudget() = default;
};
// Sets the budget of held work files (null: none). It must outlive its use.
void set_held_file_budget(HeldFileBudget* budget);
// Writes every held work file out to its file on disk, after which each goes
// on as an ordinary file. True when all of them were written.
bool write_out_held_files();
// Marks all entries free without closing anything (start of a run).
void clear_open_files();
// Opens `name` with a buffered-file mode ("r+b", "w+b", "wb", "wt", "rt",
// "r", "w"). Null on failure, and when all 16 entries are in use (the file
// is closed again and `last_os_error` is left unchanged).
File* open_file(std::string_view name, const char* mode);
// Opens a work file for reading and writing from its start, as "w+b" does,
// but keeps the bytes a previous use left behind instead of cutting the file
// to nothing first: rewriting a file in place is much cheaper for the
// system than emptying and refilling it. The writer cuts the file to the
// length it wrote (truncate_file) before anything reads it.
File* open_work_file(std::string_view name);
// Output files (maps, object files): `name` is written as an unnamed file
// in its own folder (where the system makes them; else under its temporary
// name, created exclusively), with the permissions `name` has (or a new
// file would get), and entered in the table under `name`. The unnamed file
// gets the temporary name lx_XXXXX.<its file name>.tmp only at the commit,
// just before the rename, so a run killed outright leaves no name. commit_output_file closes it and
// renames it into place when everything was written; closing it any other way (close_file,
// close_all_files, the end of a ScopedFile) deletes it and leaves `name` as
// it was. So a run that fails keeps the file it was to replace, and a
// symbolic link at `name` is replaced, not written through. Refused: a
// directory (EISDIR), and a file that `name` holds and that cannot be
// written (as opening it would be). A FIFO or a device at `name` is written
// as it stands. `mode` is a mode that creates ("wt", "wb", "w+b").
File* open_output_file(std::string_view name, const char* mode);
// The temporary names of outputs (lx_XXXXX.<name>.tmp) take the token of
// `run_file`, the name lx_XXXXX.tmp that the run holds locked while it
// lives (its project file): a sweep of another run then keeps every
// output temporary of this run, also one that a worker copy finished and
// no longer holds. Names of another form are ignored.
void name_outputs_after(std::string_view run_file);
// False (last_os_error set) when a write, the close or the rename failed;
// the temporary file is deleted then.
bool commit_output_file(File* file);
// Marks an output file so that commit_output_file gives it the modification
// time `modified` (nanoseconds since the epoch) once all its bytes are
// written: a time before the one its writing would give it, for an output
// that stands for what an input held at that moment. Nothing where the
// file system refuses it, or for an output of the run store.
void date_output_file(File* file, std::int64_t modified);
// Marks an output file so that commit_output_file stores with it (as an
// extended attribute) the hash of its bytes: a reader can then tell the
// bytes lx wrote from bytes changed since. Where the file system keeps no
// such attribute the file carries no tag.
void tag_output_file(File* file);
struct FileVersion;
// Marks an output file so that commit_output_file stores with it (as an
// extended attribute) the identity of the file it was made from: device,
// inode and status-change time of `origin`. A copy of it (cp -a, rsync)
// made for another file then never passes for one made from this file.
void note_output_origin(File* file, const FileVersion& origin);
// The identity stored with the open file (device, inode and changed of
// `origin`; the rest untouched), when it has one: false where the file
// system keeps none, and for a file committed without it.
[[nodiscard]] bool read_output_origin(File* file, FileVersion& origin);
// The tag stored with the open file, when it has one.
[[nodiscard]] bool read_file_tag(File* file, std::uint64_t& tag);
// The hash of a tag.
std::uint64_t hash_bytes(std::string_view bytes);
// The run store: outputs that live no longer than the run (the object
// files of a project while dtu is on) kept in memory that the worker
// copies share, instead of on disk, where making and deleting tens of
// thousands of files costs more than the rest of a run. open_run_store
// makes an empty store for at most `outputs` outputs of `bytes` bytes in
// all (ending the one before); worker copies started later write into it
// too. While it is open, open_run_output writes an output into it (it gets
// there at commit_output_file and never has a name on disk), every open of
// a stored name reads it from there (writing is refused), and delete_file
// forgets it. An output that finds no room in memory goes to the disk: into
// a file without a name in the folder of `first_output` (made when the
// store opens, shared with the worker copies like the rest), so that a run
// killed outright leaves none of them; one of another folder, or where no
// such file can be made, as open_output_file writes it. False when the
// system gives no store.
bool open_run_store(std::size_t outputs, std::int64_t bytes, std::string_view first_output);
void close_run_store();
// Gives the memory of every stored output back once nothing will read them
// again: their names stay known, so that deleting them works as before,
// but opening one fails (ENOENT).
void release_run_store();
File* open_run_output(std::string_view name, const char* mode);
// For the outputs that worker copies write (output folders with `folders`):
// while watched, their temporary names are deleted by
// delete_unfinished_outputs. Dropping the watch deletes them too when
// `stopped` (a copy may have been stopped half-way), and only forgets them
// otherwise (each was renamed into place).
void watch_unfinished_outputs(const std::vector<std::string_view>& names, bool folders = false);
void drop_unfinished_outputs(const std::vector<std::string_view>& names, bool stopped,
                             bool folders = false);
// Deletes the temporary file of every output not yet renamed into place,
// and every output folder not yet in place with what it holds.
// Async-signal-safe (for the break handler).
void delete_unfinished_outputs();

// Output folders (the linked pages): written as a new folder beside their
// own, lx_XXXXX.<name>.tmp, and put in place of it whole once complete, so
// a run that fails keeps the folder before as it was, and no file is ever
// opened through a name that stood before the run (a link planted at a
// page's name is deleted with the old folder, what it points at left
// alone). `ours` tells the files lx writes into such a folder by their
// names: a folder at `name` that holds anything else (another file, a
// folder) is the user's, and is refused (ENOTEMPTY), as is anything at
// `name` but a folder (ENOTDIR; a link there too).
using OwnFiles = bool (*)(std::string_view file_name);
// The refusal alone, for a run that asks before it writes anything. False
// with last_os_error set.
[[nodiscard]] bool check_output_folder(std::string_view name, OwnFiles ours);
// Makes the new folder of `name` (refused as above; EEXIST when its
// temporary name stands), with the permissions of the folder it is to
// replace; the clean-up and the break handler delete it and all it holds
// until it is in place.
[[nodiscard]] bool open_output_folder(std::string_view name, OwnFiles ours);
// Creates the file `name` (FOLDER/FILE, FOLDER opened by open_output_folder)
// in the new folder, exclusively, so that it is never opened through a
// link, and enters it in the table under `name`; `mode` is "wb" or "wt". A
// file that stands at that name in the new folder (what a worker copy wrote
// of a job that failed) is deleted first. Test seam: open.
File* create_in_output_folder(std::string_view name, const char* mode);
// Puts the new folder in place of `name` in one step: it is exchanged with
// the folder there (os_extras.h: the POSIX stand-in moves that one aside
// first), or renamed where none stands; the files of the old folder are
// then deleted (a link, not what it points at), and the old folder. When
// what stood there is refused as above, it is put back. False (last_os_error
// set) when the folder could not be put in place; the new one is deleted.
[[nodiscard]] bool commit_output_folder(std::string_view name, OwnFiles ours);
// Deletes the new folder of `name` and what it holds (a run that failed).
void discard_output_folder(std::string_view name);

// Outputs put in place together (the outputs of a map run). From
// hold_output_commits on (in this process, and in the worker copies forked
// meanwhile), commit_output_file and commit_output_folder do all but the
// last step: the complete output waits under its temporary name (which the
// clean-up and the break handler delete like that of any output not yet in
// place) until place_held_outputs puts every one in place, in the order of
// the commits, with the break signals held back; or drop_held_outputs
// deletes them all. Either ends the hold.
void hold_output_commits();
// An output that a worker copy committed while the commits were held, and
// that waits under its temporary name (watched, watch_unfinished_outputs):
// it is put in place, or deleted, with this process's own from now on.
// `ours` is null for a file, the OwnFiles of a folder.
void adopt_held_output(std::string_view name, OwnFiles ours);
// False (last_os_error set, `failed` naming the output) when an output
// could not be put in place: it and those after it are deleted, those
// before stay in place.
[[nodiscard]] bool place_held_outputs(std::string& failed);
void drop_held_outputs();
// Frees the table entry, then closes. False when the close (or the flush of
// data written earlier) fails: a write that never reached the disk.
bool close_file(File* file);
// Closes every file in the table, entry 15 down to 0. 0, or -1 when any failed.
// A holder of such a file may still pass it to close_file, which then only
// releases it; any other use of it is an error.
int close_all_files();
// The name the file was opened under, or null when it is not in the table.
const char* file_name_of(const File* file);

[[gnu::format(printf, 2, 3)]] bool write_text(File* file, const char* format, ...);
bool write_bytes(File* file, std::string_view bytes);
std::size_t write_items(const void* buffer, std::size_t size, std::size_t count, File* file);
std::size_t read_items(void* buffer, std::size_t size, std::size_t count, File* file);
// Reads one line of at most n - 1 characters, its line end kept, into
// `line` (NUL bytes are ordinary characters). False at the end of the file
// (last_os_error becomes 0) or on failure.
bool read_line(std::string& line, std::size_t n, File* file);
// Reads bytes until a NUL has been stored or n - 1 bytes were read.
bool read_string(std::string& text, std::size_t n, File* file);
bool delete_file(std::string_view name);
std::int64_t tell_file(File* file);
bool seek_file(File* file, std::int64_t offset, int origin);  // 0 start, 1 current, 2 end
bool rewind_file(File* file);
std::int64_t file_length(File* file);  // -1 on failure; the position is restored
bool write_byte(File* file, unsigned char byte);
// Hands buffered data to the system, so that other readers see it.
bool flush_file(File* file);
// True once a write to the file (write_text, write_items and the writers
// built on them) has failed: for callers whose own steps report nothing.
bool write_failed(const File* file);
// Flushes, then cuts or extends the file to `length` bytes. The position
// is undefined afterwards: seek before the next read or write.
bool truncate_file(File* file, std::int64_t length);
int write_repeated(File* file, int n, char byte);
// write_repeated, then a line end; n + 2 when everything was written.
int write_rule_line(File* file, int n, char byte);
bool write_repeated_long(File* file, std::int64_t n, char byte);
// Writes `text` with tabs expanded to stops every `tab_width` columns.
bool write_expanded(File* file, std::string_view text, int tab_width);
// The same, appended to `out` (for writers that gather a line first).
void append_expanded(std::string& out, std::string_view text, int tab_width);
// Linear search of `count` records of `size` bytes from the start of the
// file for one whose leading NUL-terminated text equals `key`. `index` is
// the 1-based number of the match, or 0. The file position is restored.
bool find_named_record(File* file, std::string_view key, std::size_t size, std::int32_t count,
                       std::int32_t& index);
bool copy_bytes(File* destination, File* source, std::int64_t n);
bool copy_range(File* destination, File* source, std::int64_t offset, std::int64_t n);
// Opens `name` through `open_file` and reads its modification time in local
// time, its length into `length` and its version (as file_version, for a
// file on disk) into `version` when given. False (and an all-zero
// stamp) when it cannot be opened.
struct FileVersion;
bool file_stamp(std::string_view name, FileStamp& stamp, std::int64_t* length = nullptr,
                FileVersion* version = nullptr);

bool file_exists(std::string_view name);
// The length and the modification time (nanoseconds since the epoch) of a
// file, without opening it: what tells one version of a file from the next.
// False, with last_os_error set, when it cannot be asked.
bool file_version(std::string_view name, std::int64_t& length, std::int64_t& modified);
// A file's length with its modification and status-change times
// (nanoseconds since the epoch), and the device and inode that hold it.
// Writing the file changes the status-change time too, and that one cannot
// be set back: a file whose values are those seen before holds what it held
// then, and a file put in its place (a copy, a rename) has another inode or
// status-change time.
struct FileVersion {
  std::int64_t length = -1;
  std::int64_t modified = -1;
  std::int64_t changed = -1;
  std::int64_t device = -1;
  std::int64_t inode = -1;
  bool operator==(const FileVersion&) const = default;
};
// As above, for all of them. False, with last_os_error set, when it cannot
// be asked.
bool file_version(std::string_view name, FileVersion& version);
// What file_stamp gives one file, with its version (file_version) as the
// open found it; a held work file has none (length -1).
struct StampAnswer {
  bool stamped = false;
  FileStamp stamp;
  std::int64_t length = 0;
  FileVersion version;
  int os_error = 0;  // last_os_error when not stamped
};
// As file_stamp for each of `names` in order, up to and with the first that
// has no stamp: on a large project the system calls of the stamps are most
// of the time before any work, so the plain files on disk are asked in up
// to `threads` threads at once (not under the test seam, which counts each
// call); the others one after another here, by file_stamp.
std::vector<StampAnswer> file_stamps(std::span<const std::string_view> names, int threads);
// From now on the bytes read from `file`, from its start on and in order,
// are hashed (ContentHash), at no cost of a system call: for a reader that
// reads the whole file anyway. Call it before the first read.
void hash_reads(File* file);
// The hash of all of the file's bytes, when its reads went from its start
// to its end in order since hash_reads; false otherwise.
[[nodiscard]] bool read_hash(const File* file, std::uint64_t& hash);
// Reads the file at `name` whole and gives the hash of its bytes (as
// read_hash), and the version the open found. False, with last_os_error
// set, when it cannot be read.
[[nodiscard]] bool hash_file(std::string_view name, std::uint64_t& hash, FileVersion& version);
// False where the file system that holds `path` keeps no status-change time
// of its own (FAT, exFAT, and what comes through FUSE, which may only copy
// the modification time there): a file's times then cannot tell that its
// bytes were changed and its modification time set back. Also false when
// the system cannot be asked.
bool keeps_change_times(std::string_view path);
// A note of up to 256 bytes kept with the plain file at `name` under
// `label` (an extended attribute), read together with the file's version
// as the same open finds it. False when the file is missing or not a plain
// file, or holds no such note (where the file system keeps none, always).
bool read_file_note(std::string_view name, const char* label, std::string& note,
                    FileVersion& version);
// Stores the note that `make` makes of the file's version (which the note
// itself does not change, but for the status-change time). False when it
// cannot be stored.
bool write_file_note(std::string_view name, const char* label,
                     const std::function<std::string(const FileVersion& version)>& make);
// The stamp that file_stamp gives a file of this modification time
// (nanoseconds since the epoch).
FileStamp stamp_of_time(std::int64_t modified);

// The bytes of a file read whole, to be read again and again from memory:
// a copy of what the file held when it was read, for a pass that reads
// many files several times.
class FileImage;
// Reads the first `length` bytes of the open `file` (all of it when
// `length` is negative or beyond its end). Null, with last_os_error set,
// when they cannot be read. The position is undefined afterwards.
std::shared_ptr<FileImage> read_file_image(File* file, std::int64_t length = -1);
// For a pass that reads a part of each of many outputs of the run store:
// for each name the store holds, in turn, `wanted(k, length)` tells which
// bytes [from, to) of it to read (from negative: none). They are read side
// by side, in up to `threads` threads, into parts[k]; the answer tells
// which were read whole (the others are empty, with nothing reported).
// None under the test seam.
struct StoredPart {
  std::int64_t from = -1;
  std::int64_t to = -1;
};
std::vector<bool> read_stored_parts(
    std::span<const std::string_view> names,
    const std::function<StoredPart(std::size_t k, std::int64_t length)>& wanted,
    std::vector<std::vector<char>>& parts, int threads);
// For a pass that reads many outputs of the run store: the images of
// `names`, read side by side in up to `threads` threads. For each name the
// store holds, in turn, `wanted(k, length)` tells how many of its first
// bytes to read, or none (negative). Null for a name that is not stored,
// not wanted or whose bytes cannot be read, with nothing reported: opening
// and reading it as any file tells why. All null under the test seam.
std::vector<std::shared_ptr<FileImage>> read_stored_images(
    std::span<const std::string_view> names,
    const std::function<std::int64_t(std::size_t k, std::int64_t length)>& wanted, int threads);
std::int64_t file_image_size(const FileImage& image);
// Its bytes, for readers in any thread.
std::span<const char> file_image_bytes(const FileImage& image);
// Opens the image for reading as a file named `name` in the open-file
// table (null when the table is full): every read operation works on it,
// writes fail with EBADF.
File* open_file_image(const std::shared_ptr<FileImage>& image, std::string_view name);

// Owns an open file; closes it on destruction (the result is then lost:
// call `close()` where a failed close matters).
class ScopedFile {
 public:
  ScopedFile() = default;
  explicit ScopedFile(File* file) : file_(file) {}
  ScopedFile(std::string_view name, const char* mode) : file_(open_file(name, mode)) {}
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  ScopedFile(ScopedFile&& other) noexcept : file_(other.release()) {}
  ScopedFile& operator=(ScopedFile&& other) noexcept;
  ~ScopedFile();

  File* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  File* release();
  [[nodiscard]] bool close();

 private:
  File* file_ = nullptr;
};

}  // namespace lx
