// The annotation in front of a listed line, as the map and the linked pages
// write it: the line-reference columns ("%c-%ld" padded to 9 characters)
// and the kind column ("Comment", a depth such as B--3, or blanks).
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "format/records.h"
#include "platform/paths.h"

namespace lx::annotation {

inline constexpr const char kCommentKind[] = "Comment  ";
inline constexpr std::size_t kColumn = 9;
inline constexpr int kShownDigits = 7;  // of a 9-character column after the letter and "-"
inline constexpr int kLongestDepthRun = 6;

inline void append_number(std::string& out, std::int64_t number) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, end);
}

// "%c-%ld" and blanks up to the width of the column.
inline void append_line_column(std::string& out, char letter, std::int64_t number) {
  out += letter;
  out += '-';
  append_number(out, number);
  int blanks = kShownDigits - digits_of(number);
  if (blanks > 0) out.append(static_cast<std::size_t>(blanks), ' ');
}

// The kind column: "Comment" for a comment line (with `comments`), the
// depth shown for a line in a block (with `depths`), else blanks while
// either column is on.
inline void append_kind_column(std::string& out, const LineRecord& record, int shown_depth,
                               bool depths, bool comments) {
  if (record.isCommentLine) {
    if (comments) {
      out += kCommentKind;
    } else if (depths) {
      out.append(kColumn, ' ');
    }
  } else if (shown_depth > 0 && depths && !record.isEmpty) {
    int run = std::min(shown_depth - 1, kLongestDepthRun);
    out += 'B';
    out.append(static_cast<std::size_t>(run), '-');
    append_number(out, shown_depth);
    out.append(static_cast<std::size_t>(kShownDigits - run), ' ');
  } else if (depths || comments) {
    out.append(kColumn, ' ');
  }
}

}  // namespace lx::annotation
