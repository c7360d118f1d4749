#include "map/calling_sequences.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "base/memory.h"
#include "format/coding.h"
#include "map/call_tree.h"
#include "map/map_frame.h"
#include "map/map_layout.h"
#include "map/sections.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/side_by_side.h"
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
    "\xE2\x94\x82", "\xE2\x94\x94", "\xE2\x94\x80", ">",
    "\xE2\x95\xA2", "\xE2\x95\x91", "\xE2\x95\x94", "\xE2\x95\x90",
    "\xE2\x95\x97", "\xE2\x95\x9A", "\xE2\x95\x9D",
};

void append_repeated(std::string& out, std::int64_t n, std::string_view piece) {
  for (std::int64_t i = 0; i < n; ++i) out += piece;
}

void append_indent(std::string& out, const SequenceStyle& style, std::int64_t levels) {
  // A run of levels at a time: the deepest trees have lines of thousands.
  const auto run = static_cast<std::int64_t>(style.levels.size() / style.level.size());
  for (; levels > run; levels -= run) out += style.levels;
  out.append(style.levels, 0, static_cast<std::size_t>(levels) * style.level.size());
}

// "L-n" and the tab.
void append_reference(std::string& out, std::int32_t number) {
  char digits[16];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  out.append(1, kLocalLetter).append(1, '-').append(digits, end).append(1, '\t');
}

class CallingSequences {
 public:
  explicit CallingSequences(MapContext& map)
      : out_(map.map), table_(map.functions), style_(sequence_style()), tree_(map.functions) {}
  // Lines may still be in the making, or in the writing, when a write
  // failed or memory was refused.
  ~CallingSequences() {
    abandon_side_by_side();
    writer_.abandon();
  }
  CallingSequences(const CallingSequences&) = delete;
  CallingSequences& operator=(const CallingSequences&) = delete;

  bool write(File* data, const Trailer& trailer);
  std::shared_ptr<const CallSection> shared_calls() const { return tree_.shared_calls(); }

 private:
  bool find_top_level(File* data, const Trailer& trailer);
  bool write_top_level_list();
  bool work_file_failed(int k);
  bool write_stripped_references(File* file) const;
  bool write_sequence_index(File* file) const;
  std::vector<SequenceIndexEntry> index_entries() const;
  std::string index_records(const std::vector<SequenceIndexEntry>& entries) const;
  bool write_tree(std::string_view root);
  bool write_pending(bool last);
  bool write_made();
  bool hand_made_on();
  bool write_lines(const std::vector<std::string>& lines, std::size_t parts);
  bool end_section(bool with_index);
  bool end_section_with_index_in_memory();
  bool end_section_after_index();

  File* out_;
  const FunctionTable& table_;
  SequenceStyle style_;
  CallTree tree_;
  ScopedFile top_file_, index_file_, stripped_file_;
  std::string text_, out_line_;
  // With more than one thread, the entries walked and not yet written: the
  // walk numbers them one after the other, their lines are made side by
  // side, in the other threads while the walk goes on.
  int threads_ = 1;
  std::vector<CallTree::Entry> pending_;
  std::size_t pending_bytes_ = 0;  // about what their lines take
  // The bounds of a batch's lines and of the batches waiting for the
  // writer, drawn from the memory budget.
  std::size_t batch_bytes_ = 0;
  std::size_t most_waiting_ = 0;
  // The entries of the batch before, whose lines are in the making, and
  // their lines, part by part.
  std::vector<CallTree::Entry> making_;
  std::vector<std::string> lines_;
  std::size_t made_parts_ = 0;  // parts of lines_ to write; 0: none
  // The lines made are written in a thread of their own, batch after batch,
  // while the walk and the making go on: only it uses the map file until
  // the step is finished. One deep tree makes a batch of hundreds of
  // megabytes, which the walk would otherwise wait for; the batches behind
  // the one being written hold most_waiting_ bytes at most.
  TaskLine writer_;
  std::atomic<bool> writer_failed_{false};
  std::atomic<std::size_t> waiting_{0};  // bytes handed to the writer, not yet begun
  std::size_t handed_ = 0;               // batches handed to the writer
  std::atomic<std::size_t> written_{0};  // and written
};

