/*
 * Collects fixed-length records and gives each a position counted from 1, so a caller can look a
 * name up before adding it. Records fill a memory area first; once it is full, each further one is
 * written straight to the list's file. A name index, kept beside both, maps each name to its first
 * position, so lookups need no file access. Reads move the shared file position, which the next
 * spill must restore. Closing adds the area's records behind the spilled ones and resets the state
 * for another open.
 */
#include "object/distinct_list.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/errors.h"
#include "object/record_sorter.h"
#include "platform/files.h"

namespace lx {

DistinctList::~DistinctList() {
  if (!file_ && area_held_ == 0) return;
  try {
    (void)close();
  } catch (...) {
    // No room even to close in order: give back what the list holds.
    if (file_) (void)close_file(std::exchange(file_, nullptr));
    // Both handles are zeroed as they are given up, so whatever close already returned before
    // throwing is not returned twice.
    release_memory(std::exchange(area_held_, 0));
  }
}

std::string_view DistinctList::name_of(const unsigned char* record) const {
  const char* text = reinterpret_cast<const char*>(record);
  // The bound matters when a name fills the whole record and has no NUL.
  return std::string_view(text, strnlen(text, length_));
}

// The file is rewritten in place from its start (open_work_file): its
// records end after the spilled ones, not at the end of the file.
std::int64_t DistinctList::spilled_bytes() const {
  return std::int64_t{in_file_} * static_cast<std::int64_t>(length_);
}

// A failed operation on the list's file, reported with its name.
bool DistinctList::file_failed(int code) const {
  report_error(code, file_, Module::kDifid);
  return false;
}

bool DistinctList::spill(const unsigned char* record) {
  if (!at_end_ && !seek_file(file_, spilled_bytes(), 0)) return file_failed(kErrSeek);
  at_end_ = true;
  return write_items(record, length_, 1, file_) == 1 || file_failed(kErrWriteFile);
}

// Appends the records of the area after the spilled ones and cuts the file
// there.
bool DistinctList::write_area() {
  std::size_t held = static_cast<std::size_t>(in_memory_);
  std::int64_t end = spilled_bytes() + static_cast<std::int64_t>(held * length_);
  if (!seek_file(file_, spilled_bytes(), 0)) return file_failed(kErrSeek);
  return (write_items(area_.data(), length_, held, file_) == held && truncate_file(file_, end)) ||
         file_failed(kErrWriteFile);
}

bool DistinctList::open(std::string_view name, std::size_t record_length, bool indexed) {
  if (file_ || buffer_ || area_held_) (void)close();
  indexed_ = indexed;
  file_ = open_work_file(name);
  if (!file_) {
    report_error(kErrOpenTemporary, name, Module::kDifid);
    return false;
  }
  length_ = record_length;
  buffer_ = alloc_block(static_cast<std::int64_t>(record_length) + 1);
  if (!buffer_) {
    close_file(file_);
    file_ = nullptr;
    report_error(kErrOutOfMemory, Module::kDifid);
    return false;
  }
  std::int64_t area_size = work_area_size(record_length);
  // Without a grant capacity_ stays 0, and every add spills. With one, the division rounds down:
  // 10000 bytes and 300-byte records give 33 slots.
  if (area_size > 0 && hold_memory(area_size)) {
    area_held_ = area_size;
    capacity_ = static_cast<std::int32_t>(area_size / static_cast<std::int64_t>(record_length));
  }
  return true;
}

bool DistinctList::add(const unsigned char* record) {
  if (!file_) return false;
  std::int32_t position;
  if (in_memory_ < capacity_) {
    area_.insert(area_.end(), record, record + length_);
    position = ++in_memory_;
  } else {
    if (!spill(record)) return false;
    // in_memory_ no longer changes once spilling starts, so positions stay valid: with 3 slots,
    // the fifth record gets 3 + 2 = 5.
    position = in_memory_ + ++in_file_;
  }
  ++total_;
  if (!indexed_) return true;
  bool added = false;
  names_.intern(name_of(record), added);
  // Only a new name adds an entry, which keeps this vector in step with the name numbers; a repeat
  // keeps its first position.
  if (added) first_position_.push_back(position);
  return true;
}

bool DistinctList::find(std::string_view key, std::int32_t& index) const {
  index = 0;
  if (!file_ || !indexed_) return false;
  key = key.substr(0, std::min(key.find('\0'), key.size()));
  std::uint32_t number = names_.find(key);
  // A missing name still returns true with index 0, so callers must test both.
  if (number != NameTable::kMissing) index = first_position_[number];
  return true;
}

bool DistinctList::get(std::int32_t position, unsigned char* record) {
  if (!file_ || position < 1 || position > total_) return false;
  if (position <= in_memory_) {
    std::memcpy(record, element_at(area_.data(), position - 1, length_), length_);
    return true;
  }
  // With 3 records in memory, position 5 is the second spilled one, at (5 - 3 - 1) = 1 record
  // length.
  std::int64_t offset =
      (std::int64_t{position} - in_memory_ - 1) * static_cast<std::int64_t>(length_);
  // Cleared before the seek, so that even a failed read makes the next spill seek to the end
  // first.
  at_end_ = false;
  if (!seek_file(file_, offset, 0)) return file_failed(kErrSeek);
  return read_items(record, length_, 1, file_) == 1 || file_failed(kErrReadFile);
}

bool DistinctList::close() {
  bool written = false;
  bool close_failed = false;
  std::string name;
  if (file_) {
    written = write_area();
    name = file_name_of(file_) ? file_name_of(file_) : "";
    // A close failure counts only after a good write, since write_area has already reported its
    // own.
    close_failed = !close_file(std::exchange(file_, nullptr)) && written;
  }
  release_memory(std::exchange(area_held_, 0));
  length_ = 0;
  buffer_.reset();
  std::vector<unsigned char>().swap(area_);
  capacity_ = total_ = in_memory_ = in_file_ = 0;
  at_end_ = true;
  names_ = NameTable();
  std::vector<std::int32_t>().swap(first_position_);
  if (!close_failed) return written;
  report_error(kErrWriteFile, name, Module::kDifid);
  return false;
}

}  // namespace lx
