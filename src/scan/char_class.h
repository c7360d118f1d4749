// The scanner's character classes, from a fixed table (never the locale).
//
// Blank: space, tab and newline only; carriage return, form feed and
// vertical tab are ordinary characters. Identifier characters: the 63 of
// "_", "0"-"9", "a"-"z", "A"-"Z". Every byte from 128 up is "other".
#pragma once

#include <array>
#include <cstdint>

namespace lx {

enum CharClass : std::uint8_t {
  kClassBlank = 1,
  kClassIdentifier = 2,
  kClassDigit = 4,
  kClassNamePart = 8,  // identifier characters and ".": what a collected name is made of
};

inline constexpr std::array<std::uint8_t, 256> kCharClasses = [] {
  std::array<std::uint8_t, 256> table{};
  table[' '] = table['\t'] = table['\n'] = kClassBlank;
  table['_'] = kClassIdentifier;
  for (int c = '0'; c <= '9'; ++c) table[c] = kClassIdentifier | kClassDigit;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = kClassIdentifier;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = kClassIdentifier;
  for (auto& entry : table) {
    if (entry & kClassIdentifier) entry |= kClassNamePart;
  }
  table['.'] = kClassNamePart;
  return table;
}();

inline bool is_blank(char c) {
  return kCharClasses[static_cast<unsigned char>(c)] & kClassBlank;
}
inline bool is_identifier_char(char c) {
  return kCharClasses[static_cast<unsigned char>(c)] & kClassIdentifier;
}
inline bool is_name_part(char c) {
  return kCharClasses[static_cast<unsigned char>(c)] & kClassNamePart;
}
inline bool is_digit(char c) {
  return kCharClasses[static_cast<unsigned char>(c)] & kClassDigit;
}
// Space or tab: what the name search and the ";" look-ahead pass over.
inline bool is_space_or_tab(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace lx
