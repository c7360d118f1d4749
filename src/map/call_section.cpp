/*
 * Loads the call section in one read and answers lookups by name from memory. The load parses the
 * bytes into entries, sorts their positions by name and groups equal names into runs; a lookup
 * finds the run and returns its slice of the sorted positions. Entries and runs hold views into
 * the loaded buffers, so another load invalidates whatever was handed out before.
 */
#include "map/call_section.h"

#include <algorithm>

#include "platform/files.h"

namespace lx {

bool CallSection::load(File* data, const Trailer& trailer) {
  bytes_.clear();
  values_.clear();
  entries_.clear();
  by_name_.clear();
  runs_.clear();
  run_slots_.clear();
  holders_.clear();
  std::int64_t begin = trailer.calls();
  std::int64_t end = trailer.identifiers();
  if (begin < 0 || end < begin) return false;
  if (end == begin) return true;
  std::int64_t length = file_length(data);
  // Checked before the resize, so a damaged offset cannot demand a buffer larger than the file.
  if (length < 0 || end > length) return false;
  bytes_.resize(static_cast<std::size_t>(end - begin));
  if (!seek_file(data, begin, 0)) return false;
  if (read_items(bytes_.data(), 1, bytes_.size(), data) != bytes_.size()) return false;
  return parse();
}

bool CallSection::parse() {
  struct Extent {
    std::size_t name, name_length, first, count;
  };
  std::vector<Extent> extents;
  const auto* bytes = reinterpret_cast<const unsigned char*>(bytes_.data());
  for (std::size_t at = 0; at < bytes_.size();) {
    SectionEntryView entry;
    if (parse_section_entry(bytes + at, bytes_.size() - at, entry) != EntryParse::kWhole)
      return false;
    // The start is an index into values_, which may still move as it grows: entries of 3 and 2
    // lines start at 0 and 3.
    extents.push_back({at, entry.name.size(), values_.size(), entry.count});
    for (std::size_t i = 0; i < entry.count; ++i) values_.push_back(entry.value(i));
    // The size covers the end mark too: "main" with two lines advances by 4 + 1 + 8 + 4 = 17
    // bytes.
    at += entry.size;
  }
  // The names point into bytes_, the lines into values_, once it has stopped growing.
  entries_.reserve(extents.size());
  for (const Extent& extent : extents) {
    entries_.push_back(
        {std::string_view(bytes_.data() + extent.name, extent.name_length),
         std::span<const std::int32_t>(values_.data() + extent.first, extent.count)});
  }
  by_name_.resize(entries_.size());
  for (std::size_t i = 0; i < by_name_.size(); ++i) by_name_[i] = static_cast<std::int32_t>(i);
  auto before = [this](std::int32_t a, std::int32_t b) {
    int order = entries_[a].name.compare(entries_[b].name);
    // Position breaks ties because std::sort is not stable, and find must give a name's entries in
    // section order.
    return order != 0 ? order < 0 : a < b;
  };
  // The builders write the entries in name order already.
  if (!std::is_sorted(by_name_.begin(), by_name_.end(), before))
    std::sort(by_name_.begin(), by_name_.end(), before);
  index_names();
  return true;
}

void CallSection::index_names() {
  // Needs by_name_ sorted, so that equal names are adjacent. Sorted names a, b, b, c give runs (0,
  // 1), (1, 2) and (3, 1) as first and count.
  for (std::size_t i = 0; i < by_name_.size();) {
    std::size_t j = i + 1;
    std::string_view name = entries_[by_name_[i]].name;
    while (j < by_name_.size() && entries_[by_name_[j]].name == name) ++j;
    runs_.push_back({name, static_cast<std::int32_t>(i), static_cast<std::int32_t>(j - i)});
    i = j;
  }
  run_slots_.build(runs_.size(), [this](std::int32_t r) { return run_name(r); });
}

std::string_view CallSection::run_name(std::int32_t run) const {
  return runs_[static_cast<std::size_t>(run)].name;
}

std::span<const std::int32_t> CallSection::find(std::string_view name) const {
  std::int32_t r = run_slots_.find(name, [this](std::int32_t k) { return run_name(k); });
  // A negative run means that no entry has the name.
  if (r < 0) return {};
  const Run& run = runs_[static_cast<std::size_t>(r)];
  return {by_name_.data() + run.first, static_cast<std::size_t>(run.count)};
}

}  // namespace lx