// Entries whose lines are made at once, at most.
constexpr std::size_t kPendingEntries = std::size_t{1} << 15;
// Bytes of the lines of one batch, and of the batches waiting for the
// writer, above which the walk hands the batch on, or waits: at most these,
// and a sixteenth and an eighth of the memory budget. A line holds its
// indent levels, so a deep tree's lines grow with its depth (a chain of
// 50,000 calls makes 6 GB of them): bounded by entries alone, one batch
// outgrew any memory.
constexpr std::size_t kMostBatchBytes = std::size_t{64} << 20;
constexpr std::size_t kMostWaiting = std::size_t{128} << 20;
// A batch whose lines take less than this is made in one part.
constexpr std::size_t kSmallBatchBytes = std::size_t{1} << 20;

std::size_t share_of_budget(std::int64_t divisor, std::size_t most) {
  auto share = static_cast<std::size_t>(std::max<std::int64_t>(memory_budget() / divisor, 1));
  return std::min(share, most);
}

// About the bytes of an entry's lines, a little more rather than less.
std::size_t line_bytes(const SequenceStyle& style, const CallTree::Entry& entry) {
  auto indent = static_cast<std::size_t>(entry.depth + 1) * style.level.size();
  std::size_t text = entry.name.size() + 40;  // with the reference and the tail
  return style.flowchart ? 4 * (indent + text * 3) : indent + text;
}

