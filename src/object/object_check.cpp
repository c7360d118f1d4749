#include "object/object_check.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "format/coding.h"
#include "format/object_format.h"
#include "format/records.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "scan/char_class.h"

namespace lx {

namespace {

constexpr unsigned char kEndOfText = 0x1a;
constexpr std::int64_t kPathStart = static_cast<std::int64_t>(kObjectHeader.size()) + 1;
// A u16 count of a function wraps beyond this many lines; the counts of
// such a file are not compared.
constexpr std::int32_t kCountedLines = 65535;

// Counts of line kinds over the lines 1 .. n, so that any range is one
// subtraction.
struct LineCounts {
  std::vector<std::int32_t> empty, code, comment, directive, calls;

  void resize(std::size_t lines) {
    for (auto* v : {&empty, &code, &comment, &directive, &calls}) v->assign(lines + 1, 0);
  }
  static std::int32_t in(const std::vector<std::int32_t>& v, std::int32_t from, std::int32_t to) {
    if (to < from) return 0;
    return v[static_cast<std::size_t>(to)] - v[static_cast<std::size_t>(from) - 1];
  }
};

class ObjectCheck {
 public:
  ObjectCheck(std::string_view image, const ObjectCheckRules& rules)
      : bytes_(reinterpret_cast<const unsigned char*>(image.data())),
        size_(static_cast<std::int64_t>(image.size())),
        rules_(rules) {}

  const char* run() {
    if (const char* fault = layout()) return fault;
    if (const char* fault = line_records()) return fault;
    if (const char* fault = section(trailer_.calls(), trailer_.identifiers(), true)) return fault;
    if (const char* fault = section(trailer_.identifiers(), trailer_.lines(), false)) return fault;
    if (const char* fault = totals()) return fault;
    return functions();
  }

 private:
  const unsigned char* at(std::int64_t offset) const { return bytes_ + offset; }

  const char* layout();
  const char* line_records();
  const char* section(std::int64_t begin, std::int64_t end, bool calls);
  const char* entry_name(std::string_view name, bool calls);
  const char* entry_values(const SectionEntryView& entry, bool calls);
  const char* totals() const;
  const char* functions() const;
  const char* function(const FunctionRecord& f) const;

