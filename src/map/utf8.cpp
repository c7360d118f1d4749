/*
 * Checks UTF-8 a character at a time: the lead byte fixes the length and the bounds of the second
 * byte, and the whole-text check advances by that length.
 */
#include "map/utf8.h"

namespace lx {

std::size_t utf8_length(std::string_view text) {
  if (text.empty()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // 0x80 to 0xBF only continue a character, and 0xC0 and 0xC1 could only begin overlong forms.
  std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  // Keeps the reads below inside `text`; a character cut short gives 0.
  if (length == 0 || text.size() < length) return 0;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (lead == 0xE0) low = 0xA0;           // no overlong form
  if (lead == 0xED) high = 0x9F;          // no surrogates
  if (lead == 0xF0) low = 0x90;           // no overlong form
  if (lead == 0xF4) high = 0x8F;          // nothing above U+10FFFF
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_length(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace lx
