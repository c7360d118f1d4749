// Register of functions: one numbered line per function of the table, in
// table (name) order, with the line on which it begins; in a map of several
// sources also its source and the line within it.
#include <algorithm>

#include "base/console.h"
#include "base/errors.h"
#include "map/map_frame.h"
#include "map/map_layout.h"
#include "map/sections.h"
#include "options/settings.h"
#include "platform/files.h"
#include "project/project_file.h"
#include "project/source_names.h"

namespace lx {

namespace {

constexpr const char kStep[] = "Including register of functions";

// The sources of the project with their first global lines, for turning a
// global line into a source and a local line without rereading records.
class SourceLines {
 public:
  bool load() {
    std::int32_t base = 0;
    for (std::int32_t i = 1; i <= project.count; ++i) {
      ProjectRecord record;
      if (!read_record(i, record)) return false;
      std::int32_t lines = record.totals.lines;
      if (lines < 0) ordered_ = false;
      sources_.push_back({base, lines, map_name_of(i, record)});
      base = static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(lines));
    }
    return true;
  }

  // The first source whose lines hold global line g, as find_source_of_line
  // finds it; null when none does.
  const std::string* find(std::int32_t g, std::int32_t& first) const {
    auto holds = [g](const Source& s) {
      return g > s.base && std::int64_t{s.base} + s.lines >= g;
    };
    auto found = sources_.end();
    if (ordered_) {
      // Bases rise, so the sources that end before g form a prefix.
      found = std::partition_point(sources_.begin(), sources_.end(), [g](const Source& s) {
        return std::int64_t{s.base} + s.lines < g;
      });
      if (found != sources_.end() && !holds(*found)) found = sources_.end();
    } else {
      found = std::find_if(sources_.begin(), sources_.end(), holds);
    }
    if (found == sources_.end()) return nullptr;
    first = found->base + 1;
    return &found->name;
  }

 private:
  struct Source {
    std::int32_t base;
    std::int32_t lines;
    std::string name;
  };
  std::vector<Source> sources_;
  bool ordered_ = true;  // no negative line count: the bases never fall
};

bool write_entry(const MapContext& map, const SourceLines& sources, std::int32_t i) {
  const FunctionRecord& record = map.functions.at(i);
  std::string name(record.name_view());
  long ordinal = static_cast<long>(i) + 1;
  if (!map.several) {
    return write_text(map.map, "%c-%ld\t%s ()\t%c-%ld", kOrdinalLetter, ordinal, name.c_str(), kLocalLetter,
                      static_cast<long>(record.headerLine));
  }
  std::int32_t first = 0;
  const std::string* source = sources.find(record.headerLine, first);
  if (!source) {
    report_error(kErrInternal, Module::kFuncr);
    return false;
  }
  return write_text(map.map, "%c-%ld\t%s ()\t%c-%ld\t(%c-%ld:\t%s)", kOrdinalLetter, ordinal, name.c_str(),
                    kGlobalLetter, static_cast<long>(record.headerLine), kLocalLetter,
                    static_cast<long>(record.headerLine) - first + 1, source->c_str());
}

}  // namespace

bool write_function_register(MapContext& map) {
  if (!project.valid) return false;
  std::int32_t count = map.functions.function_count();
  if (count == 0) return true;
  SourceLines sources;
  if (map.several && !sources.load()) return false;
  if (!write_open_rule(map.map) || !write_title(map.map, "Index of functions", "\n\n")) return false;
  say(2, "%s", kStep);
  for (std::int32_t i = 0; i < count; ++i) {
    if (i % 17 == 0) say(1, "%s: %d%%", kStep, static_cast<int>(std::int64_t{i} * 100 / count));
    if (!write_entry(map, sources, i)) return false;
    if (i + 1 == count && !write_close_mark_if_on(map.map)) return false;
    if (!write_text(map.map, "\n")) return false;
  }
  if (!write_section_end(map.map)) return false;
  say(1, "%s: 100%%", kStep);
  return true;
}

}  // namespace lx
