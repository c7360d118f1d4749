/*
 * Formats console text and hands it to standard output. The display level in settings.dis decides
 * whether a message of say() appears, while a warning is written at every level.
 */
#include "driver/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "options/settings.h"
#include "platform/system.h"

namespace lx {

namespace {

std::string format_text(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up an argument list, so the first pass runs on a copy and args stays fresh for
  // the second.
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return text;
}

}  // namespace

bool say_shows(int level) {
  switch (settings.dis) {
    case 0:
      return false;
    case 1:
      return level >= 3;
    case 2:
      return level >= 2;
    default:
      return level >= 1;
  }
}

int say(int level, const char* format, ...) {
  if (!say_shows(level)) return 0;
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  std::string line = "\r" + text;
  if (stdout_is_terminal()) line += "\x1b[K";
  write_stdout(line);
  // Counts the text alone, without the carriage return or the erase sequence.
  return static_cast<int>(text.size());
}

void erase_line() { say(3, "%s", ""); }

void warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  write_stdout("Warning: " + text);
}

}  // namespace lx
