#include "map/calling_sequences.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "driver/console.h"
#include "driver/errors.h"
#include "map/call_section.h"
#include "map/function_names.h"
#include "map/map_frame.h"
#include "map/map_layout.h"
#include "map/sections.h"
#include "object/coding.h"
#include "options/settings.h"
#include "platform/files.h"
#include "project/project_file.h"

namespace lx {

namespace {

constexpr const char kTitle[] = "List of calling sequences";
constexpr const char kSearching[] = "Searching for top level function(s)";
constexpr const char kNoTopLevel[] = "Warning! No top level function. Tries to use default!";
constexpr const char kStripping[] = "Making stripped references of all calling references";
constexpr const char kIncluding[] = "Including list of calling sequences";
constexpr const char kExternal[] = "External";
constexpr char kFormFeed = 12;

enum ChartIndex : std::size_t {
  kVertical,
  kBranchStart,
  kBranchLine,
  kArrowHead,
  kBoxLeftBranch,
  kBoxSide,
  kTopLeft,
  kEdge,
  kTopRight,
  kBottomLeft,
  kBottomRight,
};

constexpr ChartSet kAsciiChart = {"|", "+", "-", "-", "|", "|", "+", "-", "+", "+", "+"};
// U+2502 U+2514 U+2500 ">" U+2562 U+2551 U+2554 U+2550 U+2557 U+255A U+255D
constexpr ChartSet kGraphicChart = {
    "\xE2\x94\x82", "\xE2\x94\x94", "\xE2\x94\x80", ">",           "\xE2\x95\xA2", "\xE2\x95\x91",
    "\xE2\x95\x94", "\xE2\x95\x90", "\xE2\x95\x97", "\xE2\x95\x9A", "\xE2\x95\x9D",
};

void append_repeated(std::string& out, std::int64_t n, std::string_view piece) {
  for (std::int64_t i = 0; i < n; ++i) out += piece;
}

void append_indent(std::string& out, const SequenceStyle& style, std::int64_t levels) {
  for (std::int64_t i = 0; i < levels; ++i) out += style.level;
}

// "L-n" and the tab.
void append_reference(std::string& out, std::int32_t number) {
  char digits[16];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  out.append(1, kLocalLetter).append(1, '-').append(digits, end).append(1, '\t');
}

// The sequence index: the functions shown with their callees, in the order
// they were added, and the line of each. A function is known by the first
// record of its name in the table.
class SequenceIndex {
 public:
  explicit SequenceIndex(const FunctionTable& table)
      : table_(table), lines_(static_cast<std::size_t>(table.function_count()), 0) {}

  void add(std::int32_t function, std::int32_t line) {
    records_.push_back({function, line});
    lines_[static_cast<std::size_t>(function)] = line;
  }
  // The line at which `function` was expanded, or 0.
  std::int32_t find(std::int32_t function) const { return lines_[static_cast<std::size_t>(function)]; }
  // All records, in the order added, into the index file.
  [[nodiscard]] bool write(File* file) const {
    std::string bytes(records_.size() * kSequenceRecordSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    for (const Record& record : records_) {
      encode_sequence_record(out, table_.at(record.function).name_view(), record.line);
      out += kSequenceRecordSize;
    }
    return write_bytes(file, bytes);
  }

 private:
  struct Record {
    std::int32_t function;
    std::int32_t line;
  };
  const FunctionTable& table_;
  std::vector<Record> records_;
  std::vector<std::int32_t> lines_;
};

class CallingSequences {
 public:
  explicit CallingSequences(MapContext& map)
      : out_(map.map), table_(map.functions), style_(sequence_style()), index_(map.functions) {}

  bool write(File* data, const Trailer& trailer);

 private:
  bool find_top_level(File* data, const Trailer& trailer);
  void name_functions();
  bool write_top_level_list();
  bool work_file_failed(int k);
  void strip_references();
  bool write_stripped_references(File* file) const;
  bool write_tree(std::string_view root);
  bool write_entry(std::int32_t number, std::int64_t depth, std::string_view text);
  // The call entries of the kept lines of `function`, in the order of the file.
  std::span<const std::int32_t> callees_of(std::int32_t function) const;
  bool end_section(bool with_index);

