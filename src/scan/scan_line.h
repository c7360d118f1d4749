// The scanner's state machine for one line of C source.
//
// `scan_line` walks one line (with its newline, if it has one) character by
// character and updates the state of the scan in place: the current line
// record, the current function record, the totals of the source and the
// pending identifier. What it finds goes to a `ScanSink`: calls (tmp1),
// finished function records (tmp3) and identifiers (tmp4). The caller
// writes the line record (tmp2) after each line, and calls `finish_scan`
// once after the last line.
//
// The line must be at most 255 characters long; `scan_source` checks that.
// On a scan error (21, 25, 27, 28) the progress line with the current line
// number is printed and the error is reported under module scanf, with
// "path:line" of the source as its argument; a failed
// sink write is not reported here (the sink decides). Either way the
// result is false and the state is left where the error stopped it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "format/records.h"
#include "scan/conditionals.h"

namespace lx {

// A call or an identifier as the scanner finds it: the name (at most
// kMaxNameLength characters) and its line. The name lives only as long as
// the call it is handed to.
struct ScannedName {
  std::string_view name;
  std::int32_t line = 0;
};

// Receives the records of a scan in the order they are found.
class ScanSink {
 public:
  virtual ~ScanSink() = default;
  [[nodiscard]] virtual bool write_call(const ScannedName& call) = 0;
  [[nodiscard]] virtual bool write_function(const FunctionRecord& function) = 0;
  [[nodiscard]] virtual bool write_identifier(const ScannedName& identifier) = 0;
};

// The last identifier, until the next non-blank decides what it is.
class PendingName {
 public:
  bool empty() const { return length_ == 0; }
  void clear() { length_ = 0; }
  ScannedName scanned() const { return {std::string_view(text_.data(), length_), line_}; }
  // Room for a name being collected; `set` then gives its length.
  char* room() { return text_.data(); }
  void set(std::size_t length, std::int32_t line) {
    length_ = static_cast<std::uint8_t>(length);
    line_ = line;
  }

 private:
  std::array<char, kMaxNameLength> text_;
  std::uint8_t length_ = 0;
  std::int32_t line_ = 0;
};

// Where the text of a directive stands at the end of a line, for the
// directive's next line when it goes on.
enum class DirectiveText : std::uint8_t { kCode, kString, kChar, kLineComment };

struct ScanState {
  LineRecord line;
  FunctionRecord function;  // current when its name is not empty
  TotalsRecord totals;
  PendingName pending;
  // The last line was a directive that ends in a backslash: the next line
  // continues it.
  bool continuesDirective = false;
  // The "#" of the last directive was met inside a comment.
  bool directiveInComment = false;
  DirectiveText directiveText = DirectiveText::kCode;
  // The last line ended inside a string or character literal with an
  // escaped line end: the next line begins inside that literal.
  bool continuesLiteral = false;
  ConditionalStack conditionals;
  std::string_view source;  // the source path, for error reports
  ScanSink* sink = nullptr;
};

// The text of progress lines while lines are scanned.
inline constexpr const char* kScanningLines = "Scanning lines in source";

[[nodiscard]] bool scan_line(std::string_view text, ScanState& state);

// End of the source: writes the pending identifier, and the record of a
// function whose body is still open (it was counted in `functions` when
// its body opened). False when a sink write fails.
[[nodiscard]] bool finish_scan(ScanState& state);

}  // namespace lx
