// Text of the sources made safe for the linked pages.
//
// Every byte of a source passes through `append_escaped` before it reaches a
// page: the characters that mean something to HTML become references, and
// what no page may hold (bytes that are not UTF-8, control characters other
// than the tab and the line end) becomes a visible stand-in, so a source can
// neither inject markup nor make a page invalid. Tabs are expanded to the
// tab width of the map, with stops counted from the first character of the
// line, as the listing of the map does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lx::html {

// Appends `text` with & < > " ' as references, every byte sequence that is
// not well-formed UTF-8 as U+FFFD, and control characters as the pictures
// of U+2400 (DEL as U+2421). Tabs and line ends are copied.
void append_escaped(std::string& out, std::string_view text);
// The same with tabs expanded: `column` is the column of the first
// character of `text` and is advanced past the last one; a character counts
// one column whatever its width in bytes.
void append_expanded_escaped(std::string& out, std::string_view text, int tab_width,
                             std::int64_t& column);

// Appends `text` as the inside of a JavaScript string in double quotes:
// backslash, quote, "<" and control characters escaped, bytes that are not
// UTF-8 as U+FFFD.
void append_script_string(std::string& out, std::string_view text);

// Appends a decimal number.
void append_number(std::string& out, std::int64_t number);

}  // namespace lx::html
