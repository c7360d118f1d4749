/*
 * Appends text to a page or script in a form that its reader takes as plain text. The HTML writers
 * share one character step, which yields valid UTF-8 from damaged input by replacing bad bytes;
 * the script writer applies the same replacement with its own escapes.
 */
#include "map/html/html_text.h"

#include <charconv>

#include "map/utf8.h"

namespace lx::html {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A control picture: U+2400 + c, DEL as U+2421.
void append_control(std::string& out, unsigned char c) {
  unsigned code = c == 0x7F ? 0x2421u : 0x2400u + c;
  // Three-byte UTF-8: the control 0x01 becomes U+2401, bytes E2 90 81.
  out += static_cast<char>(0xE0 | (code >> 12));
  out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (code & 0x3F));
}

// Appends the character at `text[i]` and gives the number of bytes it took.
std::size_t append_character(std::string& out, std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  switch (c) {
    case '&':
      out += "&amp;";
      return 1;
    case '<':
      out += "&lt;";
      return 1;
    case '>':
      out += "&gt;";
      return 1;
    case '"':
      out += "&quot;";
      return 1;
    case '\'':
      out += "&#39;";
      return 1;
    case '\t':
    case '\n':
      out += static_cast<char>(c);
      return 1;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    append_control(out, c);
    return 1;
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
    return 1;
  }
  // Length 0 marks bytes that are not valid UTF-8. One byte is replaced and passed over, so the
  // loop always advances and can pick up at the next good character.
  std::size_t length = utf8_length(text.substr(i));
  if (length == 0) {
    out += kReplacement;
    return 1;
  }
  out.append(text.substr(i, length));
  return length;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) i += append_character(out, text, i);
}

void append_expanded_escaped(std::string& out, std::string_view text, int tab_width,
                             std::int64_t& column) {
  // A width of zero or less counts as 1, which keeps the remainder below defined.
  std::int64_t width = tab_width > 0 ? tab_width : 1;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\t') {
      // Blanks up to the next tab stop: width 8 at column 10 gives 6 and ends at 16. The caller
      // keeps the column, so a line passed in pieces keeps its stops.
      std::int64_t blanks = width - column % width;
      out.append(static_cast<std::size_t>(blanks), ' ');
      column += blanks;
      ++i;
      continue;
    }
    i += append_character(out, text, i);
    // One column per character, however many bytes or escape letters it took.
    ++column;
  }
}

void append_script_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n' || c == '\t') {
      out += c == '\n' ? "\\n" : "\\t";
    } else if (c < 0x20 || c == 0x7F || c == '<') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c >= 0x80) {
      std::size_t length = utf8_length(text.substr(i));
      out.append(length == 0 ? kReplacement : text.substr(i, length));
      i += length == 0 ? 1 : length;
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
}

void append_number(std::string& out, std::int64_t number) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
  // of room.
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, end);
}

}  // namespace lx::html
