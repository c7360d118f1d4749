// The distinct record list: collects fixed-length records, each beginning
// with a NUL-terminated name, so that callers can build lists without
// repeats. Reports under module difid.
//
// Calling pattern: distinct_open; for each candidate distinct_find, then
// distinct_add when the index is 0; distinct_close; then reopen the file by
// name and, as a rule, sort it (object/record_sorter.h).
//
// Records are held in a memory area sized by the memory budget
// (min(free, L x 65535) - 1000 bytes; none below 4000 bytes free). Records
// beyond its capacity go to the list's file (the spill file) as they are
// added; distinct_close appends the records of the area, so the file then
// holds the spilled records in the order added, followed by those of the
// area in the order added.
//
// Positions count from 1: first the area's slots in the order added, then
// the spilled records in file order. Names are compared exactly, case
// significant, up to the NUL (or the record's end). Lookups go through an
// index of every name held in memory beside the records, so a find costs
// no file access however many records have spilled.
//
// One list exists at a time; it must be closed before the next one opens.
// Counts are 32-bit: a list may hold more than 65535 records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lx {

// Creates (empties) the file `name` and sets up the list for records of
// `record_length` bytes. Reports error 11 with the name when the file cannot
// be created, error 14 when the record buffer cannot be had (the file is
// closed again). After a failure, distinct_close releases what was obtained.
[[nodiscard]] bool distinct_open(std::string_view name, std::size_t record_length);
// Adds the `record_length` bytes at `record`, without testing for a repeat.
// False when the spill write fails (error 13 or 3 with the file's name).
[[nodiscard]] bool distinct_add(const unsigned char* record);
// Sets `index` to the position of the first record whose name equals `key`
// (taken up to its first NUL), or 0 when there is none. False (no report)
// when the list is not open.
[[nodiscard]] bool distinct_find(std::string_view key, std::int32_t& index);
// Copies the record at `position` into `record` (record_length bytes).
// False when the position is 0 or above the total, or the read fails
// (error 13 or 15 with the file's name).
[[nodiscard]] bool distinct_get(std::int32_t position, unsigned char* record);
// Appends the area's records to the file, closes it and frees everything;
// all counters return to 0. True when every record reached the file (the
// close included); otherwise error 13 or 3 with the file's name. Safe after
// a failed or without any distinct_open.
[[nodiscard]] bool distinct_close();
// Records added since distinct_open.
std::int32_t distinct_total();
// Records held in the area, and records spilled to the file so far.
std::int32_t distinct_in_memory();
std::int32_t distinct_in_file();
bool distinct_is_open();

}  // namespace lx