  const unsigned char* bytes_;
  std::int64_t size_;
  ObjectCheckRules rules_;
  Trailer trailer_;
  TotalsRecord totals_;
  std::vector<LineRecord> lines_;
  LineCounts counts_;
  std::int64_t values_[2] = {0, 0};  // identifier, call values
  std::string previous_name_;
};

// Header, mark, path, the source record of this layout, and a trailer that
// lays the parts out without gaps: totals, functions, the two sections, the
// line records, the trailer.
const char* ObjectCheck::layout() {
  constexpr std::int64_t kTrailer = static_cast<std::int64_t>(kTrailerSize);
  constexpr std::int64_t kTotals = static_cast<std::int64_t>(kTotalsRecordSize);
  constexpr std::int64_t kSource = static_cast<std::int64_t>(kSourceRecordSize);
  if (size_ < kPathStart + 2 + kSource + kTotals + kTrailer) return "too short";
  if (std::memcmp(bytes_, kObjectHeader.data(), kObjectHeader.size()) != 0) return "header text";
  if (bytes_[kObjectHeader.size()] != kEndOfText) return "end-of-text mark";
  trailer_ = Trailer::decode(at(size_ - kTrailer));
  const std::int64_t t0 = trailer_.totals();
  if (t0 < kPathStart + 2 + kSource ||
      t0 > kPathStart + static_cast<std::int64_t>(kMaxPathLength) + 1 + kSource ||
      t0 + kTotals > size_ - kTrailer) {
    return "totals offset";
  }
  const std::int64_t s0 = t0 - kSource;
  if (std::memchr(at(kPathStart), 0, static_cast<std::size_t>(s0 - kPathStart)) != at(s0 - 1)) {
    return "source path";
  }
  if (SourceRecord::decode(at(s0)).layout != kObjectLayoutVersion) return "layout version";
  totals_ = TotalsRecord::decode(at(t0));
  if (trailer_.functions() != t0 + kTotals) return "functions offset";
  if (totals_.functions < 0 ||
      trailer_.calls() !=
          trailer_.functions() +
              std::int64_t{totals_.functions} * static_cast<std::int64_t>(kFunctionRecordSize)) {
    return "calls offset";
  }
  if (trailer_.identifiers() < trailer_.calls() || trailer_.lines() < trailer_.identifiers()) {
    return "section offsets";
  }
  if (totals_.lines < 0 ||
      std::int64_t{trailer_.lines()} + std::int64_t{totals_.lines} * 4 + kTrailer != size_) {
    return "line records";
  }
  return nullptr;
}

// Each record as the scanner leaves it: no bits beyond the flags; a line
// begins in a comment when the one before ended in one; the comment-line
// flag follows from the others; a line without code changes no depth.
const char* ObjectCheck::line_records() {
  const auto count = static_cast<std::size_t>(totals_.lines);
  lines_.resize(count);
  counts_.resize(count);
  LineRecord before;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* in = at(trailer_.lines() + 4 * static_cast<std::int64_t>(i));
    if ((in[2] & 0xfe) != 0 || in[3] != 0) return "line record bits";
    const LineRecord line = LineRecord::decode(in);
    bool comment_line = !(line.hasCode || line.isPreprocessor || (line.isEmpty && !line.inComment));
    if (line.beganInComment != before.inComment || line.isCommentLine != comment_line ||
        (line.hasCode && line.isEmpty) || (line.isPreprocessor && !line.hasCode) ||
        (line.isEmpty && line.inComment != line.beganInComment)) {
      return "line record flags";
    }
    if (!line.hasCode &&
        (line.blockDepth != before.blockDepth || line.parenDepth != before.parenDepth)) {
      return "line record depth";
    }
    lines_[i] = line;
    counts_.empty[i + 1] = counts_.empty[i] + line.isEmpty;
    counts_.code[i + 1] = counts_.code[i] + (line.hasCode && !line.isPreprocessor);
    counts_.comment[i + 1] = counts_.comment[i] + line.isCommentLine;
    counts_.directive[i + 1] = counts_.directive[i] + line.isPreprocessor;
    before = line;
  }
  return nullptr;
}

// Entries as the one parser of the format reads them, in strictly rising
// order of their names, each value a line with code.
const char* ObjectCheck::section(std::int64_t begin, std::int64_t end, bool calls) {
  previous_name_.clear();
  std::int64_t position = begin;
  while (position < end) {
    SectionEntryView entry;
    switch (parse_section_entry(at(position), static_cast<std::size_t>(end - position), entry)) {
      case EntryParse::kWhole:
        break;
      case EntryParse::kValuesCut:
        return "entry values";
      case EntryParse::kBadValue:
        return "entry line";
      default:
        return "entry name";
    }
    if (const char* fault = entry_name(entry.name, calls)) return fault;
    if (const char* fault = entry_values(entry, calls)) return fault;
    position += static_cast<std::int64_t>(entry.size);
  }
  if (calls) {
    for (std::size_t n = 1; n < counts_.calls.size(); ++n) counts_.calls[n] += counts_.calls[n - 1];
  }
  return nullptr;
}

// Calls are the words before "(", identifiers the words that begin with a
// letter and may hold dots (a "->" is kept as ".").
const char* ObjectCheck::entry_name(std::string_view name, bool calls) {
  for (char c : name) {
    if (!is_identifier_char(c) && (calls || c != '.')) return "entry name";
  }
  if (!calls && (is_digit(name[0]) || name[0] == '.')) return "entry name";
  if (!previous_name_.empty() &&
      std::string_view(previous_name_).compare(name) >= 0) {  // bytes compare unsigned
    return "entry order";
  }
  previous_name_.assign(name);
  return nullptr;
}

const char* ObjectCheck::entry_values(const SectionEntryView& entry, bool calls) {
  std::int32_t last = 0;
  for (std::size_t i = 0; i < entry.count; ++i) {
    std::int32_t value = entry.value(i);
    if (value < 1 || value > totals_.lines) return "entry line";
    if (value < last && (calls || rules_.identifiers_rise)) return "entry line order";
    if (!lines_[static_cast<std::size_t>(value - 1)].hasCode) return "entry line without code";
    last = value;
    ++values_[calls ? 1 : 0];
    if (calls) ++counts_.calls[static_cast<std::size_t>(value)];
  }
  return nullptr;
}

// The totals agree with the line records and the sections. Comment blocks
// are not counted by any record: at least each line on which a comment
// begins holds one, but for a directive line, whose comments are followed
// and not counted.
const char* ObjectCheck::totals() const {
  const std::int32_t n = totals_.lines;
  if (totals_.emptyLines != LineCounts::in(counts_.empty, 1, n) ||
      totals_.commentLines != LineCounts::in(counts_.comment, 1, n) ||
      totals_.preprocessorLines != LineCounts::in(counts_.directive, 1, n) ||
      totals_.codeLines != LineCounts::in(counts_.code, 1, n) + totals_.preprocessorLines ||
      totals_.callOccurrences != values_[1] || totals_.identifierOccurrences != values_[0]) {
    return "totals";
  }
  std::int32_t comments_begin = 0;
  for (const LineRecord& line : lines_) {
    comments_begin +=
        !line.isPreprocessor && !line.beganInComment && (line.inComment || line.isCommentLine);
  }
  return totals_.commentBlocks < comments_begin ? "totals" : nullptr;
}

const char* ObjectCheck::functions() const {
  const unsigned char* previous = nullptr;
  std::int64_t comment_blocks = 0;
  for (std::int32_t k = 0; k < totals_.functions; ++k) {
    const unsigned char* in =
        at(trailer_.functions() + std::int64_t{k} * static_cast<std::int64_t>(kFunctionRecordSize));
    if (previous && std::memcmp(previous, in, kFunctionRecordSize) > 0) return "function order";
    previous = in;
    const void* nul = std::memchr(in, 0, kMaxNameLength + 1);
    if (nul == nullptr || nul == in) return "function name";
    const auto* name_end = static_cast<const unsigned char*>(nul);
    for (const unsigned char* c = in; c < name_end; ++c) {
      if (!is_identifier_char(static_cast<char>(*c))) return "function name";
    }
    for (const unsigned char* c = name_end; c < in + kNameRecordSize; ++c) {
      if (*c != 0) return "function name";
    }
    const FunctionRecord f = FunctionRecord::decode(in);
    if (const char* fault = function(f)) return fault;
    comment_blocks += f.commentBlocks;
  }
  return comment_blocks > totals_.commentBlocks ? "function comment blocks" : nullptr;
}

// A function's record is written when its body closes on its last line,
// which then counts for it no more, or at the end of the source with the
// body still open. Its counts are those of the line records of its extent
// (the comment lines from the header on, the others from the body on); its
// calls are those of its body, all of the lines strictly inside it.
const char* ObjectCheck::function(const FunctionRecord& f) const {
  const std::int32_t lines = totals_.lines;
  if (f.bodyOpen != 1 || f.headerLine < 1 || f.bodyLine < f.headerLine || f.bodyLine > lines ||
      f.callCount < 0) {
    return "function lines";
  }
  if (lines > kCountedLines) return nullptr;
  const std::int32_t last = f.headerLine + f.lineCount - 1;
  if (f.lineCount < 1 || last < f.bodyLine || last > lines) return "function lines";
  auto agrees = [&](std::int32_t counted_to) {
    const LineCounts& c = counts_;
    std::int32_t calls_inside = LineCounts::in(c.calls, f.bodyLine + 1, counted_to);
    return f.emptyLines == LineCounts::in(c.empty, f.bodyLine, counted_to) &&
           f.codeLines == LineCounts::in(c.code, f.bodyLine, counted_to) &&
           f.commentLines == LineCounts::in(c.comment, f.headerLine, counted_to) &&
           f.preprocessorLines == LineCounts::in(c.directive, f.bodyLine, counted_to) &&
           f.callCount >= calls_inside &&
           f.callCount <= LineCounts::in(c.calls, f.bodyLine, last) &&
           f.commentBlocks <= totals_.commentBlocks;
  };
  if (agrees(last - 1) || (last == lines && agrees(last))) return nullptr;
  return "function counts";
}

}  // namespace

const char* object_image_fault(std::string_view image, const ObjectCheckRules& rules) {
  return ObjectCheck(image, rules).run();
}

bool object_file_usable(std::string_view path, const ObjectCheckRules& rules) {
  File* file = open_file(path, "r+b");
  if (!file) {
    report_error(kErrOpenFile, path, Module::kConv);
    return false;
  }
  std::string image;
  bool usable = read_object_image(file, image) && object_image_fault(image, rules) == nullptr;
  close_file(file);
  return usable;
}

}  // namespace lx
