// The per-line state machine. `LineScanner::run` is the one loop over the
// characters; for each character the rules are tried in a fixed order,
// each a branch of its own: directive, non-blank bookkeeping, inside a
// comment, comment openers, literals, braces, parentheses, backslash,
// words.
#include "scan/scan_line.h"

#include <algorithm>
#include <cstring>

#include "base/console.h"
#include "base/errors.h"
#include "scan/char_class.h"
#include "scan/scanner.h"

namespace lx {

namespace {

constexpr int kMaxBlockDepth = 15;
constexpr std::uint8_t kParenMask = 0x1f;  // the depth is a 5-bit counter

void bump(std::uint16_t& count) {
  count = static_cast<std::uint16_t>(count + 1);
}

bool body_open(const ScanState& state) {
  return state.function.bodyOpen != 0;
}

void begin_line(ScanState& state) {
  LineRecord& line = state.line;
  if (!state.continuesLiteral) {
    line.inChar = false;
    line.inString = false;
  }
  line.isCommentLine = true;
  line.isEmpty = true;
  line.hasCode = false;
  line.isPreprocessor = false;
  ++state.totals.lines;
  if (state.function.current()) bump(state.function.lineCount);
  line.beganInComment = line.inComment;
}

void count_directive(ScanState& state) {
  ++state.totals.preprocessorLines;
  state.line.isPreprocessor = true;
  state.line.hasCode = true;
  state.line.isEmpty = false;
  if (body_open(state)) bump(state.function.preprocessorLines);
}

bool followed_at(std::string_view text, std::size_t at, char c) {
  return at + 1 < text.size() && text[at + 1] == c;
}

// The text of a directive from `at` on is looked at only for the comments
// in it and for the literals that hide comment marks: a comment opened
// there goes on into the next lines, and one that ends there ends, as the
// compiler reads them. Nothing is counted and nothing else is recorded.
void follow_directive_text(std::string_view text, std::size_t at, ScanState& state) {
  LineRecord& line = state.line;
  DirectiveText& in = state.directiveText;
  for (; at < text.size() && in != DirectiveText::kLineComment; ++at) {
    char ch = text[at];
    if (line.inComment) {
      if (ch == '*' && followed_at(text, at, '/')) {
        line.inComment = false;
        ++at;
      }
    } else if (ch == '\\') {
      ++at;
    } else if (in == DirectiveText::kString || in == DirectiveText::kChar) {
      if (ch == (in == DirectiveText::kString ? '"' : '\'')) in = DirectiveText::kCode;
    } else if (ch == '"') {
      in = DirectiveText::kString;
    } else if (ch == '\'') {
      in = DirectiveText::kChar;
    } else if (ch == '/' && followed_at(text, at, '*')) {
      line.inComment = true;
      ++at;
    } else if (ch == '/' && followed_at(text, at, '/')) {
      in = DirectiveText::kLineComment;
    }
  }
}

// The "#" at `at` makes the line a directive.
void begin_directive(std::string_view text, std::size_t at, ScanState& state) {
  count_directive(state);
  state.directiveInComment = state.line.inComment;
  state.directiveText = DirectiveText::kCode;
  follow_directive_text(text, at + 1, state);
}

// A line counts twice at most: as empty and comment (a blank line inside a
// comment), or as code and directive in the totals.
void end_line(ScanState& state) {
  LineRecord& line = state.line;
  if (line.hasCode || line.isPreprocessor || (line.isEmpty && !line.inComment)) {
    line.isCommentLine = false;
  } else {
    ++state.totals.commentLines;
    if (state.function.current()) bump(state.function.commentLines);
  }
  if (line.isEmpty) {
    ++state.totals.emptyLines;
    if (body_open(state)) bump(state.function.emptyLines);
  }
  if (line.hasCode) {
    ++state.totals.codeLines;
    if (!line.isPreprocessor && body_open(state)) bump(state.function.codeLines);
  }
}

std::string_view without_newline(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

bool ends_in_backslash(std::string_view text) {
  text = without_newline(text);
  return !text.empty() && text.back() == '\\';
}

// The word before the "(" at `paren`: step back over spaces and tabs, then
// over identifier characters, never before the start of the line. Empty
// when there is no word. The word may be longer than a name may be.
std::string_view name_before(std::string_view text, std::size_t paren) {
  if (paren == 0) return {};
  std::size_t at = paren - 1;
  while (at > 0 && is_space_or_tab(text[at])) --at;
  if (!is_identifier_char(text[at])) return {};
  std::size_t end = at + 1;
  while (at > 0 && is_identifier_char(text[at - 1])) --at;
  return text.substr(at, end - at);
}

class LineScanner {
 public:
  LineScanner(ScanState& state, std::string_view text)
      : state_(state), line_(state.line), text_(text) {}

  // False on a scan error or a failed write. Stops early, with the rest of
  // the line unseen, at a directive or a line comment.
  bool run() {
    for (at_ = 0; at_ < text_.size(); ++at_) {
      if (in_literal() && settled()) {
        skip_literal_text();
        if (at_ == text_.size()) break;
      }
      char ch = text_[at_];
      if (ch == '#' && !line_.inString && !line_.inChar) {
        if (opens_a_directive()) state_.conditionals.directive(text_.substr(at_ + 1), line_);
        begin_directive(text_, at_, state_);
        return true;
      }
      bool blank = is_blank(ch);
      if (!blank && !note_non_blank(ch)) return false;
      if (line_.inComment) {
        skip_comment();
        continue;
      }
      if (opens_comment(ch)) {
        if (text_[at_ + 1] == '*') {
          open_block_comment();
          continue;
        }
        count_line_comment();
        return true;
      }
      if (blank) {
        // Outside a comment a blank changes nothing: the run of them is passed.
        while (at_ + 1 < text_.size() && is_blank(text_[at_ + 1])) ++at_;
        continue;
      }
      line_.isCommentLine = false;
      if (!take(ch)) return false;
    }
    return true;
  }

 private:
  bool in_literal() const { return line_.inString || line_.inChar; }
  // What the first non-blank of a line decides is decided: the next ones
  // inside a literal change nothing but at its quote or a backslash.
  bool settled() const {
    return !line_.isEmpty && line_.hasCode && !line_.isCommentLine && state_.pending.empty();
  }
  // Passes the characters of a literal up to its closing quote or a
  // backslash (or the end of the line).
  void skip_literal_text() {
    const char quote = line_.inString ? '"' : '\'';
    while (at_ < text_.size() && text_[at_] != quote && text_[at_] != '\\') ++at_;
  }

  // Only a "#" that is the first non-blank character of its line, met
  // outside a comment, is a directive for the conditionals.
  bool opens_a_directive() const {
    if (line_.inComment) return false;
    for (std::size_t j = 0; j < at_; ++j) {
      if (!is_blank(text_[j])) return false;
    }
    return true;
  }
  bool followed_by(char c) const { return followed_at(text_, at_, c); }
  // "/*" or "//" outside string and character literals: inside either, as
  // in '/*', the two characters are part of the literal.
  bool opens_comment(char ch) const {
    return ch == '/' && !in_literal() && (followed_by('*') || followed_by('/'));
  }

  // Any non-blank decides the pending identifier: a name followed by "("
  // is a call or a function name, never an identifier.
  bool note_non_blank(char ch) {
    line_.isEmpty = false;
    if (!line_.inComment && !opens_comment(ch)) line_.hasCode = true;
    if (state_.pending.empty()) return true;
    if (ch != '(') {
      if (!state_.sink->write_identifier(state_.pending.scanned())) return false;
      ++state_.totals.identifierOccurrences;
    }
    state_.pending.clear();
    return true;
  }

  // Looks for "*/" from the current character on. The line's last
  // character is never looked at: it is normally the newline.
  void skip_comment() {
    std::size_t j = at_;
    // Up to the first non-blank, which may be the "*" that ends it.
    while (line_.isEmpty && j + 1 < text_.size()) {
      if (!is_blank(text_[j])) {
        line_.isEmpty = false;
        break;
      }
      ++j;
    }
    const char* text = text_.data();
    while (j + 1 < text_.size()) {
      const void* star = std::memchr(text + j, '*', text_.size() - 1 - j);
      if (!star) break;
      j = static_cast<std::size_t>(static_cast<const char*>(star) - text);
      if (text_[j + 1] == '/') {
        line_.inComment = false;
        at_ = j + 1;
        return;
      }
      ++j;
    }
    at_ = text_.size() - 1;
  }

  void open_block_comment() {
    line_.inComment = true;
    ++state_.totals.commentBlocks;
    if (state_.function.current()) bump(state_.function.commentBlocks);
    ++at_;
  }

  void count_line_comment() {
    ++state_.totals.commentBlocks;
    if (body_open(state_)) bump(state_.function.commentBlocks);
  }

  bool take(char ch) {
    switch (ch) {
      case '\'':
        if (!line_.inString) line_.inChar = !line_.inChar;
        return true;
      case '"':
        if (!line_.inChar) line_.inString = !line_.inString;
        return true;
      case '{':
        return in_literal() || open_brace();
      case '}':
        return in_literal() || close_brace();
      case ')':
        if (!in_literal() && line_.parenDepth > 0) close_paren();
        return true;
      case '(':
        return in_literal() || open_paren();
      case '\\':  // an escaped quote does not end a literal
        if (at_ + 1 < text_.size()) ++at_;
        return true;
      default:
        if (in_literal() || !is_identifier_char(ch)) return true;
        return is_digit(ch) ? skip_number() : take_identifier();
    }
  }

  bool fail(int code) {
    say(1, "%s (%ld)", kScanningLines, static_cast<long>(state_.totals.lines));
    report_error_at(code, state_.source, state_.totals.lines, Module::kScanf);
    return false;
  }

  bool open_brace() {
    if (line_.blockDepth == kMaxBlockDepth) return fail(kErrTooManyBlockLevels);
    ++line_.blockDepth;
    FunctionRecord& function = state_.function;
    if (function.current() && !function.bodyOpen && line_.blockDepth == 1) {
      function.bodyOpen = 1;
      function.bodyLine = state_.totals.lines;
      ++state_.totals.functions;
    }
    return true;
  }

  // The record is written the moment the body closes, so nothing after the
  // brace on its line counts for the function.
  bool close_brace() {
    if (line_.blockDepth == 0) return fail(kErrIllegalBlockLevel);
    --line_.blockDepth;
    if (line_.blockDepth == 0 && body_open(state_)) {
      if (!state_.sink->write_function(state_.function)) return false;
      state_.function = FunctionRecord{};
    }
    return true;
  }

  // ")" then ";" at file level: the name seen was a declaration. Only
  // spaces and tabs are passed over, so a ";" on a later line does not count.
  void close_paren() {
    line_.parenDepth = static_cast<std::uint8_t>(line_.parenDepth - 1);
    std::size_t j = at_ + 1;
    while (j < text_.size() && is_space_or_tab(text_[j])) ++j;
    if (j < text_.size() && text_[j] == ';' && line_.blockDepth == 0 && line_.parenDepth == 0) {
      state_.function = FunctionRecord{};
    }
  }

  bool open_paren() {
    bool names_function =
        line_.blockDepth == 0 && line_.parenDepth == 0 && !state_.function.current();
    bool calls = line_.blockDepth >= 1;
    line_.parenDepth = static_cast<std::uint8_t>((line_.parenDepth + 1) & kParenMask);
    if (!names_function && !calls) return true;
    std::string_view name = name_before(text_, at_);
    if (name.empty()) return true;
    if (name.size() > kMaxNameLength) return fail(kErrFunctionNameTooLong);
    if (names_function) {
      // Only the later keywords are consulted here: `__attribute__((cold))`
      // on the line before a header is no function.
      if (is_later_keyword(name)) return true;
      state_.function.set_name(name);
      state_.function.headerLine = state_.totals.lines;
      bump(state_.function.lineCount);  // the header line was not counted at its start
      return true;
    }
    return record_call(name);
  }

  bool record_call(std::string_view name) {
    if (is_keyword(name)) return true;
    if (!state_.sink->write_call({name, state_.totals.lines})) return false;
    ++state_.totals.callOccurrences;
    if (body_open(state_)) ++state_.function.callCount;
    return true;
  }

  // 0x1F, 10L and 1e5 are skipped whole; a "." ends the run.
  bool skip_number() {
    while (at_ + 1 < text_.size() && is_identifier_char(text_[at_ + 1])) ++at_;
    return true;
  }

  // Collects identifier characters and "." unchanged and "->" as ".", up to
  // the longest name, as the pending identifier (empty when it is nothing
  // but a keyword). Nothing is pending here: the non-blank before decided.
  bool take_identifier() {
    char* name = state_.pending.room();
    const char* text = text_.data();
    const std::size_t size = text_.size();
    std::size_t length = 0;
    std::size_t j = at_;
    // Run by run: the characters up to the next "->" or the end of the
    // name are found first and copied at once.
    while (j < size && length < kMaxNameLength) {
      std::size_t end = j;
      std::size_t last = std::min(size, j + (kMaxNameLength - length));
      while (end < last && is_name_part(text[end])) ++end;
      std::memcpy(name + length, text + j, end - j);
      length += end - j;
      j = end;
      if (j + 1 < size && length < kMaxNameLength && text[j] == '-' && text[j + 1] == '>') {
        name[length++] = '.';
        j += 2;
        continue;
      }
      break;
    }
    if (length == kMaxNameLength && j < text_.size() && is_identifier_char(text_[j])) {
      return fail(kErrIdentifierTooLong);
    }
    at_ = j - 1;
    if (!is_keyword(std::string_view(name, length)))
      state_.pending.set(length, state_.totals.lines);
    return true;
  }

  ScanState& state_;
  LineRecord& line_;
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

bool scan_line(std::string_view text, ScanState& state) {
  begin_line(state);
  if (state.continuesDirective) {
    // Only its comments are followed: braces and names in a macro body
    // must not count as code.
    count_directive(state);
    follow_directive_text(text, 0, state);
  } else if (!LineScanner(state, text).run()) {
    return false;
  }
  end_line(state);
  // A "#" met inside a comment makes no directive, so it continues nothing.
  state.continuesDirective =
      state.line.isPreprocessor && !state.directiveInComment && ends_in_backslash(text);
  state.continuesLiteral = continues_literal(state.line, text);
  return true;
}

bool finish_scan(ScanState& state) {
  if (!state.pending.empty()) {
    if (!state.sink->write_identifier(state.pending.scanned())) return false;
    ++state.totals.identifierOccurrences;
    state.pending.clear();
  }
  if (body_open(state)) {
    // Counted in `functions` when its body opened; written with what it holds.
    if (!state.sink->write_function(state.function)) return false;
    state.function = FunctionRecord{};
  }
  return true;
}

}  // namespace lx
