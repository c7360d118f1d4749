// The distinct record list: collects fixed-length records, each beginning
// with a NUL-terminated name, so that callers can build lists without
// repeats. Reports under module difid.
//
// Calling pattern: open; for each candidate find, then add when the index
// is 0; close; then reopen the file by name and, as a rule, sort it
// (object/record_sorter.h).
//
// Records are held in a memory area sized by the memory budget
// (min(free, L x 65535) - 1000 bytes; none below 4000 bytes free). Records
// beyond its capacity go to the list's file (the spill file) as they are
// added; close appends the records of the area, so the file then holds the
// spilled records in the order added, followed by those of the area in the
// order added.
//
// Positions count from 1: first the area's slots in the order added, then
// the spilled records in file order. Names are compared exactly, case
// significant, up to the NUL (or the record's end). Lookups go through an
// index of every name held in memory beside the records, so a find costs
// no file access however many records have spilled.
//
// A list owns its file, its buffer and its share of the memory budget
// until it is closed. A list that goes out of scope open closes itself, as
// close does, and drops the result: a caller that goes on to read the file
// calls close and tests it. Counts are 32-bit: a list may hold more than
// 65535 records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "object/name_table.h"

namespace lx {

class File;

class DistinctList {
 public:
  DistinctList() = default;
  ~DistinctList();
  DistinctList(const DistinctList&) = delete;
  DistinctList& operator=(const DistinctList&) = delete;

  // Creates (empties) the file `name` and sets up the list for records of
  // `record_length` bytes; a list still open is closed first. Reports error
  // 11 with the name when the file cannot be created, error 14 when the
  // record buffer cannot be had (the file is closed again).
  // A list opened not `indexed` keeps no index of its names, for a caller
  // whose records are distinct already: its `find` fails (no report).
  [[nodiscard]] bool open(std::string_view name, std::size_t record_length, bool indexed = true);
  // Adds the `record_length` bytes at `record`, without testing for a
  // repeat. False when the spill write fails (error 13 or 3 with the file's
  // name), and when the list is not open (no report).
  [[nodiscard]] bool add(const unsigned char* record);
  // Sets `index` to the position of the first record whose name equals
  // `key` (taken up to its first NUL), or 0 when there is none. False (no
  // report) when the list is not open.
  [[nodiscard]] bool find(std::string_view key, std::int32_t& index) const;
  // Copies the record at `position` into `record` (record_length bytes).
  // False when the position is 0 or above the total, or the read fails
  // (error 13 or 15 with the file's name).
  [[nodiscard]] bool get(std::int32_t position, unsigned char* record);
  // Appends the area's records to the file, closes it and frees everything;
  // all counters return to 0. True when every record reached the file (the
  // close included); otherwise error 13 or 3 with the file's name. False,
  // with no report, when the list is not open.
  [[nodiscard]] bool close();

  // Records added since the open.
  std::int32_t total() const { return total_; }
  // Records held in the area, and records spilled to the file so far.
  std::int32_t in_memory() const { return in_memory_; }
  std::int32_t in_file() const { return in_file_; }
  bool is_open() const { return file_ != nullptr; }

 private:
  std::string_view name_of(const unsigned char* record) const;
  std::int64_t spilled_bytes() const;
  bool file_failed(int code) const;
  bool spill(const unsigned char* record);
  bool write_area();

  File* file_ = nullptr;
  std::size_t length_ = 0;
  Block buffer_;
  // The memory area: its whole size is held in the budget from the open,
  // but filled only as records arrive, so a short list costs little.
  std::int64_t area_held_ = 0;
  std::vector<unsigned char> area_;
  std::int32_t capacity_ = 0;
  std::int32_t total_ = 0;
  std::int32_t in_memory_ = 0;
  std::int32_t in_file_ = 0;
  bool at_end_ = true;  // the file position is at its end, ready to append
  // Every name added, and the first position of each, by its number.
  NameTable names_;
  std::vector<std::int32_t> first_position_;
  bool indexed_ = true;
};

}  // namespace lx
