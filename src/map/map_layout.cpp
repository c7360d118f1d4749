#include "map/map_layout.h"

#include <charconv>

#include "options/settings.h"
#include "platform/files.h"

namespace lx {

namespace {

constexpr int kMarkWidth = 3;  // "/* " and " */"

}  // namespace

bool comment_marks_on() {
  return settings.gcb != 0;
}

bool write_open_rule(File* map) {
  int width = kPageWidth;
  if (comment_marks_on()) {
    if (!write_comment_open(map)) return false;
    width -= kMarkWidth;
  }
  return write_rule_line(map, width, kThickRule) == width + 2;
}

bool write_close_rule(File* map) {
  if (!comment_marks_on()) return write_rule_line(map, kPageWidth, kThickRule) == kPageWidth + 2;
  int width = kPageWidth - kMarkWidth;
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
  char text[24] = {letter, '-'};
  char* end = std::to_chars(text + 2, text + sizeof text, number).ptr;
  out.append(text, static_cast<std::size_t>(end - text));
}

bool write_line_reference(File* map, char letter, std::int64_t number) {
  return write_text(map, "%c-%lld", letter, static_cast<long long>(number));
}

}  // namespace lx