  File* out_;
  const FunctionTable& table_;
  SequenceStyle style_;
  CallSection calls_;
  ScopedFile top_file_, index_file_, stripped_file_;
  std::vector<std::string_view> top_level_;
  std::vector<std::string_view> names_;  // of the records of the table
  // For each record of the table the first record of the same name:
  // functions are told apart by name.
  std::vector<std::int32_t> canonical_;
  // The stripped references: kept_[kept_start_[e] .. kept_start_[e + 1])
  // are the kept lines of call entry e.
  struct Kept {
    std::int32_t line;
    std::int32_t caller;
  };
  std::vector<Kept> kept_;
  std::vector<std::size_t> kept_start_;
  // For each call entry the function it names, or -1 when it names none.
  std::vector<std::int32_t> called_;
  // The same by calling function: callees_[callee_start_[c] .. callee_start_[c + 1])
  // are the call entries of c's kept lines, in the order of the file.
  std::vector<std::int32_t> callees_;
  std::vector<std::size_t> callee_start_;
  SequenceIndex index_;
  std::int32_t last_number_ = 0;  // the sequence line used last
  std::string line_, out_line_;
};

bool CallingSequences::write(File* data, const Trailer& trailer) {
  if (!find_top_level(data, trailer)) return false;
  if (top_level_.empty()) {
    top_file_ = ScopedFile();
    return end_section(false);
  }
  if (!write_top_level_list()) return work_file_failed(6);
  index_file_ = ScopedFile(temp_names.work(1), "w+b");
  if (!index_file_) {
    report_error(kErrOpenTemporary, temp_names.work(1), Module::kDifid);
    return false;
  }
  stripped_file_ = ScopedFile(temp_names.work(4), "w+b");
  if (!stripped_file_) {
    report_error(kErrOpenTemporary, temp_names.work(4), Module::kFlow);
    return false;
  }
  say(2, "%s", kStripping);
  strip_references();
  if (!write_stripped_references(stripped_file_.get())) return work_file_failed(4);
  for (std::size_t i = 0; i < top_level_.size(); ++i) {
    if (i > 0 && !(write_text(out_, "\n\n") && write_thin_rule(out_))) return false;
    if (!write_tree(top_level_[i])) return false;
  }
  if (!stripped_file_.close()) return work_file_failed(4);
  if (!index_.write(index_file_.get()) || !index_file_.close()) return work_file_failed(1);
  if (!top_file_.close()) return work_file_failed(6);
  return end_section(settings.cir != 0);
}

// A write (or the close after writes) of work file `k` that failed.
bool CallingSequences::work_file_failed(int k) {
  report_error(kErrWriteFile, temp_names.work(k), Module::kFlow);
  return false;
}

bool CallingSequences::find_top_level(File* data, const Trailer& trailer) {
  say(2, "%s", kSearching);
  top_file_ = ScopedFile(temp_names.work(6), "w+b");
  if (!top_file_) {
    report_error(kErrOpenTemporary, temp_names.work(6), Module::kDifid);
    return false;
  }
  std::int32_t count = table_.function_count();
  if (count > 0 && !calls_.load(data, trailer)) return false;
  name_functions();
  std::vector<bool> named(static_cast<std::size_t>(count), false);  // by some call entry
  for (std::int32_t function : called_) {
    if (function >= 0) named[static_cast<std::size_t>(function)] = true;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    std::int64_t k = std::int64_t{i} + 1;
    if (k % 4 == 0) say(1, "%s: %ld%%", kSearching, static_cast<long>(k * 100 / count));
    auto record = static_cast<std::size_t>(i);
    if (!named[static_cast<std::size_t>(canonical_[record])]) top_level_.push_back(names_[record]);
  }
  say(1, "%s: 100%%", kSearching);
  std::sort(top_level_.begin(), top_level_.end());
  top_level_.erase(std::unique(top_level_.begin(), top_level_.end()), top_level_.end());
  if (top_level_.empty()) {
    say(4, "%s: %s ()", kNoTopLevel, settings.cdt.c_str());
    if (table_.is_defined_function(settings.cdt)) top_level_.push_back(settings.cdt);
  }
  return true;
}

// Gives each record of the table and each call entry the function it
// names: the first record of that name. Both lists are in name order in
// every file the builders write, so they are walked in step; the name
// index of the table answers when one of them is not.
void CallingSequences::name_functions() {
  auto count = static_cast<std::size_t>(table_.function_count());
  canonical_ = first_records_of_names(table_);
  names_.resize(count);
  for (std::size_t i = 0; i < count; ++i) names_[i] = table_.at(static_cast<std::int32_t>(i)).name_view();
  std::span<const CallSection::Entry> entries = calls_.entries();
  auto by_name = [](std::string_view a, std::string_view b) { return a < b; };
  bool in_step = std::is_sorted(names_.begin(), names_.end(), by_name) &&
                 std::is_sorted(entries.begin(), entries.end(),
                                [](const auto& a, const auto& b) { return a.name < b.name; });
  called_.resize(entries.size());
  std::size_t j = 0;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    std::string_view name = entries[e].name;
    if (!in_step) {
      called_[e] = table_.index_of_name(name);
      continue;
    }
    while (j < count && names_[j] < name) ++j;
    called_[e] = j < count && names_[j] == name ? static_cast<std::int32_t>(j) : -1;
  }
}

// The top-level list in name order, as 79-byte name records.
bool CallingSequences::write_top_level_list() {
  std::string bytes(top_level_.size() * kNameRecordSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  for (std::string_view name : top_level_) {
    encode_name(out, kNameRecordSize, name.data(), name.size());
    out += kNameRecordSize;
  }
  return write_bytes(top_file_.get(), bytes);
}

// A call line is kept when a function holds it, that function is not the
// called one, and it differs from the caller of the line kept before in
// the same entry; so each caller keeps its first call of each name.
void CallingSequences::strip_references() {
  std::span<const CallSection::Entry> entries = calls_.entries();
  kept_start_.assign(1, 0);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    std::int32_t previous = -1;
    for (std::int32_t line : entries[e].lines) {
      std::int32_t holder = table_.index_containing_line(line);
      if (holder < 0) continue;
      std::int32_t caller = canonical_[static_cast<std::size_t>(holder)];
      if (caller == called_[e] || caller == previous) continue;
      kept_.push_back({line, caller});
      previous = caller;
    }
    kept_start_.push_back(kept_.size());
  }
  callee_start_.assign(canonical_.size() + 1, 0);
  for (const Kept& kept : kept_) ++callee_start_[static_cast<std::size_t>(kept.caller) + 1];
  for (std::size_t c = 1; c < callee_start_.size(); ++c) callee_start_[c] += callee_start_[c - 1];
  callees_.resize(kept_.size());
  std::vector<std::size_t> fill(callee_start_.begin(), callee_start_.end() - 1);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    for (std::size_t k = kept_start_[e]; k < kept_start_[e + 1]; ++k) {
      callees_[fill[static_cast<std::size_t>(kept_[k].caller)]++] = static_cast<std::int32_t>(e);
    }
  }
}

bool CallingSequences::write_stripped_references(File* file) const {
  std::span<const CallSection::Entry> entries = calls_.entries();
  std::string bytes;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    bytes.assign(entries[e].name);
    bytes.push_back('\0');
    std::size_t first = bytes.size();
    bytes.resize(first + 4 * (kept_start_[e + 1] - kept_start_[e] + 1), '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data() + first);
    for (std::size_t k = kept_start_[e]; k < kept_start_[e + 1]; ++k, out += 4) {
      encode_i32(out, kept_[k].line);
    }
    if (!write_bytes(file, bytes)) return false;
  }
  return true;
}

std::span<const std::int32_t> CallingSequences::callees_of(std::int32_t function) const {
  auto f = static_cast<std::size_t>(function);
  return {callees_.data() + callee_start_[f], callee_start_[f + 1] - callee_start_[f]};
}

// The tree of one top-level function. The expansion keeps its own stack of
// the functions being expanded, so a long chain of calls cannot exhaust the
// program's stack; the depth of a callee is the height of the stack.
bool CallingSequences::write_tree(std::string_view root) {
  std::int32_t number = ++last_number_;
  std::int32_t root_function = table_.index_of_name(root);
  index_.add(root_function, number);
  line_.assign(root).append(" ()");
  if (!write_entry(number, 0, line_)) return false;
  say(2, "%s", kIncluding);
  std::vector<std::span<const std::int32_t>> stack{callees_of(root_function)};
  std::span<const CallSection::Entry> entries = calls_.entries();
  while (!stack.empty()) {
    std::span<const std::int32_t>& rest = stack.back();
    if (rest.empty()) {
      stack.pop_back();
      continue;
    }
    auto entry = static_cast<std::size_t>(rest.front());
    rest = rest.subspan(1);
    std::string_view name = entries[entry].name;
    std::int32_t function = called_[entry];
    auto depth = static_cast<std::int64_t>(stack.size());
    number = ++last_number_;
    line_.assign(name).append(" ()");
    if (std::int32_t expanded = function < 0 ? 0 : index_.find(function); expanded != 0) {
      line_.append(" ... [").append(line_reference(kLocalLetter, expanded)).append("]");
      if (!write_entry(number, depth, line_)) return false;
      continue;
    }
    say(1, "%s (%c-%ld)", kIncluding, kLocalLetter, static_cast<long>(number));
    if (function < 0) {
      if (!write_entry(number, depth, line_.append(" ").append(kExternal))) return false;
      continue;
    }
    if (!write_entry(number, depth, line_)) return false;
    index_.add(function, number);
    say(2, "%s", kIncluding);
    stack.push_back(callees_of(function));
  }
  return true;
}

bool CallingSequences::write_entry(std::int32_t number, std::int64_t depth, std::string_view text) {
  out_line_.clear();
  append_sequence_line(out_line_, style_, number, depth, text);
  return write_bytes(out_, out_line_);
}

bool CallingSequences::end_section(bool with_index) {
  if (with_index) {
    if (!write_calling_sequence_index(out_, temp_names.work(1))) return false;
  } else if (!write_close_line_if_on(out_)) {
    return false;
  }
  if (!write_section_end(out_)) return false;
  return settings.NFI == 0 || write_byte(out_, kFormFeed);
}

}  // namespace

