#include "map/calling_sequences.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "driver/console.h"
#include "driver/errors.h"
#include "map/call_section.h"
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

// `levels` times the vertical line followed by W - 1 blanks.
void append_indent(std::string& out, const SequenceStyle& style, std::int64_t levels) {
  for (std::int64_t i = 0; i < levels; ++i) {
    out += (*style.chart)[kVertical];
    out.append(static_cast<std::size_t>(style.indent - 1), ' ');
  }
}

void append_reference(std::string& out, std::int32_t number) {
  out += line_reference(kLocalLetter, number);
  out += '\t';
}

// The sequence index: the functions shown with their callees, in the order
// they were added, and the line of each.
class SequenceIndex {
 public:
  void add(std::string_view name, std::int32_t line) {
    records_.push_back({name, line});
    lines_.try_emplace(name, line);
  }
  // The line at which `name` was expanded, or 0.
  std::int32_t find(std::string_view name) const {
    auto found = lines_.find(name);
    return found == lines_.end() ? 0 : found->second;
  }
  // All records, in the order added, into the index file.
  [[nodiscard]] bool write(File* file) const {
    std::string bytes(records_.size() * kSequenceRecordSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    for (const Record& record : records_) {
      encode_sequence_record(out, record.name, record.line);
      out += kSequenceRecordSize;
    }
    return write_bytes(file, bytes);
  }

 private:
  struct Record {
    std::string_view name;
    std::int32_t line;
  };
  std::vector<Record> records_;
  std::unordered_map<std::string_view, std::int32_t> lines_;
};

class CallingSequences {
 public:
  explicit CallingSequences(MapContext& map)
      : out_(map.map), table_(map.functions), style_(sequence_style()) {}

  bool write(File* data, const Trailer& trailer);

 private:
  bool find_top_level(File* data, const Trailer& trailer);
  bool write_top_level_list();
  void strip_references();
  bool write_stripped_references(File* file) const;
  bool write_tree(std::string_view root);
  bool write_entry(std::int32_t number, std::int64_t depth, std::string_view text);
  bool end_section(bool with_index);

  File* out_;
  const FunctionTable& table_;
  SequenceStyle style_;
  CallSection calls_;
  ScopedFile top_file_, index_file_, stripped_file_;
  std::vector<std::string_view> top_level_;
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
  // The same by calling function: callees_[callee_start_[c] .. callee_start_[c + 1])
  // are the call entries of c's kept lines, in the order of the file.
  std::vector<std::int32_t> callees_;
  std::vector<std::size_t> callee_start_;
  SequenceIndex index_;
  std::int32_t last_number_ = 0;  // the sequence line used last
  std::string line_;
};

bool CallingSequences::write(File* data, const Trailer& trailer) {
  if (!find_top_level(data, trailer)) return false;
  if (top_level_.empty()) {
    top_file_ = ScopedFile();
    return end_section(false);
  }
  if (!write_top_level_list()) return false;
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
  if (!write_stripped_references(stripped_file_.get())) return false;
  for (std::size_t i = 0; i < top_level_.size(); ++i) {
    if (i > 0 && !(write_text(out_, "\n\n") && write_thin_rule(out_))) return false;
    if (!write_tree(top_level_[i])) return false;
  }
  if (!stripped_file_.close()) return false;
  if (!index_.write(index_file_.get()) || !index_file_.close()) return false;
  if (!top_file_.close()) return false;
  return end_section(settings.cir != 0);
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
  canonical_.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    std::int64_t k = std::int64_t{i} + 1;
    if (k % 4 == 0) say(1, "%s: %ld%%", kSearching, static_cast<long>(k * 100 / count));
    std::string_view name = table_.at(i).name_view();
    canonical_[static_cast<std::size_t>(i)] = table_.index_of_name(name);
    if (!calls_.names(name)) top_level_.push_back(name);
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
  for (const CallSection::Entry& entry : entries) {
    std::int32_t called = table_.index_of_name(entry.name);
    std::int32_t previous = -1;
    for (std::int32_t line : entry.lines) {
      std::int32_t holder = table_.index_containing_line(line);
      if (holder < 0) continue;
      std::int32_t caller = canonical_[static_cast<std::size_t>(holder)];
      if (caller == called || caller == previous) continue;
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

// The tree of one top-level function. The expansion keeps its own stack of
// the functions being expanded, so a long chain of calls cannot exhaust the
// program's stack; the depth of a callee is the height of the stack.
bool CallingSequences::write_tree(std::string_view root) {
  std::int32_t number = ++last_number_;
  index_.add(root, number);
  line_.clear();
  if (!write_entry(number, 0, line_.append(root).append(" ()"))) return false;
  struct Frame {
    std::size_t next, end;
  };
  auto frame_of = [this](std::string_view name) {
    auto caller = static_cast<std::size_t>(table_.index_of_name(name));
    return Frame{callee_start_[caller], callee_start_[caller + 1]};
  };
  say(2, "%s", kIncluding);
  std::vector<Frame> stack{frame_of(root)};
  std::span<const CallSection::Entry> entries = calls_.entries();
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.end) {
      stack.pop_back();
      continue;
    }
    std::string_view name = entries[static_cast<std::size_t>(callees_[frame.next++])].name;
    auto depth = static_cast<std::int64_t>(stack.size());
    number = ++last_number_;
    line_.assign(name).append(" ()");
    if (std::int32_t expanded = index_.find(name); expanded != 0) {
      line_.append(" ... [").append(line_reference(kLocalLetter, expanded)).append("]");
      if (!write_entry(number, depth, line_)) return false;
      continue;
    }
    say(1, "%s (%c-%ld)", kIncluding, kLocalLetter, static_cast<long>(number));
    if (!table_.is_defined_function(name)) {
      if (!write_entry(number, depth, line_.append(" ").append(kExternal))) return false;
      continue;
    }
    if (!write_entry(number, depth, line_)) return false;
    index_.add(name, number);
    say(2, "%s", kIncluding);
    stack.push_back(frame_of(name));
  }
  return true;
}

bool CallingSequences::write_entry(std::int32_t number, std::int64_t depth, std::string_view text) {
  std::string out;
  append_sequence_line(out, style_, number, depth, text);
  return write_bytes(out_, out);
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

SequenceStyle sequence_style() {
  SequenceStyle style;
  style.flowchart = settings.csf == 2;
  style.indent = std::clamp<int>(settings.cwi, 1, 32);
  style.chart = &chart_set(settings.csg != 0);
  return style;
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
