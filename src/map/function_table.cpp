#include "map/function_table.h"

#include <algorithm>
#include <queue>

#include "base/errors.h"
#include "map/map_frame.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/side_by_side.h"

namespace lx {

void FunctionTable::assign(std::vector<FunctionRecord> records, Block reservation) {
  clear();
  records_ = std::move(records);
  reservation_ = std::move(reservation);
  name_lengths_.resize(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    name_lengths_[i] = static_cast<std::uint8_t>(records_[i].name_view().size());
  }
  // The three indexes are made side by side in a large table: each reads
  // the records and fills members of its own.
  constexpr std::size_t kWorthThreads = std::size_t{1} << 16;
  compute_side_by_side(3, side_by_side_threads(records_.size() >= kWorthThreads),
                       [this](std::size_t part) {
                         if (part == 0) index_names();
                         if (part == 1) {
                           index_lines();
                           index_buckets();
                         }
                         if (part == 2) order_by_body_line();
                       });
}

void FunctionTable::index_names() {
  name_slots_.build(records_.size(), [this](std::int32_t i) { return name(i); });
}

// The keys are sorted beside the indexes rather than looked up in the
// records at every comparison; the index last keeps the table order of
// equal lines.
void FunctionTable::order_by_body_line() {
  struct Key {
    std::int32_t body, header, index;
    bool operator<(const Key& other) const {
      if (body != other.body) return body < other.body;
      return header != other.header ? header < other.header : index < other.index;
    }
  };
  std::vector<Key> keys(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    keys[i] = {records_[i].bodyLine, records_[i].headerLine, static_cast<std::int32_t>(i)};
  }
  std::sort(keys.begin(), keys.end());
  by_body_line_.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) by_body_line_[i] = keys[i].index;
}

void FunctionTable::clear() {
  name_slots_.clear();
  by_body_line_.clear();
  ranges_.clear();
  bucket_range_.clear();
  last_range_ = 0;
  records_.clear();
  records_.shrink_to_fit();
  name_lengths_.clear();
  name_lengths_.shrink_to_fit();
  reservation_.reset();
}

// A sweep over the starts and ends of all line ranges: between two
// consecutive boundaries the set of records holding a line does not change,
// and the record that wins there is the one first in table order.
void FunctionTable::index_lines() {
  struct Span {
    std::int64_t first, last;
    std::int32_t index;
  };
  std::vector<Span> spans;
  spans.reserve(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const FunctionRecord& record = records_[i];
    if (record.lineCount == 0) continue;
    std::int64_t first = record.headerLine;
    std::int64_t last = first + record.lineCount - 1;
    spans.push_back({first, last, static_cast<std::int32_t>(i)});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.first < b.first; });
  // Functions do not nest: where each range ends before the next begins,
  // each is a range of its own, with a gap after it unless the next begins
  // on the line after it. That is what the sweep finds, without it.
  bool apart = true;
  for (std::size_t k = 0; k < spans.size() && apart; ++k) {
    apart = spans[k].last >= spans[k].first && (k == 0 || spans[k].first > spans[k - 1].last);
  }
  if (apart) {
    for (std::size_t k = 0; k < spans.size(); ++k) {
      ranges_.push_back({spans[k].first, spans[k].index});
      if (k + 1 == spans.size() || spans[k].last + 1 < spans[k + 1].first) {
        ranges_.push_back({spans[k].last + 1, -1});
      }
    }
    return;
  }
  std::vector<std::int64_t> boundaries;
  boundaries.reserve(2 * spans.size());
  for (const Span& span : spans) {
    boundaries.push_back(span.first);
    boundaries.push_back(span.last + 1);
  }
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

  auto later_in_table = [](const Span& a, const Span& b) { return a.index > b.index; };
  std::priority_queue<Span, std::vector<Span>, decltype(later_in_table)> open(later_in_table);
  std::size_t next = 0;
  for (std::int64_t point : boundaries) {
    while (next < spans.size() && spans[next].first <= point) open.push(spans[next++]);
    while (!open.empty() && open.top().last < point) open.pop();
    std::int32_t winner = open.empty() ? -1 : open.top().index;
    if (ranges_.empty() || ranges_.back().index != winner) ranges_.push_back({point, winner});
  }
}