const ChartSet& chart_set(bool graphic) { return graphic ? kGraphicChart : kAsciiChart; }

SequenceStyle::SequenceStyle(bool flowchart_form, int indent_width, const ChartSet& chart_characters)
    : flowchart(flowchart_form), indent(std::clamp(indent_width, 1, 32)), chart(&chart_characters) {
  level.assign(chart_characters[kVertical]).append(static_cast<std::size_t>(indent - 1), ' ');
}

SequenceStyle sequence_style() {
  return SequenceStyle(settings.csf == 2, settings.cwi, chart_set(settings.csg != 0));
}

void append_sequence_line(std::string& out, const SequenceStyle& style, std::int32_t number,
                          std::int64_t depth, std::string_view text) {
  const ChartSet& chart = *style.chart;
  auto length = static_cast<std::int64_t>(text.size());
  if (!style.flowchart) {
    append_reference(out, number);
    append_indent(out, style, depth);
    out.append(text).append("\n");
    return;
  }
  if (depth > 0) {
    out += '\t';
    append_indent(out, style, depth);
    out += '\n';
  }
  append_reference(out, number);
  append_indent(out, style, depth);
  out += chart[kTopLeft];
  append_repeated(out, length + 4, chart[kEdge]);
  out.append(chart[kTopRight]).append("\n\t");
  if (depth > 0) {
    append_indent(out, style, depth - 1);
    out += chart[kBranchStart];
    append_repeated(out, style.indent - 2, chart[kBranchLine]);
    out.append(chart[kArrowHead]).append(chart[kBoxLeftBranch]);
  } else {
    out += chart[kBoxSide];
  }
  out.append("  ").append(text).append("  ").append(chart[kBoxSide]).append("\n\t");
  if (depth > 0) {
    append_indent(out, style, depth - 1);
    out.append(static_cast<std::size_t>(style.indent), ' ');
  }
  out += chart[kBottomLeft];
  append_repeated(out, length + 4, chart[kEdge]);
  out.append(chart[kBottomRight]).append("\n");
}

void encode_sequence_record(unsigned char* out, std::string_view name, std::int32_t line) {
  encode_name(out, kSequenceNameField, name.data(), name.size());
  encode_i32(out + kSequenceNameField, line);
}

bool write_calling_sequences(MapContext& map) {
  if (!project.valid) return false;
  if (!write_open_rule(map.map) || !write_title(map.map, kTitle, "\n\n\n")) return false;
  ScopedFile data(map.data_path, "r+b");
  if (!data) {
    report_error(kErrOpenFile, map.data_path, Module::kFlow);
    return false;
  }
  Trailer trailer;
  if (!read_trailer(data.get(), trailer)) return false;
  CallingSequences sequences(map);
  return sequences.write(data.get(), trailer);
}

}  // namespace lx
