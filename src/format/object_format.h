// The object file (".lxo") and the map-data file, and their readers.
//
// Object file, in file order (integers little-endian, signed 32-bit):
//
//   offset  length                 content
//   0       39                     "Loxter ver. 0.99c for DOS. Objectfile.\n"
//   39      1                      0x1A
//   40      path length + 1        the source path, NUL-terminated
//   T0 - 12 12                     SourceRecord: the source the file was made from
//   T0      36                     TotalsRecord
//   T1      functions x 104        FunctionRecords, sorted over all 104 bytes
//   T2      up to T3               call section: entries sorted by name
//   T3      up to T4               identifier section: entries sorted by name
//   T4      lines x 4              LineRecords; line n at T4 + (n - 1) x 4
//   size-20 20                     Trailer: T0 T1 T2 T3 T4
//
// A section entry: the name (1 to 77 characters) and its NUL, then 32-bit
// line values (each at least 1), then the 32-bit value 0.
//
// SourceRecord, 12 bytes:
//
//   0   u32  the layout version, 2 (version 1 had no SourceRecord: its
//            files are refused, and made anew where a run may make them)
//   4   u64  the hash of the source's bytes (ContentHash), as the scan read
//            them: where the times cannot tell whether the source still
//            holds them, the hash does (project/source_freshness.h)
//
// The bytes of an object file follow from its source's path and bytes
// alone, so that the same source always gives the same file. Its
// modification time is the moment the scan opened the source.
//
// The map-data file has the same layout without the header (T0 = 0) and
// with global line numbers. Readers locate every section through the trailer
// only, and trust no offset: every read is bounded by the file's length.
//
// The readers report nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/coding.h"
#include "format/records.h"

namespace lx {

class File;

inline constexpr std::string_view kObjectHeader = "Loxter ver. 0.99c for DOS. Objectfile.\n";
inline constexpr std::size_t kTrailerSize = 20;
inline constexpr std::size_t kSourceRecordSize = 12;
inline constexpr std::uint32_t kObjectLayoutVersion = 2;
static_assert(kObjectHeader.size() == 39);

// What an object file records of the source it was made from.
struct SourceRecord {
  std::uint32_t layout = kObjectLayoutVersion;
  std::uint64_t hash = 0;

  void encode(unsigned char* out) const;
  static SourceRecord decode(const unsigned char* in);
  bool operator==(const SourceRecord&) const = default;
};

struct Trailer {
  std::array<std::int32_t, 5> offset{};  // T0 .. T4

  std::int32_t totals() const { return offset[0]; }
  std::int32_t functions() const { return offset[1]; }
  std::int32_t calls() const { return offset[2]; }
  std::int32_t identifiers() const { return offset[3]; }
  std::int32_t lines() const { return offset[4]; }

  void encode(unsigned char* out) const;
  static Trailer decode(const unsigned char* in);
  bool operator==(const Trailer&) const = default;
};

// One entry of the call or the identifier section, read into memory.
struct SectionEntry {
  std::string name;
  std::vector<std::int32_t> lines;
};

// A section entry where it lies in memory: the name, and the line values
// (each at least 1) without the end mark, little-endian as stored.
struct SectionEntryView {
  std::string_view name;
  const unsigned char* values = nullptr;
  std::size_t count = 0;
  std::size_t size = 0;  // the whole entry: name, NUL, values and end mark

  std::int32_t value(std::size_t i) const { return decode_i32(values + 4 * i); }
};

enum class EntryParse {
  kWhole,
  kNameCut,    // the bytes end inside the name: more bytes may complete it
  kBadName,    // an empty name, or no NUL within kMaxNameLength + 1 bytes
  kValuesCut,  // the bytes end before the end mark
  kBadValue,   // a value below 0
};

// The parser of the section entry, which every reader of the call and the
// identifier sections goes through: parses the entry at the start of the
// `size` bytes at `bytes` into `entry` (which points into them). A name has
// 1 to kMaxNameLength (77) characters, the longest the scanner takes.
EntryParse parse_section_entry(const unsigned char* bytes, std::size_t size,
                               SectionEntryView& entry);
inline bool entry_is_cut(EntryParse parse) {
  return parse == EntryParse::kNameCut || parse == EntryParse::kValuesCut;
}

[[nodiscard]] bool read_trailer(File* file, Trailer& trailer);
[[nodiscard]] bool read_totals(File* file, TotalsRecord& totals);
[[nodiscard]] bool check_object_header(File* file);
// True when the path that follows the header text is `source`, exactly;
// `record` then holds the SourceRecord that follows it.
[[nodiscard]] bool check_object_source(File* file, std::string_view source, SourceRecord& record);
// The SourceRecord of an object file's image, which must be whole (the check
// of object_check.h found no fault).
SourceRecord source_record_of(std::string_view image);
// Reads the whole open file into `image`. False, with last_os_error set,
// when it cannot be read; the position is undefined afterwards.
[[nodiscard]] bool read_object_image(File* file, std::string& image);

// Reads all entries between two offsets (through a SectionReader).
[[nodiscard]] bool read_section(File* file, std::int32_t begin, std::int32_t end,
                                std::vector<SectionEntry>& entries);
// Reads `count` function records at T1. The count must fit the file.
[[nodiscard]] bool read_function_records(File* file, const Trailer& trailer, std::int32_t count,
                                         std::vector<FunctionRecord>& records);
// Reads line record n (1-based) of the line section; false when it would
// lie outside the file or in its trailer.
[[nodiscard]] bool read_line_record(File* file, const Trailer& trailer, std::int32_t n,
                                    LineRecord& record);
// Reads the entries of a section [begin, end) of an open file in order,
// through a buffer of its own: one sequential pass, no read per byte. The
// section must lie inside the file and end after its start, or at it; an
// entry that parse_section_entry refuses, or one that runs past `end`, is
// damage. The reader owns no file; the file's position is its own while it
// reads.
class SectionReader {
 public:
  SectionReader(File* file, std::int64_t begin, std::int64_t end);
  // The next entry into `name` and `values` (the values without the 0).
  // False at the end of the section, and on damage or a failed read.
  bool next(std::string& name, std::vector<std::int32_t>& values);
  // True after `next` returned false for damage or a failed read.
  bool failed() const { return failed_; }
  // The file offset at which the next entry begins.
  std::int64_t position() const { return position_; }

 private:
  bool read_more();
  bool fail_damaged();

  File* file_;
  std::int64_t position_;  // file offset of buffer_[cursor_]
  std::int64_t end_;
  std::vector<unsigned char> buffer_;
  std::size_t cursor_ = 0;
  bool failed_ = false;
};

// Writes an entry: name, NUL, the values, 0.
[[nodiscard]] bool write_section_entry(File* file, std::string_view name,
                                       const std::vector<std::int32_t>& lines);

}  // namespace lx
