// Well-formed UTF-8, as the outputs that must hold only text check it (the
// JSON data, the DOT graph, the linked pages): a source's path and its lines
// are bytes of any kind, and each of these outputs decides what becomes of
// the bytes that are not text.
//
// Well-formed is the rule of RFC 3629, the one the JSON library applies too:
// the shortest form of each character, no surrogate, nothing above U+10FFFF.
// Reads only the bytes it is given; reports nothing.
#pragma once

#include <cstddef>
#include <string_view>

namespace lx {

// The length in bytes of the well-formed character that begins `text` (1
// for a byte below 0x80), or 0 when `text` is empty or begins with a byte
// that starts no well-formed character.
std::size_t utf8_length(std::string_view text);
// Whether the whole of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

}  // namespace lx
