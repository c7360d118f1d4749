// Console output filtered by the display level (option dis).
//
// Levels: 1 progress counts, 2 step names, 3 headings, 4 warnings. dis 0
// prints nothing, 1 prints level 3 and up, 2 level 2 and up, 3 everything.
// Every message starts with "\r", so a message without a final newline is
// overwritten by the next one; on a terminal the rest of the line is cleared.
#pragma once

namespace lx {

// Returns 0 when suppressed, else the number of characters formatted.
[[gnu::format(printf, 2, 3)]] int say(int level, const char* format, ...);
void erase_line();
// "Warning: " and the text, whatever the display level.
[[gnu::format(printf, 1, 2)]] void warn(const char* format, ...);
// Whether `say` prints messages of this level under the current display
// level.
bool say_shows(int level);
// The display level that `say` filters by (0 to 3; 2 until set). Whoever
// changes option dis hands its new value on here.
void set_display_level(int level);

}  // namespace lx
