/*
 * Writes the rules, comment marks, titles and line references that map sections are built from,
 * and the blocks of lines that threads prepare. Option gcb is read at each call, so it must not
 * change between the opening and the closing of a section. The writers compare what was written
 * with what was asked for, so a short write counts as a failure.
 */
#include "map/map_layout.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "options/settings.h"
#include "platform/files.h"
#include "platform/side_by_side.h"

namespace lx {

namespace {

constexpr int kMarkWidth = 3;  // "/* " and " */"

}  // namespace

bool comment_marks_on() {
  return settings.gcb != 0;
}

// Under gcb the mark and 77 rule characters fill the 80 columns, and the comment is left open: the
// section must close it later.
bool write_open_rule(File* map) {
  int width = kPageWidth;
  if (comment_marks_on()) {
    if (!write_comment_open(map)) return false;
    width -= kMarkWidth;
  }
  // write_rule_line answers two more than the width when the whole line went out.
  return write_rule_line(map, width, kThickRule) == width + 2;
}

bool write_close_rule(File* map) {
  if (!comment_marks_on()) return write_rule_line(map, kPageWidth, kThickRule) == kPageWidth + 2;
  int width = kPageWidth - kMarkWidth;
  // write_repeated rather than write_rule_line, because the mark must stand on the same line,
  // before the line end.
  return write_repeated(map, width, kThickRule) == width && write_comment_close_line(map);
}

bool write_thin_rule(File* map) {
  return write_rule_line(map, kPageWidth, kThinRule) == kPageWidth + 2;
}

void append_thin_rule(std::string& out) {
  out.append(static_cast<std::size_t>(kPageWidth), kThinRule).append("\n");
}

bool write_comment_open(File* map) {
  return write_text(map, "%s", kCommentOpen);
}
bool write_comment_open_line(File* map) {
  return write_text(map, "%s", kCommentOpenLine);
}
bool write_comment_close(File* map) {
  return write_text(map, "%s", kCommentClose);
}
bool write_comment_close_line(File* map) {
  return write_text(map, "%s", kCommentCloseLine);
}

bool write_close_mark_if_on(File* map) {
  return !comment_marks_on() || write_comment_close(map);
}
bool write_close_line_if_on(File* map) {
  return !comment_marks_on() || write_comment_close_line(map);
}

bool write_title(File* map, const char* title, const char* line_ends) {
  return write_text(map, "%s:%s", title, line_ends);
}

bool write_section_end(File* map) {
  return write_text(map, "\n\n\n");
}

std::string line_reference(char letter, std::int64_t number) {
  std::string text;
  append_line_reference(text, letter, number);
  return text;
}

void append_line_reference(std::string& out, char letter, std::int64_t number) {
  // Two characters and at most 20 for a 64-bit number with its sign fit the 24 bytes.
  char text[24] = {letter, '-'};
  char* end = std::to_chars(text + 2, text + sizeof text, number).ptr;
  out.append(text, static_cast<std::size_t>(end - text));
}

bool write_line_reference(File* map, char letter, std::int64_t number) {
  return write_text(map, "%c-%lld", letter, static_cast<long long>(number));
}

bool write_lines_in_blocks(
    File* map, std::size_t count, std::size_t block, int threads,
    const std::function<bool(std::size_t from, std::size_t to, std::string& text)>& make,
    bool& entry_failed) {
  entry_failed = false;
  // Rounded up, so `block` must be at least 1: 10 entries in blocks of 4 make [0,4), [4,8) and
  // [8,10). No entries make no blocks and the result is true.
  const std::size_t blocks = (count + block - 1) / block;
  // Limits the texts held in memory to four blocks per thread; their strings are reused from round
  // to round.
  const std::size_t per_round = 4 * static_cast<std::size_t>(std::max(threads, 1));
  std::vector<std::string> texts(std::min(blocks, per_round));
  // char and not bool: vector<bool> packs its flags into shared words, which threads could not set
  // side by side.
  std::vector<char> failed(texts.size());
  for (std::size_t first = 0; first < blocks; first += per_round) {
    const std::size_t round = std::min(per_round, blocks - first);
    // `make` runs in several threads at once, so it may change shared data only under its own
    // protection.
    compute_side_by_side(round, threads, [&](std::size_t k) {
      texts[k].clear();
      const std::size_t from = (first + k) * block;
      failed[k] = make(from, std::min(count, from + block), texts[k]) ? 0 : 1;
    });
    for (std::size_t k = 0; k < round; ++k) {
      // A failed write returns with entry_failed still false, which lets the caller tell it from a
      // failed entry.
      if (!write_bytes(map, texts[k])) return false;
      // Tested after the write, so the lines before the failed entry are kept; later blocks of the
      // round are dropped though already made.
      if (failed[k] != 0) {
        entry_failed = true;
        return false;
      }
    }
  }
  return true;
}

}  // namespace lx