// Buckets from line 0 up to the first line of the last range; a line past
// that lies in the last range. The buckets widen until there are no more
// of them than about twice the ranges, whatever the line numbers.
void FunctionTable::index_buckets() {
  bucket_shift_ = kBucketShift;
  if (ranges_.empty() || ranges_.back().first < 0) return;
  std::int64_t last = ranges_.back().first;
  while ((last >> bucket_shift_) > static_cast<std::int64_t>(2 * ranges_.size() + 64)) {
    ++bucket_shift_;
  }
  std::size_t buckets = static_cast<std::size_t>(last >> bucket_shift_) + 1;
  bucket_range_.resize(buckets);
  std::size_t k = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    std::int64_t first_line = static_cast<std::int64_t>(b) << bucket_shift_;
    while (k + 1 < ranges_.size() && ranges_[k + 1].first <= first_line) ++k;
    bucket_range_[b] = static_cast<std::int32_t>(k);
  }
}

bool FunctionTable::function_at(std::int64_t index, FunctionRecord& out) const {
  if (index < 0 || index >= function_count()) return false;
  out = records_[static_cast<std::size_t>(index)];
  return true;
}

std::int32_t FunctionTable::index_containing_line(std::int64_t line) const {
  return index_containing_line(line, last_range_);
}

std::int32_t FunctionTable::index_containing_line(std::int64_t line, std::size_t& hint) const {
  if (range_holds(hint, line)) return ranges_[hint].index;
  if (range_holds(hint + 1, line)) return ranges_[++hint].index;
  if (ranges_.empty() || line < ranges_.front().first) return -1;
  // The ranges to search: all of them, or those that reach into the
  // line's bucket.
  auto from = ranges_.begin();
  auto to = ranges_.end();
  if (line >= 0 && !bucket_range_.empty()) {
    std::size_t bucket = static_cast<std::size_t>(line >> bucket_shift_);
    if (bucket < bucket_range_.size()) {
      from += bucket_range_[bucket];
      if (bucket + 1 < bucket_range_.size()) to = ranges_.begin() + bucket_range_[bucket + 1] + 1;
    } else {
      from = std::prev(to);
    }
  }
  auto after = std::upper_bound(
      from, to, line, [](std::int64_t l, const LineRange& range) { return l < range.first; });
  std::size_t k = static_cast<std::size_t>(std::prev(after) - ranges_.begin());
  hint = k;
  return ranges_[k].index;
}

bool FunctionTable::function_containing_line(std::int64_t line, FunctionRecord& out) const {
  std::int32_t index = index_containing_line(line);
  if (index < 0) return false;
  out = records_[static_cast<std::size_t>(index)];
  return true;
}

std::int32_t FunctionTable::index_of_name(std::string_view name) const {
  return name_slots_.find(name, [this](std::int32_t i) { return this->name(i); });
}

std::span<const std::int32_t> FunctionTable::functions_opening_on(std::int64_t line) const {
  auto body = [this](std::int32_t index) { return std::int64_t{at(index).bodyLine}; };
  auto first =
      std::lower_bound(by_body_line_.begin(), by_body_line_.end(), line,
                       [&](std::int32_t index, std::int64_t l) { return body(index) < l; });
  auto last = std::upper_bound(first, by_body_line_.end(), line,
                               [&](std::int64_t l, std::int32_t index) { return l < body(index); });
  return {first, last};
}

bool FunctionTable::is_defined_function(std::string_view name) const {
  return index_of_name(name) >= 0;
}

namespace {

bool data_read_failed(const MapContext& map) {
  report_error(kErrReadFile, map.data_path, Module::kFuncr);
  return false;
}

}  // namespace

bool load_function_table(MapContext& map) {
  map.functions.clear();
  File* data = open_file(map.data_path, "r+b");
  if (!data) {
    report_error(map.several ? kErrOpenTemporary : kErrOpenFile, map.data_path, Module::kFuncr);
    return false;
  }
  ScopedFile owner(data);
  // A totals record that cannot be read must not pass for zero functions:
  // the map would lack every function without a word.
  TotalsRecord totals;
  if (!read_totals(data, totals) || !read_trailer(data, map.trailer)) return data_read_failed(map);
  std::int32_t count = totals.functions;
  if (count <= 0) return true;
  // A count the file cannot hold fails as its read would, before a block of
  // that size is asked for: a damaged file must not end in error 14.
  std::int64_t length = file_length(data);
  if (length < 0 || std::int64_t{count} * static_cast<std::int64_t>(kFunctionRecordSize) > length) {
    if (length >= 0) last_os_error = 0;  // damage, not a failed system call
    return data_read_failed(map);
  }
  Block reservation =
      alloc_block(std::int64_t{count} * static_cast<std::int64_t>(kFunctionRecordSize));
  if (!reservation) {
    report_error(kErrOutOfMemory, Module::kFuncr);
    return false;
  }
  std::vector<FunctionRecord> records;
  if (!read_function_records(data, map.trailer, count, records)) return data_read_failed(map);
  map.functions.assign(std::move(records), std::move(reservation));
  return true;
}

}  // namespace lx
