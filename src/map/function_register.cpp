// Register of functions: one numbered line per function of the table, in
// table (name) order, with the line on which it begins; in a map of several
// sources also its source and the line within it.
#include "base/console.h"
#include "base/errors.h"
#include "map/map_frame.h"
#include "map/map_layout.h"
#include "map/section_data.h"
#include "map/sections.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/side_by_side.h"
#include "project/project_file.h"
#include "project/source_lines.h"
#include "project/source_names.h"

namespace lx {

namespace {

constexpr const char kStep[] = "Including register of functions";

// The names the map gives the sources, by record.
bool read_source_names(std::vector<std::string>& names) {
  for (std::int32_t i = 1; i <= project.count; ++i) {
    ProjectRecord record;
    if (!read_record(i, record)) return false;
    names.push_back(map_name_of(i, record));
  }
  return true;
}

// "F-n\tname ()\tL-h", and with several sources "\t(L-l:\tsource)" after
// the global line.
void append_entry(std::string& out, const FunctionTable& table,
                  const std::vector<std::string>& names, const RegisterEntry& entry) {
  out.clear();
  append_line_reference(out, kOrdinalLetter, std::int64_t{entry.function} + 1);
  out.append("\t").append(table.name(entry.function)).append(" ()\t");
  std::int32_t header = table.at(entry.function).headerLine;
  if (entry.source == 0) {
    append_line_reference(out, kLocalLetter, header);
    return;
  }
  append_line_reference(out, kGlobalLetter, header);
  out.append("\t(");
  append_line_reference(out, kLocalLetter, entry.local_line);
  out.append(":\t").append(names[static_cast<std::size_t>(entry.source - 1)]).append(")");
}

// The entries one after another, each written as it is made: the progress
// shows each, or the test seam counts the writes.
bool write_entries_one_by_one(MapContext& map, const SourceLines* sources,
                              const std::vector<std::string>& names) {
  std::int32_t count = map.functions.function_count();
  std::string line;
  for (std::int32_t i = 0; i < count; ++i) {
    if (i % 17 == 0) say(1, "%s: %d%%", kStep, static_cast<int>(std::int64_t{i} * 100 / count));
    RegisterEntry entry;
    if (!register_entry(map.functions, sources, i, entry)) {
      report_error(kErrInternal, Module::kFuncr);
      return false;
    }
    append_entry(line, map.functions, names, entry);
    if (!write_bytes(map.map, line)) return false;
    if (i + 1 == count && !write_close_mark_if_on(map.map)) return false;
    if (!write_text(map.map, "\n")) return false;
  }
  return true;
}

// Entries made at once, in blocks side by side.
constexpr std::int32_t kBlockEntries = 1 << 14;

// The entries made in blocks side by side and written in order: the lines
// of a register are independent of one another.
bool write_entries_in_blocks(MapContext& map, const SourceLines* sources,
                             const std::vector<std::string>& names) {
  const std::int32_t count = map.functions.function_count();
  auto make = [&](std::size_t from, std::size_t to, std::string& text) {
    std::string line;
    for (auto i = static_cast<std::int32_t>(from); i < static_cast<std::int32_t>(to); ++i) {
      RegisterEntry entry;
      if (!register_entry(map.functions, sources, i, entry)) return false;
      append_entry(line, map.functions, names, entry);
      text.append(line);
      if (i + 1 < count) text += '\n';
    }
    return true;
  };
  bool entry_failed = false;
  if (!write_lines_in_blocks(map.map, static_cast<std::size_t>(count), kBlockEntries,
                             side_by_side_threads(count >= kBlockEntries), make, entry_failed)) {
    if (entry_failed) report_error(kErrInternal, Module::kFuncr);
    return false;
  }
  return write_close_mark_if_on(map.map) && write_text(map.map, "\n");
}

}  // namespace

bool write_function_register(MapContext& map) {
  if (!project.valid) return false;
  std::int32_t count = map.functions.function_count();
  if (count == 0) return true;
  SourceLines sources;
  std::vector<std::string> names;
  if (map.several && !(sources.load() && read_source_names(names))) return false;
  if (!write_open_rule(map.map) || !write_title(map.map, "Index of functions", "\n\n"))
    return false;
  say(2, "%s", kStep);
  const SourceLines* lines = map.several ? &sources : nullptr;
  bool written = say_shows(1) || faults_active() ? write_entries_one_by_one(map, lines, names)
                                                 : write_entries_in_blocks(map, lines, names);
  if (!written || !write_section_end(map.map)) return false;
  say(1, "%s: 100%%", kStep);
  return true;
}

}  // namespace lx
