/*
 * Groups the records by name with a counting sort, so that one name's lines come from one stretch
 * of members_. Both builds set the same three pointers, into the index's own tables or into a
 * store's, and then share the grouping. An in-order query reads it unchanged. Removal walks
 * rewrite members_ as records move, so each one starts from the array its predecessors left.
 */
#include "object/occurrence_index.h"

#include <algorithm>
#include <cstring>

#include "format/coding.h"
#include "format/records.h"
#include "object/occurrence_store.h"

namespace lx {

std::string_view OccurrenceIndex::name_of(const unsigned char* record) {
  const char* text = reinterpret_cast<const char*>(record);
  // The bounded scan ends a name that fills its field without a NUL at the field's edge.
  return std::string_view(text, strnlen(text, kNameRecordSize));
}

std::int32_t OccurrenceIndex::line_of(const unsigned char* record) {
  return decode_i32(record + 80);
}

void OccurrenceIndex::build(const unsigned char* records, std::uint32_t count) {
  own_names_.clear();
  own_group_.resize(count);
  own_line_.resize(count);
  for (std::uint32_t r = 0; r < count; ++r) {
    const unsigned char* record = records + std::size_t{r} * kOccurrenceRecordSize;
    bool added = false;
    own_group_[r] = own_names_.intern(name_of(record), added);
    own_line_[r] = line_of(record);
  }
  names_ = &own_names_;
  group_ = own_group_.data();
  line_ = own_line_.data();
  records_ = count;
  group_records();
}

void OccurrenceIndex::build(const OccurrenceStore& store) {
  own_names_.clear();
  own_group_.clear();
  own_line_.clear();
  names_ = &store.names();
  group_ = store.numbers();
  line_ = store.lines();
  records_ = store.count();
  group_records();
}

// Counting sort of the records by group, each group in record order.
void OccurrenceIndex::group_records() {
  std::uint32_t groups = names_->size();
  count_ = records_;
  start_.assign(std::size_t{groups} + 1, 0);
  taken_.assign(groups, false);
  // Counting into slot g + 1 lets the running sum turn slot g into the group's start: groups 0, 1,
  // 0 count to 0, 2, 1 and sum to 0, 2, 3.
  for (std::uint32_t r = 0; r < records_; ++r) ++start_[group_[r] + 1];
  for (std::size_t g = 1; g < start_.size(); ++g) start_[g] += start_[g - 1];
  std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
  members_.resize(records_);
  for (std::uint32_t r = 0; r < records_; ++r) members_[next[group_[r]]++] = r;
  member_of_.clear();
  record_at_.clear();
}

void OccurrenceIndex::prepare_removal() {
  // The maps are filled once per build, while members_ still holds record numbers; refilling them
  // after a walk would lose the moves.
  if (member_of_.size() == records_) return;
  member_of_.resize(records_);
  record_at_.resize(records_);
  for (std::uint32_t k = 0; k < records_; ++k) member_of_[members_[k]] = k;
  for (std::uint32_t r = 0; r < records_; ++r) record_at_[r] = r;
}

void OccurrenceIndex::lines_in_order(std::string_view name,
                                     std::vector<std::int32_t>& lines) const {
  std::uint32_t g = names_ ? names_->find(name) : NameTable::kMissing;
  if (g == NameTable::kMissing) return;
  for (std::uint32_t k = start_[g]; k < start_[g + 1]; ++k) lines.push_back(line_[members_[k]]);
}

void OccurrenceIndex::lines_by_removal(std::string_view name, std::vector<std::int32_t>& lines) {
  std::uint32_t g = names_ ? names_->find(name) : NameTable::kMissing;
  if (g == NameTable::kMissing || taken_[g]) return;
  taken_[g] = true;  // a second walk finds nothing
  prepare_removal();
  // The places of the name's records, in the order the walk meets them.
  std::vector<std::uint32_t> places(members_.begin() + start_[g], members_.begin() + start_[g + 1]);
  // Earlier walks may have moved these records, so their places need not be ascending any more.
  std::sort(places.begin(), places.end());
  std::size_t front = 0;
  std::size_t back = places.size();  // places[front, back) still hold the name
  while (front < back) {
    std::uint32_t place = places[front++];
    lines.push_back(line_[record_at_[place]]);
    // Fill the place from the end of the array until it holds another name.
    for (;;) {
      std::uint32_t last = --count_;
      if (last == place) break;
      std::uint32_t moved = record_at_[last];
      record_at_[place] = moved;
      // Records A B A A at places 0 to 3 give A the lines of records 0, 3, 2. B then moves from
      // place 1 to 0, and its entry in members_ must follow or B's own walk would look at place 1.
      if (group_[moved] != g) {
        members_[member_of_[moved]] = place;
        break;
      }
      --back;  // the last place of the name, places[back] == last
      lines.push_back(line_[moved]);
    }
  }
}

}  // namespace lx
