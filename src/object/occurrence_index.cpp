#include "object/occurrence_index.h"

#include <algorithm>
#include <cstring>

#include "object/coding.h"
#include "scan/records.h"

namespace lx {

std::string_view OccurrenceIndex::name_of(const unsigned char* record) {
  const char* text = reinterpret_cast<const char*>(record);
  return std::string_view(text, strnlen(text, kNameRecordSize));
}

std::int32_t OccurrenceIndex::line_of(const unsigned char* record) {
  return decode_i32(record + 80);
}

const unsigned char* OccurrenceIndex::record(std::uint32_t r) const {
  return records_ + std::size_t{r} * kOccurrenceRecordSize;
}

void OccurrenceIndex::build(const unsigned char* records, std::uint32_t count) {
  records_ = records;
  count_ = count;
  groups_.clear();
  group_.resize(count);
  for (std::uint32_t r = 0; r < count; ++r) {
    auto [entry, added] =
        groups_.try_emplace(name_of(record(r)), static_cast<std::uint32_t>(groups_.size()));
    group_[r] = entry->second;
  }
  // Counting sort of the records by group, each group in record order.
  start_.assign(groups_.size() + 1, 0);
  taken_.assign(groups_.size(), false);
  for (std::uint32_t g : group_) ++start_[g + 1];
  for (std::size_t g = 1; g < start_.size(); ++g) start_[g] += start_[g - 1];
  std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
  members_.resize(count);
  member_of_.resize(count);
  record_at_.resize(count);
  for (std::uint32_t r = 0; r < count; ++r) {
    std::uint32_t entry = next[group_[r]]++;
    members_[entry] = r;
    member_of_[r] = entry;
    record_at_[r] = r;
  }
}

std::int64_t OccurrenceIndex::group_of(std::string_view name) const {
  auto found = groups_.find(name);
  return found == groups_.end() ? -1 : std::int64_t{found->second};
}

void OccurrenceIndex::lines_in_order(std::string_view name,
                                     std::vector<std::int32_t>& lines) const {
  std::int64_t g = group_of(name);
  if (g < 0) return;
  for (std::uint32_t k = start_[g]; k < start_[g + 1]; ++k) {
    lines.push_back(line_of(record(members_[k])));
  }
}

void OccurrenceIndex::lines_by_removal(std::string_view name, std::vector<std::int32_t>& lines) {
  std::int64_t g = group_of(name);
  if (g < 0 || taken_[g]) return;
  taken_[g] = true;  // a second walk finds nothing
  // The places of the name's records, in the order the walk meets them.
  std::vector<std::uint32_t> places(members_.begin() + start_[g], members_.begin() + start_[g + 1]);
  std::sort(places.begin(), places.end());
  std::size_t front = 0;
  std::size_t back = places.size();  // places[front, back) still hold the name
  while (front < back) {
    std::uint32_t place = places[front++];
    lines.push_back(line_of(record(record_at_[place])));
    // Fill the place from the end of the array until it holds another name.
    for (;;) {
      std::uint32_t last = --count_;
      if (last == place) break;
      std::uint32_t moved = record_at_[last];
      record_at_[place] = moved;
      if (group_[moved] != static_cast<std::uint32_t>(g)) {
        members_[member_of_[moved]] = place;
        break;
      }
      --back;  // the last place of the name, places[back] == last
      lines.push_back(line_of(record(moved)));
    }
  }
}

}  // namespace lx
