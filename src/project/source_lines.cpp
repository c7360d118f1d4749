/*
 * Turns the line counts of the project records into running start offsets, once in load, so that
 * find can map a global line to its source without reading records again.
 */
#include "project/source_lines.h"

#include <algorithm>

#include "project/project_file.h"

namespace lx {

bool SourceLines::load() {
  sources_.clear();
  ordered_ = true;
  std::int32_t base = 0;
  for (std::int32_t i = 1; i <= project.count; ++i) {
    ProjectRecord record;
    if (!read_record(i, record)) return false;
    std::int32_t lines = record.totals.lines;
    if (lines < 0) ordered_ = false;
    sources_.push_back({base, lines});
    // Unsigned addition wraps on overflow, where signed addition would be undefined.
    base = static_cast<std::int32_t>(static_cast<std::uint32_t>(base) +
                                     static_cast<std::uint32_t>(lines));
  }
  return true;
}

std::int32_t SourceLines::find(std::int32_t g, std::int32_t& first) const {
  auto holds = [g](const Source& s) { return g > s.base && std::int64_t{s.base} + s.lines >= g; };
  auto found = sources_.end();
  if (ordered_) {
    // Bases rise, so the sources that end before g form a prefix.
    found = std::partition_point(sources_.begin(), sources_.end(), [g](const Source& s) {
      // With 10, 0 and 5 lines the bases are 0, 10 and 10; g = 11 passes two sources that end at
      // 10 and gives record 3 with first = 11.
      return std::int64_t{s.base} + s.lines < g;
    });
    if (found != sources_.end() && !holds(*found)) found = sources_.end();
  } else {
    found = std::find_if(sources_.begin(), sources_.end(), holds);
  }
  if (found == sources_.end()) return 0;
  first = found->base + 1;
  return static_cast<std::int32_t>(found - sources_.begin()) + 1;
}

}  // namespace lx
