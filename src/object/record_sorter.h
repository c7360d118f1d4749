// The record-file sorter: sorts, in place, an open file of fixed-size
// records into ascending order, comparing whole records as unsigned byte
// strings (so names sort in character-code order, case significant, and a
// name before every longer name that begins with it).
//
// Users: the object-file builder (function records, name lists), the
// map-data builder and the calling-sequence sections.
//
// The strategy follows the memory budget (base/memory.h):
//   - in memory, when the whole file fits the work area;
//   - in chunks, when it does not: each chunk of the area's capacity is
//     sorted in memory, then the chunks are merged;
//   - on disk, when the budget leaves no work area at all (below 4000
//     bytes): the records are merged run by run through the file.
// All three leave the same bytes. Merging uses a scratch region appended
// to the file itself, read through two extra handles opened under the
// file's name, and cut off again at the end; no other file is made.
//
// Records are counted in 32 bits and more: a file may hold any number.
// Reports under module sortf.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lx {

class File;

// Below this much free memory the sorter and the distinct list work
// without a memory area.
inline constexpr std::int64_t kWorkAreaThreshold = 4000;
// Bytes of the budget that a work area leaves to the rest of the program.
inline constexpr std::int64_t kMemoryKeptBack = 1000;
// A work area never holds more records than this.
inline constexpr std::int64_t kWorkAreaRecords = 65535;

// The size in bytes of the work area for records of `record_length` bytes
// that the current budget allows: min(free, length x 65535) - 1000, or 0
// when less than 4000 bytes are free.
std::int64_t work_area_size(std::size_t record_length);

// Sorts the whole records of `file` (open for reading and writing, binary).
// A trailing partial record is not counted and stays where it is. On success
// the file holds the same records in ascending order, its length is
// unchanged and its position is at the start. Out of memory reports error 14
// (module sortf); every other failure (seek, size, read, write) returns false
// without a report, and the caller reports error 12 with the file's name.
// After a failure the contents may be partly sorted.
[[nodiscard]] bool sort_record_file(File* file, std::size_t record_length);

}  // namespace lx
