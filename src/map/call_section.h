// The call section of the map-data source, read whole into memory.
//
// The list of calling sequences and the information about each function
// both ask, for many names, which lines call them. Instead of reading the
// section from its start once per name, they read it once, in one bulk read
// of the bytes from trailer entry 2 up to entry 3, and answer from memory.
//
// The entries are parsed by parse_section_entry (format/object_format.h),
// as every reader of the section parses them. A section whose end is its
// start is empty. Entries keep the section's order; names are not required
// to be distinct or sorted, and `find` gives every entry of a name, from an
// index of the names (NameSlots) made at the load.
//
// `load` reports nothing: a damaged section (an offset outside the file or
// an end before the start, an entry that the parser refuses or that runs
// past the end) makes it return false, and the caller fails without a
// report of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/object_format.h"
#include "map/name_slots.h"

namespace lx {

class File;

class CallSection {
 public:
  struct Entry {
    std::string_view name;
    std::span<const std::int32_t> lines;
  };

  // Reads the section of `data` that `trailer` locates. The file position
  // is left where the read ended.
  [[nodiscard]] bool load(File* data, const Trailer& trailer);

  std::span<const Entry> entries() const { return entries_; }
  // Where the lines of entry `e` stand among the lines of all entries, one
  // after another in the order of the entries.
  std::size_t first_line_of(std::size_t e) const {
    return static_cast<std::size_t>(entries_[e].lines.data() - values_.data());
  }
  std::size_t line_count() const { return values_.size(); }
  // The function that holds each of those lines (a table index, or -1), once
  // the call trees of the map found them with its function table; empty
  // before. Whoever reads them reads the section with that same table.
  std::span<const std::int32_t> holders() const { return holders_; }
  void keep_holders(std::vector<std::int32_t> holders) { holders_ = std::move(holders); }
  // The positions (in `entries`) of the entries named `name`, in order.
  std::span<const std::int32_t> find(std::string_view name) const;
  bool names(std::string_view name) const { return !find(name).empty(); }

 private:
  bool parse();
  void index_names();
  std::string_view run_name(std::int32_t run) const;

  std::string bytes_;                 // the section as read; names point into it
  std::vector<std::int32_t> values_;  // the call lines of all entries, back to back
  std::vector<Entry> entries_;
  std::vector<std::int32_t> by_name_;  // entry positions sorted by name, then position
  struct Run {
    std::string_view name;
    std::int32_t first, count;  // the positions of the name in by_name_
  };
  std::vector<Run> runs_;
  NameSlots run_slots_;  // the run of each name
  std::vector<std::int32_t> holders_;
};

}  // namespace lx
