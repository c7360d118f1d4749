// The function table of one map generation: every FunctionRecord of the
// map-data source, held in memory in file order (ascending by name), with
// the lookups the map sections make for nearly every reference they print.
//
// The lookups answer exactly as a scan of the table from its first record
// would, but from indexes built once at load time:
//   - by line: a sorted list of line ranges, each with the first record in
//     table order whose lines (headerLine .. headerLine + lineCount - 1)
//     hold it; a lookup tries the range of the previous answer and the one
//     after it first (the sections ask for lines mostly in ascending
//     order), and otherwise starts from the range that holds the first line
//     of the line's bucket (of 32 lines or more);
//   - by name: an index of the names (NameSlots) with the first record of
//     each;
//   - by body line: the indexes ordered by bodyLine, then headerLine, then
//     table order, for the listing's information blocks.
// Records and indexes are owned by the table and stay valid until `clear`
// or the next `load`; references handed out are invalidated then. The line
// lookup keeps its last answer in the table: one table serves one thread,
// except for the lookups that keep their last answer themselves.
//
// `load_function_table` reports its own failures (module funcr); the
// lookups report nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "format/records.h"
#include "map/name_slots.h"

namespace lx {

class FunctionTable {
 public:
  // Takes the records in table order and builds the indexes. `reservation`
  // is the memory block that stands for the table within the budget.
  void assign(std::vector<FunctionRecord> records,
              Block reservation = Block(nullptr, BlockDeleter{}));
  // Empties the table (free_function_table).
  void clear();

  std::int32_t function_count() const { return static_cast<std::int32_t>(records_.size()); }
  bool empty() const { return records_.empty(); }
  std::span<const FunctionRecord> records() const { return records_; }
  // The record at a 0-based index; the index must be below the count.
  const FunctionRecord& at(std::int32_t index) const {
    return records_[static_cast<std::size_t>(index)];
  }

  // The name of the record at a 0-based index below the count, without a
  // search for its end.
  std::string_view name(std::int32_t index) const {
    auto i = static_cast<std::size_t>(index);
    return {records_[i].name.data(), name_lengths_[i]};
  }

  // The index of a record of this table by its address; -1 for any other.
  std::int32_t index_of(const FunctionRecord& record) const {
    std::less<const FunctionRecord*> before;
    const FunctionRecord* first = records_.data();
    if (before(&record, first) || !before(&record, first + records_.size())) return -1;
    return static_cast<std::int32_t>(&record - first);
  }

  // Copies record `index` out; false (out unchanged) when the index is not
  // below the count.
  bool function_at(std::int64_t index, FunctionRecord& out) const;
  // The first record in table order whose lines hold `line`; false (out
  // unchanged) when none does.
  bool function_containing_line(std::int64_t line, FunctionRecord& out) const;
  // The same as an index: -1 when no record holds the line.
  std::int32_t index_containing_line(std::int64_t line) const;
  // The same with a last answer of the caller's own (0 at first), for
  // lookups from several threads.
  std::int32_t index_containing_line(std::int64_t line, std::size_t& hint) const;
  // Whether some record's name equals `name` exactly.
  bool is_defined_function(std::string_view name) const;
  // The index of the first record named `name`, or -1.
  std::int32_t index_of_name(std::string_view name) const;
  // The indexes of the records whose body opens on `line` (bodyLine), in
  // order of headerLine and then of table order; empty when there are none.
  std::span<const std::int32_t> functions_opening_on(std::int64_t line) const;
  // All indexes in that order.
  std::span<const std::int32_t> by_body_line() const { return by_body_line_; }

 private:
  struct LineRange {
    std::int64_t first;  // first line of the range
    std::int32_t index;  // record that holds the lines up to the next range, or -1
  };
  static constexpr int kBucketShift = 5;
  void index_names();
  void index_lines();
  void index_buckets();
  void order_by_body_line();
  bool range_holds(std::size_t k, std::int64_t line) const {
    return k < ranges_.size() && ranges_[k].first <= line &&
           (k + 1 == ranges_.size() || line < ranges_[k + 1].first);
  }

  std::vector<FunctionRecord> records_;
  std::vector<std::uint8_t> name_lengths_;
  Block reservation_{nullptr, BlockDeleter{}};
  std::vector<LineRange> ranges_;           // ascending by first; the last one has index -1
  std::vector<std::int32_t> bucket_range_;  // for each bucket, the range of its first line
  int bucket_shift_ = kBucketShift;         // a bucket holds 2^bucket_shift_ lines
  mutable std::size_t last_range_ = 0;      // position of the previous line lookup's answer
  NameSlots name_slots_;                    // the first record of each name
  std::vector<std::int32_t> by_body_line_;
};

struct MapContext;

// Opens the map-data source of `map` and loads its FunctionRecords (at T1,
// as many as the totals' `functions` say) into `map.functions`. Reports
// (module funcr): the source cannot be opened, 16 with the object file's
// path for one source or 11 with tmp5's path for several; no room within
// the memory budget, 14. An unreadable trailer or record fails without a
// report.
[[nodiscard]] bool load_function_table(MapContext& map);

}  // namespace lx
