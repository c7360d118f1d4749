// The occurrence records of one work file (tmp1 or tmp4) kept in memory
// beside the file while they fit the memory budget, so that the object-file
// builder need not read the file back.
//
// A record is kept as the number of its name in a NameTable and its line:
// 8 bytes instead of the 84 of an OccurrenceRecord. Names are numbered in
// the order they first occur, so the store tells the record order, the
// first occurrence of every name and every record's name and line exactly
// as the work file holds them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "object/name_table.h"

namespace lx {

class OccurrenceStore {
 public:
  // May throw std::bad_alloc.
  void add(std::string_view name, std::int32_t line);

  std::uint32_t count() const { return static_cast<std::uint32_t>(lines_.size()); }
  std::uint32_t number_at(std::uint32_t record) const { return numbers_[record]; }
  std::int32_t line_at(std::uint32_t record) const { return lines_[record]; }
  const std::uint32_t* numbers() const { return numbers_.data(); }
  const std::int32_t* lines() const { return lines_.data(); }
  const NameTable& names() const { return names_; }
  // Bytes the store holds.
  std::int64_t bytes() const;
  // Frees everything.
  void release() { *this = OccurrenceStore{}; }

 private:
  NameTable names_;
  std::vector<std::uint32_t> numbers_;
  std::vector<std::int32_t> lines_;
};

}  // namespace lx
