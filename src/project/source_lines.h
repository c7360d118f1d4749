// Which source of the project holds a line of the map data. The map data
// numbers the lines of all sources one after another in project order
// (global lines): source i holds the lines after the lines of sources 1 to
// i - 1, as many as its totals count.
//
// The index is built once from the project records and answers each
// question by a binary search; a record with a negative line count (only
// a damaged object file gives one) turns it into the plain scan from the
// first record, which gives the same answer. Nothing is reported here.
#pragma once

#include <cstdint>
#include <vector>

namespace lx {

class SourceLines {
 public:
  // Reads the line counts of every project record. False when a record
  // cannot be read.
  [[nodiscard]] bool load();
  // The 1-based record of the first source whose lines hold global line g,
  // with the global number of its first line in `first`; 0 (first
  // unchanged) when no source holds it.
  std::int32_t find(std::int32_t g, std::int32_t& first) const;

 private:
  struct Source {
    std::int32_t base;  // the lines of the sources before it, modulo 2^32
    std::int32_t lines;
  };
  std::vector<Source> sources_;
  bool ordered_ = true;  // no negative line count: the bases never fall
};

}  // namespace lx