bool CallingSequences::write(File* data, const Trailer& trailer) {
  if (!find_top_level(data, trailer)) return false;
  if (tree_.top_level().empty()) {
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
  // A run under the test seam keeps the order of its writes and messages.
  std::size_t calls = tree_.calls().entries().size();
  threads_ = side_by_side_threads(calls >= kPendingEntries);
  batch_bytes_ = share_of_budget(16, kMostBatchBytes);
  most_waiting_ = share_of_budget(8, kMostWaiting);
  tree_.strip_references(threads_);
  if (!write_stripped_references(stripped_file_.get())) return work_file_failed(4);
  const std::vector<std::string_view>& top_level = tree_.top_level();
  for (std::size_t i = 0; i < top_level.size(); ++i) {
    // With threads the lines of a root begin with it.
    if (i > 0 && threads_ == 1 && !(write_text(out_, "\n\n") && write_thin_rule(out_))) {
      return false;
    }
    if (!write_tree(top_level[i])) return false;
  }
  if (!write_pending(true)) return false;
  if (!stripped_file_.close()) return work_file_failed(4);
  // Outside the test seam, which counts the reads and writes of each step,
  // the index is made from the walk's expansions in memory, and the sequence
  // index file gets them sorted once, as the index leaves it, instead of
  // written, read back, sorted and written again.
  if (settings.cir != 0 && !faults_active()) {
    if (!top_file_.close()) return work_file_failed(6);
    return end_section_with_index_in_memory();
  }
  if (!write_sequence_index(index_file_.get()) || !index_file_.close()) return work_file_failed(1);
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
  auto progress = [count](std::int64_t k) {
    if (k % 4 == 0) say(1, "%s: %ld%%", kSearching, static_cast<long>(k * 100 / count));
  };
  if (!tree_.load(data, trailer, progress)) return false;
  say(1, "%s: 100%%", kSearching);
  if (tree_.top_level().empty()) {
    say(4, "%s: %s ()", kNoTopLevel, settings.cdt.c_str());
    if (table_.is_defined_function(settings.cdt)) tree_.use_top_level(settings.cdt);
  }
  return true;
}

// The top-level list in name order, as 79-byte name records.
bool CallingSequences::write_top_level_list() {
  const std::vector<std::string_view>& top_level = tree_.top_level();
  std::string bytes(top_level.size() * kNameRecordSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  for (std::string_view name : top_level) {
    encode_name(out, kNameRecordSize, name.data(), name.size());
    out += kNameRecordSize;
  }
  return write_bytes(top_file_.get(), bytes);
}

// An entry a write under the test seam, which counts them; else a write a
// megabyte.
bool CallingSequences::write_stripped_references(File* file) const {
  const std::size_t write_at = faults_active() ? 0 : std::size_t{1} << 20;
  std::span<const CallSection::Entry> entries = tree_.calls().entries();
  std::string bytes;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    bytes.append(entries[e].name);
    bytes.push_back('\0');
    std::span<const CallTree::Kept> kept = tree_.kept_lines(e);
    std::size_t first = bytes.size();
    bytes.resize(first + 4 * (kept.size() + 1), '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data() + first);
    for (const CallTree::Kept& line : kept) {
      encode_i32(out, line.line);
      out += 4;
    }
    if (bytes.size() >= write_at) {
      if (!write_bytes(file, bytes)) return false;
      bytes.clear();
    }
  }
  return bytes.empty() || write_bytes(file, bytes);
}

// The functions shown with their callees, in the order they were met, and
// the line of each.
bool CallingSequences::write_sequence_index(File* file) const {
  return write_bytes(file, index_records(index_entries()));
}

// The expansions as index entries: each function's name and line.
std::vector<SequenceIndexEntry> CallingSequences::index_entries() const {
  const std::vector<CallTree::Expansion>& expansions = tree_.expansions();
  std::vector<SequenceIndexEntry> entries(expansions.size());
  for (std::size_t i = 0; i < expansions.size(); ++i) {
    entries[i] = {table_.name(expansions[i].function), expansions[i].number};
  }
  return entries;
}

// The records of the sequence index file for `entries`, encoded side by
// side in a large project, each part in its own place.
std::string CallingSequences::index_records(const std::vector<SequenceIndexEntry>& entries) const {
  std::string bytes(entries.size() * kSequenceRecordSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  std::size_t parts =
      threads_ > 1 && entries.size() > 1 ? std::min<std::size_t>(entries.size(), 4 * threads_) : 1;
  compute_side_by_side(parts, threads_, [&](std::size_t part) {
    for (std::size_t i = entries.size() * part / parts; i < entries.size() * (part + 1) / parts;
         ++i) {
      encode_sequence_record(out + i * kSequenceRecordSize, entries[i].name, entries[i].line);
    }
  });
  return bytes;
}

// The console tells of each entry that is not a back-reference: of the
// step, and of the line of each callee.
bool CallingSequences::write_tree(std::string_view root) {
  // Asked once: millions of entries would each ask twice.
  const bool shows_lines = say_shows(1);
  const bool shows_steps = say_shows(2);
  bool walked = tree_.walk(root, [this, shows_lines, shows_steps](const CallTree::Entry& entry) {
    bool named = entry.depth > 0 && entry.expanded == 0;
    if (named && shows_lines) {
      say(1, "%s (%c-%ld)", kIncluding, kLocalLetter, static_cast<long>(entry.number));
    }
    if (threads_ > 1) {
      pending_.push_back(entry);
      pending_bytes_ += line_bytes(style_, entry);
      bool full = pending_.size() == kPendingEntries || pending_bytes_ >= batch_bytes_;
      if (full && !write_pending(false)) return false;
    } else {
      tree_entry_text(entry, text_);
      out_line_.clear();
      append_sequence_line(out_line_, style_, entry.number, entry.depth, text_);
      if (!write_bytes(out_, out_line_)) return false;
    }
    if (shows_steps && entry.expanded == 0 && entry.function >= 0) say(2, "%s", kIncluding);
    return true;
  });
  return walked;
}

// Hands the lines of the pending entries to the other threads, to be made
// while the walk goes on, once those of the batch before are made, which go
// to the writer. The `last` batch of the section is made at once, and the
// writer is waited for.
bool CallingSequences::write_pending(bool last) {
  finish_side_by_side();
  if (writer_failed_) return false;
  if (!hand_made_on()) return false;
  if (pending_.empty()) return write_made();
  making_.swap(pending_);
  pending_.clear();
  // A small batch is not worth the threads.
  bool small = making_.size() < kPendingEntries / 16 && pending_bytes_ < kSmallBatchBytes;
  pending_bytes_ = 0;
  std::size_t parts = small ? 1 : std::min<std::size_t>(making_.size(), 4 * threads_);
  lines_.assign(parts, std::string());
  made_parts_ = parts;
  auto make = [this, parts](std::size_t part) {
    std::string text;
    // Made in a string of the thread's own and put in place at the end:
    // the strings of the parts stand side by side in memory, and threads
    // that all changed their lengths at once would slow one another.
    std::string lines;
    for (std::size_t i = making_.size() * part / parts; i < making_.size() * (part + 1) / parts;
         ++i) {
      const CallTree::Entry& entry = making_[i];
      if (entry.depth == 0 && entry.number > 1) {  // a tree after the first
        lines += "\n\n";
        append_thin_rule(lines);
      }
      tree_entry_text(entry, text);
      append_sequence_line(lines, style_, entry.number, entry.depth, text);
    }
    lines_[part] = std::move(lines);
  };
  if (!last && parts > 1 && start_side_by_side(parts, threads_, make)) return true;
  compute_side_by_side(parts, threads_, make);
  // Made here, handed to the writer with the next batch.
  return !last || write_made();
}

// The lines made, and all before them, written.
bool CallingSequences::write_made() {
  finish_side_by_side();
  if (!hand_made_on()) return false;
  writer_.wait_while_more_than(0);
  return !writer_failed_;
}

// Hands the lines made to the writer, once the batches waiting for it leave
// room; or writes them here when it has no thread.
bool CallingSequences::hand_made_on() {
  if (made_parts_ == 0) return true;
  auto batch = std::make_shared<std::vector<std::string>>(std::move(lines_));
  lines_.clear();
  const std::size_t parts = made_parts_;
  made_parts_ = 0;
  std::size_t bytes = 0;
  for (std::size_t part = 0; part < parts; ++part) bytes += (*batch)[part].size();
  while (waiting_ > 0 && waiting_ + bytes > most_waiting_ && handed_ > written_) {
    writer_.wait_while_more_than(handed_ - written_ - 1);
  }
  waiting_ += bytes;
  bool handed = writer_.add([this, batch, parts, bytes] {
    waiting_ -= bytes;
    if (!writer_failed_ && !write_lines(*batch, parts)) writer_failed_ = true;
    batch->clear();  // its memory goes back here, beside the making
    ++written_;
  });
  if (handed) {
    ++handed_;
    return true;
  }
  waiting_ -= bytes;
  return write_lines(*batch, parts);
}

bool CallingSequences::write_lines(const std::vector<std::string>& lines, std::size_t parts) {
  for (std::size_t part = 0; part < parts; ++part) {
    if (!write_bytes(out_, lines[part])) return false;
  }
  return true;
}

bool CallingSequences::end_section(bool with_index) {
  if (with_index) {
    if (!write_calling_sequence_index(out_, temp_names.work(1))) return false;
  } else if (!write_close_line_if_on(out_)) {
    return false;
  }
  return end_section_after_index();
}

bool CallingSequences::end_section_with_index_in_memory() {
  std::vector<SequenceIndexEntry> entries = index_entries();
  if (!write_calling_sequence_index(out_, entries)) return false;
  if (!write_bytes(index_file_.get(), index_records(entries)) || !index_file_.close()) {
    return work_file_failed(1);
  }
  return end_section_after_index();
}

bool CallingSequences::end_section_after_index() {
  if (!write_section_end(out_)) return false;
  return settings.NFI == 0 || write_byte(out_, kFormFeed);
}

}  // namespace

const ChartSet& chart_set(bool graphic) {
  return graphic ? kGraphicChart : kAsciiChart;
}

SequenceStyle::SequenceStyle(bool flowchart_form, int indent_width,
                             const ChartSet& chart_characters)
    : flowchart(flowchart_form), indent(std::clamp(indent_width, 1, 32)), chart(&chart_characters) {
  level.assign(chart_characters[kVertical]).append(static_cast<std::size_t>(indent - 1), ' ');
  for (int i = 0; i < kLevelRun; ++i) levels += level;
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

void tree_entry_text(const CallTree::Entry& entry, std::string& text) {
  text.assign(entry.name).append(" ()");
  if (entry.expanded != 0) {
    text.append(" ... [").append(line_reference(kLocalLetter, entry.expanded)).append("]");
  } else if (entry.function < 0) {
    text.append(" ").append(kExternal);
  }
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
  if (!sequences.write(data.get(), trailer)) return false;
  if (!faults_active()) map.calls = sequences.shared_calls();
  return true;
}

}  // namespace lx
