// The annotation in front of a listed line, as the map and the linked pages
// write it: the line-reference columns ("%c-%ld" padded to 9 characters)
// and the kind column ("Comment", a depth such as B--3, or blanks).
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "format/records.h"

namespace lx::annotation {

inline constexpr const char kCommentKind[] = "Comment  ";
inline constexpr std::size_t kColumn = 9;
inline constexpr int kShownDigits = 7;  // of a 9-character column after the letter and "-"
inline constexpr int kLongestDepthRun = 6;

// Room enough for every column of one annotation together.
inline constexpr std::size_t kLongestAnnotation = 96;

// The columns are put into a buffer of the caller's (kLongestAnnotation
// bytes for all of them) and give the end of what they put: a listing
// appends the annotation of a line to its text at once.

// "%c-%ld" and blanks up to the width of the column.
inline char* put_line_column(char* out, char letter, std::int64_t number) {
  *out++ = letter;
  *out++ = '-';
  char* digits = out;
  out = std::to_chars(out, out + 24, number).ptr;
  std::ptrdiff_t blanks = kShownDigits - (out - digits);
  if (blanks > 0) out = std::fill_n(out, blanks, ' ');
  return out;
}

// The kind column: "Comment" for a comment line (with `comments`), the
// depth shown for a line in a block (with `depths`), else blanks while
// either column is on.
inline char* put_kind_column(char* out, const LineRecord& record, int shown_depth, bool depths,
                             bool comments) {
  if (record.isCommentLine) {
    if (comments) return std::copy_n(kCommentKind, kColumn, out);
    return depths ? std::fill_n(out, kColumn, ' ') : out;
  }
  if (shown_depth > 0 && depths && !record.isEmpty) {
    int run = std::min(shown_depth - 1, kLongestDepthRun);
    *out++ = 'B';
    out = std::fill_n(out, run, '-');
    out = std::to_chars(out, out + 24, shown_depth).ptr;
    return std::fill_n(out, kShownDigits - run, ' ');
  }
  return depths || comments ? std::fill_n(out, kColumn, ' ') : out;
}

inline void append_line_column(std::string& out, char letter, std::int64_t number) {
  char column[kLongestAnnotation];
  out.append(column, put_line_column(column, letter, number));
}

inline void append_kind_column(std::string& out, const LineRecord& record, int shown_depth,
                               bool depths, bool comments) {
  char column[kLongestAnnotation];
  out.append(column, put_kind_column(column, record, shown_depth, depths, comments));
}

}  // namespace lx::annotation
