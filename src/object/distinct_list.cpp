#include "object/distinct_list.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/memory.h"
#include "object/name_table.h"
#include "object/record_sorter.h"
#include "platform/files.h"

namespace lx {

namespace {

struct DistinctList {
  File* file = nullptr;
  std::size_t length = 0;
  Block buffer;
  // The memory area: its whole size is held in the budget from the open,
  // but filled only as records arrive, so a short list costs little.
  std::int64_t area_held = 0;
  std::vector<unsigned char> area;
  std::int32_t capacity = 0;
  std::int32_t total = 0;
  std::int32_t in_memory = 0;
  std::int32_t in_file = 0;
  bool complete_in_memory = false;
  bool at_end = true;  // the file position is at its end, ready to append
  // Every name added, and the first position of each, by its number.
  NameTable names;
  std::vector<std::int32_t> first_position;
};

DistinctList list;

std::string_view name_of(const unsigned char* record, std::size_t length) {
  const char* text = reinterpret_cast<const char*>(record);
  return std::string_view(text, strnlen(text, length));
}

unsigned char* slot(std::int32_t k) {
  return element_at(list.area.data(), k, list.length);
}

// The file is rewritten in place from its start (open_work_file): its
// records end after the spilled ones, not at the end of the file.
std::int64_t spilled_bytes() {
  return std::int64_t{list.in_file} * static_cast<std::int64_t>(list.length);
}

// A failed operation on the list's file, reported with its name.
bool file_failed(int code) {
  report_error(code, list.file, Module::kDifid);
  return false;
}

bool spill(const unsigned char* record) {
  if (!list.at_end && !seek_file(list.file, spilled_bytes(), 0)) return file_failed(kErrSeek);
  list.at_end = true;
  return write_items(record, list.length, 1, list.file) == 1 || file_failed(kErrWriteFile);
}

// Appends the records of the area after the spilled ones and cuts the file
// there.
bool write_area() {
  std::size_t held = static_cast<std::size_t>(list.in_memory);
  std::int64_t end = spilled_bytes() + static_cast<std::int64_t>(held * list.length);
  if (!seek_file(list.file, spilled_bytes(), 0)) return file_failed(kErrSeek);
  return (write_items(list.area.data(), list.length, held, list.file) == held &&
          truncate_file(list.file, end)) ||
         file_failed(kErrWriteFile);
}

}  // namespace

bool distinct_open(std::string_view name, std::size_t record_length) {
  if (list.file || list.buffer || list.area_held) (void)distinct_close();
  list.file = open_work_file(name);
  if (!list.file) {
    report_error(kErrOpenTemporary, name, Module::kDifid);
    return false;
  }
  list.length = record_length;
  list.buffer = alloc_block(static_cast<std::int64_t>(record_length) + 1);
  if (!list.buffer) {
    close_file(list.file);
    list.file = nullptr;
    report_error(kErrOutOfMemory, Module::kDifid);
    return false;
  }
  std::int64_t area_size = work_area_size(record_length);
  if (area_size > 0 && hold_memory(area_size)) {
    list.area_held = area_size;
    list.capacity = static_cast<std::int32_t>(area_size / static_cast<std::int64_t>(record_length));
    list.complete_in_memory = true;
  }
  list.total = list.in_memory = list.in_file = 0;
  list.at_end = true;
  list.names.clear();
  list.first_position.clear();
  return true;
}

bool distinct_add(const unsigned char* record) {
  if (!list.file) return false;
  std::int32_t position;
  if (list.in_memory < list.capacity) {
    list.area.insert(list.area.end(), record, record + list.length);
    position = ++list.in_memory;
  } else {
    if (!spill(record)) return false;
    position = list.in_memory + ++list.in_file;
    list.complete_in_memory = false;
  }
  ++list.total;
  bool added = false;
  list.names.intern(name_of(record, list.length), added);
  if (added) list.first_position.push_back(position);
  return true;
}

bool distinct_find(std::string_view key, std::int32_t& index) {
  index = 0;
  if (!list.file) return false;
  key = key.substr(0, std::min(key.find('\0'), key.size()));
  std::uint32_t number = list.names.find(key);
  if (number != NameTable::kMissing) index = list.first_position[number];
  return true;
}

bool distinct_get(std::int32_t position, unsigned char* record) {
  if (!list.file || position < 1 || position > list.total) return false;
  if (position <= list.in_memory) {
    std::memcpy(record, slot(position - 1), list.length);
    return true;
  }
  std::int64_t offset =
      (std::int64_t{position} - list.in_memory - 1) * static_cast<std::int64_t>(list.length);
  list.at_end = false;
  if (!seek_file(list.file, offset, 0)) return file_failed(kErrSeek);
  return read_items(record, list.length, 1, list.file) == 1 || file_failed(kErrReadFile);
}

bool distinct_close() {
  bool written = false;
  if (list.file) {
    written = write_area();
    std::string name = file_name_of(list.file) ? file_name_of(list.file) : "";
    if (!close_file(list.file) && written) {
      report_error(kErrWriteFile, name, Module::kDifid);
      written = false;
    }
  }
  release_memory(list.area_held);
  list = DistinctList{};
  return written;
}

std::int32_t distinct_total() {
  return list.total;
}
std::int32_t distinct_in_memory() {
  return list.in_memory;
}
std::int32_t distinct_in_file() {
  return list.in_file;
}
bool distinct_is_open() {
  return list.file != nullptr;
}

}  // namespace lx
