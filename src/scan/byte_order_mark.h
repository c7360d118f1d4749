// A UTF-8 byte order mark that begins a source is no part of its first
// line: the scanner, the listing, the pages and the answers of a query all
// pass over it, as the compiler does. The map's first line is lx's own, so
// the mark could stand nowhere in it where the map would still compile.
#pragma once

#include <string_view>

namespace lx {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The first line of a source without the mark it may begin with.
inline std::string_view without_byte_order_mark(std::string_view first_line) {
  return first_line.starts_with(kByteOrderMark) ? first_line.substr(kByteOrderMark.size())
                                                : first_line;
}

}  // namespace lx
