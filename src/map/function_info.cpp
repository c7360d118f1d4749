/*
 * Gathers each function's block in one reused buffer and writes it to the map, the counts first
 * and then the callers. The callers need the call section and an index of shared names, which
 * load_calls prepares once, at the first block that lists callers or earlier through preload.
 * Callers are worked out by name, so the text for a name held by several records is kept and
 * reused within a size limit.
 */
#include "map/function_info.h"

#include "map/function_names.h"
#include "map/function_table.h"
#include "map/map_layout.h"
#include "map/section_data.h"
#include "options/settings.h"
#include "platform/files.h"

namespace lx {

namespace {

constexpr const char kGeneralInfo[] = "General info about";
constexpr const char kCallersOf[] = "List of callers of";
constexpr const char kNoCaller[] = "No caller";
constexpr const char kBlockOpen[] = "/*\n";
constexpr const char kBlockClose[] = "*/\n";
constexpr const char kBlankMark[] = "  \n";  // a mark line inside the source's comment

struct CountLine {
  std::int16_t Settings::*option;
  const char* label;
  std::uint16_t FunctionRecord::*count;
};

// In the order they are written.
constexpr CountLine kCountLines[] = {
    {&Settings::LLF, "Total number of lines", &FunctionRecord::lineCount},
    {&Settings::LEF, "Empty lines", &FunctionRecord::emptyLines},
    {&Settings::LCF, "Commentlines", &FunctionRecord::commentLines},
    {&Settings::LCO, "Lines with code", &FunctionRecord::codeLines},
    {&Settings::LCC, "Blocks of comment", &FunctionRecord::commentBlocks},
};

// LLC is left out on purpose: write uses this to decide whether the counts heading appears at all
// when only callers are asked for.
bool any_count_wanted() {
  for (const CountLine& line : kCountLines) {
    if (settings.*line.option != 0) return true;
  }
  return false;
}

void append_heading(std::string& out, const std::string& blank, const char* label,
                    std::string_view name) {
  out.append(blank).append(label).append(" '").append(name).append(" ()':\n\n");
}

}  // namespace

// The table is held by reference and must outlive this object.
FunctionInfo::FunctionInfo(const FunctionTable& table, char letter, std::string blank_annotation,
                           std::shared_ptr<const CallSection> calls)
    : table_(table),
      letter_(letter),
      blank_(std::move(blank_annotation)),
      calls_(std::move(calls)) {}

bool FunctionInfo::wanted() {
  return any_count_wanted() || settings.LLC != 0;
}

bool FunctionInfo::write(File* map, File* data, const Trailer& trailer,
                         const FunctionRecord& function, bool inside_comment) {
  if (!wanted()) return true;
  std::string_view name = function.name_view();
  std::string& out = text_;
  const char* open = comment_marks_on() ? (inside_comment ? kBlankMark : kBlockOpen) : "\n";
  const char* close = comment_marks_on() ? (inside_comment ? kBlankMark : kBlockClose) : "\n";
  out.assign(open);
  if (any_count_wanted()) {
    append_heading(out, blank_, kGeneralInfo, name);
    for (const CountLine& line : kCountLines) {
      if (settings.*line.option == 0) continue;
      out.append(blank_).append(line.label).append(": ");
      out.append(std::to_string(function.*line.count)).append("\n");
    }
    if (settings.LLC != 0) out += '\n';
  }
  if (settings.LLC != 0) {
    append_heading(out, blank_, kCallersOf, name);
    // The text so far goes out before the callers are gathered, so a failed load leaves the block
    // begun in the map. Both branches below then replace the buffer's content, or the headings
    // would be written twice.
    if (!write_bytes(map, out) || !load_calls(data, trailer)) return false;
    // Only the callers of a name that several functions share are kept.
    std::int32_t index = table_.index_of(function);
    if (index >= 0 && !shares_name(static_cast<std::size_t>(index))) {
      out.clear();
      append_callers(out, name);
    } else {
      // Copied, because the closing mark is appended to the buffer and must not end up in the kept
      // text.
      out.assign(callers_of(name));
    }
  }
  out += close;
  return write_bytes(map, out);
}

bool FunctionInfo::preload(File* data, const Trailer& trailer) {
  return !wanted() || settings.LLC == 0 || load_calls(data, trailer);
}

bool FunctionInfo::load_calls(File* data, const Trailer& trailer) {
  if (loaded_) return true;
  first_of_name_ = first_records_of_names(table_);
  // Counts are held at the first record of each name. For the names a, b, b, c the first records
  // are 0, 1, 1, 3 and the counts 1, 2, 0, 1, so shares_name looks up record 2 through record 1
  // and finds 2.
  records_of_name_.assign(first_of_name_.size(), 0);
  for (std::int32_t first : first_of_name_) ++records_of_name_[static_cast<std::size_t>(first)];
  if (!calls_) {
    auto calls = std::make_shared<CallSection>();
    std::int64_t position = tell_file(data);
    // The section is adopted only once it is loaded and the position is restored; after a failure
    // loaded_ stays false and the next call tries again.
    if (position < 0 || !calls->load(data, trailer) || !seek_file(data, position, 0)) return false;
    calls_ = std::move(calls);
  }
  loaded_ = true;
  return true;
}

bool FunctionInfo::shares_name(std::size_t index) const {
  return index >= first_of_name_.size() ||
         records_of_name_[static_cast<std::size_t>(first_of_name_[index])] > 1;
}

const std::string& FunctionInfo::callers_of(std::string_view name) {
  auto found = callers_text_.find(name);
  if (found != callers_text_.end()) return found->second;
  std::string text;
  append_callers(text, name);
  constexpr std::size_t kMostKept = std::size_t{4} << 20;
  // Over 4 MiB of names and texts, everything kept is dropped before the new text goes in, so a
  // single larger text is still stored. The reference returned is therefore good only until the
  // next call.
  if (callers_bytes_ + text.size() + name.size() > kMostKept) {
    callers_text_.clear();
    callers_bytes_ = 0;
  }
  callers_bytes_ += text.size() + name.size();
  return callers_text_.emplace(std::string(name), std::move(text)).first->second;
}

// Needs load_calls to have succeeded, since it reads the call section and the first records of
// names. The call lines held for the name are reduced to callers, given as table indexes.
void FunctionInfo::append_callers(std::string& out, std::string_view name) {
  held_.clear();
  held_call_lines(*calls_, table_, name, held_);
  callers_.clear();
  callers_of_calls(held_, first_of_name_, callers_);
  for (std::int32_t caller : callers_) {
    out.append(blank_).append(table_.name(caller)).append(" ()\t");
    append_line_reference(out, letter_, table_.at(caller).headerLine);
    out += '\n';
  }
  if (callers_.empty()) out.append(blank_).append(kNoCaller).append("\n");
}

}  // namespace lx
