// The name index of a project: for every name, the sources whose object
// files hold it as a call, an identifier or a function definition, so that
// a query reads only those object files. It lies beside the object files
// (the first one's path with the extension ".lxi") while they are kept
// (dtu[-]), and is made again by the first query that finds it out of date:
// when the sources of the project, or the version of any object file,
// differ from what it recorded.
//
// Index file (integers little-endian, signed 32-bit unless said):
//
//   offset  length  content
//   0       16      "lx name index 4\n"
//   16      4       file length
//   20      4       S, the number of sources
//   24      4       N, the number of names
//   28      4       offset of the name directory
//   32      4       offset of the first name record
//   36      4       the checks the object files passed (checked_rules),
//                   0 when the versions below are not those of checked files
//   40      8       the check (u64): ContentHash (platform/content_hash.h) of bytes
//                   48 to the end, seeded with its hash of bytes 0 to 39
//   48      ...     S source records: source path NUL, object path NUL,
//                   the source's version, then the object file's version,
//                   each five i64: length, modification time in ns,
//                   status-change time in ns, device, inode
//   ...     ...     N name records, in name order: the name NUL, the count
//                   C, then C postings: source number (i32), kinds (u8)
//   dir     N x 4   the offsets of the name records, in name order
//
// Kinds: 1 a call, 2 an identifier, 4 a function definition.
//
// The version of an object file is the one it had when this run checked or
// made it, so that a later run need not read again a file still of that
// version (read_checked_objects). The version of a source is the one it had
// before its object file was checked, so that a later query whose sources
// and object files all still have the versions recorded need not check them
// at all (open_unchanged). A version unknown to the run that wrote the
// index has a status-change time of -1, which no file has.
//
// A reader trusts no byte of the file unless its length and check agree: a
// damaged, cut or foreign file (one byte changed anywhere) counts as out of
// date, is made anew, and never answers. The check reads the whole file
// once, a piece at a time, and hashes it at memory speed: on an index of
// 15 MB a few milliseconds. The index reports only
// the errors of reading the object files (module conv, as Program does); a
// file that cannot be written leaves the query to read every object file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "project/generation.h"
#include "query/program.h"

namespace lx {

enum NameKinds : std::uint8_t { kInCalls = 1, kInIdentifiers = 2, kDefinedHere = 4 };

struct Posting {
  std::int32_t source = 0;
  std::uint8_t kinds = 0;
};

class File;

class NameIndex {
 public:
  NameIndex() = default;
  ~NameIndex();
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;

  // Opens the index at `path` for the sources of `program` (loaded with
  // load_sources), making it first when it is missing or out of date.
  // False after reporting when an object file cannot be read; `usable`
  // tells whether the index can answer (false when it cannot be written).
  // `checked` holds the versions of the object files this run checked or
  // made (null when none were checked).
  // `sources` holds the version of each source before its object file was
  // checked (null when unknown); an index that is current but recorded
  // other versions is written again with these.
  [[nodiscard]] bool open(const Program& program, const std::string& path, bool& usable,
                          const CheckedObjects* checked = nullptr,
                          const std::vector<FileVersion>* sources = nullptr);
  // Opens the index at `path` only when it was made under the checks of this
  // run for exactly these sources, object files and versions (one entry per
  // project record): then no object file needs a check. Reports nothing.
  [[nodiscard]] bool open_unchanged(const std::string& path,
                                    const std::vector<std::string_view>& source_paths,
                                    const std::vector<std::string_view>& object_paths,
                                    const std::vector<FileVersion>& sources,
                                    const std::vector<FileVersion>& objects);
  // The sources that hold `name`, in source order. False on a damaged file.
  [[nodiscard]] bool lookup(std::string_view name, std::vector<Posting>& postings) const;
  const std::string& path() const { return path_; }

 private:
  bool read_header(const CheckedObjects* checked, std::int32_t sources);
  bool read_table(std::string& table);
  // Whether the index describes the object files as they are; `kept` tells
  // for each source whether its postings still hold.
  bool current(const Program& program, const CheckedObjects* checked, std::string& table,
               std::vector<bool>& kept);
  std::string read_records();
  void refresh_versions(const std::string& table, const std::string& fresh);
  std::string path_;
  File* file_ = nullptr;
  std::int32_t names_ = 0;
  std::int32_t directory_ = 0;
  std::int32_t first_record_ = 0;
  std::int64_t length_ = 0;
};

// Where the index of a project with this first object file lies.
std::string index_path_of(std::string_view first_object);

// Makes the index of `program`'s sources into `path`, with the versions of
// `checked` (as NameIndex::open). False after reporting when an object file
// cannot be read; `written` tells whether the file was written whole.
[[nodiscard]] bool build_name_index(const Program& program, const std::string& path, bool& written,
                                    const CheckedObjects* checked = nullptr,
                                    const std::vector<FileVersion>* sources = nullptr);

// As build_name_index, taking the postings of the sources marked in `kept`
// from `old_records` (the name records of an index of the same sources)
// instead of their object files.
[[nodiscard]] bool build_index(const Program& program, const std::string& path, bool& written,
                               const CheckedObjects* checked,
                               const std::vector<FileVersion>* sources,
                               std::string_view old_records, std::vector<bool> kept);

// Fills `checked.earlier` from the index at `path` when that one was made
// under the checks of this run; leaves it empty when the index is missing,
// damaged or made under other checks. Reports nothing.
void read_checked_objects(const std::string& path, CheckedObjects& checked);

}  // namespace lx
