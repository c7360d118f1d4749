/*
 * Formats printf-style messages and sends them to standard output, dropping those that the display
 * level hides. say asks say_shows first, then takes one of two paths: plain formats go through
 * format_simple into a reused string, the others through vsnprintf into a stack line, or a heap
 * string when that is too short. Either way the message goes out in one write, with the carriage
 * return in front and, on a terminal, the clearing sequence behind. warn skips the level check.
 */
#include "base/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/system.h"

namespace lx {

namespace {

int display_level = 2;

std::string format_text(const char* format, va_list args) {
  va_list copy;
  // Measuring the length uses up a va_list, so it works on a copy and leaves args for the real
  // pass.
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  // The extra byte holds the terminator that vsnprintf writes; pop_back removes it again.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return text;
}

// Whether `format` uses only the conversions format_simple handles: %s, %c,
// %d, %ld and %% without flags, width or precision.
bool is_simple_format(const char* format) {
  for (const char* c = format; *c; ++c) {
    if (*c != '%') continue;
    ++c;
    if (*c == 'l') ++c;
    // A format that ends right after '%' is refused here, before the loop could step past its
    // terminator. The look at c[-1] refuses "%l%" but lets "%%" through.
    if (*c != 's' && *c != 'c' && *c != 'd' && (*c != '%' || c[-1] == 'l')) return false;
  }
  return true;
}

void append_decimal(std::string& out, long value) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  // Negating as unsigned gives the right magnitude even for LONG_MIN, which has no positive
  // counterpart in long. Digits are then filled in from the end of the buffer.
  unsigned long magnitude =
      value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

// Formats what vsnprintf would for a format that is_simple_format accepts,
// without its cost: progress lines come a million times in a large run.
void format_simple(std::string& out, const char* format, va_list args) {
  for (const char* c = format; *c; ++c) {
    if (*c != '%') {
      out += *c;
      continue;
    }
    ++c;
    bool is_long = *c == 'l';
    if (is_long) ++c;
    switch (*c) {
      case 's': {
        const char* text = va_arg(args, const char*);
        out.append(text ? text : "(null)");
        break;
      }
      case 'c':
        out += static_cast<char>(va_arg(args, int));
        break;
      case 'd':
        // The type read must match the one passed, so only the chosen va_arg is evaluated.
        append_decimal(out, is_long ? va_arg(args, long) : va_arg(args, int));
        break;
      default:
        out += '%';
        break;
    }
  }
}

}  // namespace

void set_display_level(int level) {
  display_level = level;
}

bool say_shows(int level) {
  switch (display_level) {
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

// Progress lines come thousands of times a second: a short one is formatted
// once, in place, and written with one call.
int say(int level, const char* format, ...) {
  if (!say_shows(level)) return 0;
  static constexpr char kClear[] = "\x1b[K";
  if (is_simple_format(format)) {
    static std::string simple;
    simple.clear();
    simple += '\r';
    va_list args;
    va_start(args, format);
    format_simple(simple, format, args);
    va_end(args);
    // Taken before the clearing sequence is added, and without the '\r', so only the message's own
    // characters count.
    int length = static_cast<int>(simple.size() - 1);
    if (stdout_is_terminal()) simple.append(kClear);
    write_stdout_soon(simple);
    return length;
  }
  char line[256];
  line[0] = '\r';
  va_list args;
  va_start(args, format);
  // sizeof kClear is 4 with its terminator, so vsnprintf gets 252 bytes and up to 251 characters
  // fit. With the '\r' and the 3 clearing bytes that fills 255 of the 256; a message of 252
  // characters takes the heap path.
  int length = std::vsnprintf(line + 1, sizeof line - sizeof kClear, format, args);
  va_end(args);
  std::string text;
  std::string_view shown;
  if (length <= 0) {
    shown = std::string_view(line, 1);
    length = 0;
  } else if (static_cast<std::size_t>(length) < sizeof line - sizeof kClear) {
    shown = std::string_view(line, static_cast<std::size_t>(length) + 1);
  } else {
    // The first vsnprintf used up args, so the list is started afresh.
    va_start(args, format);
    text = '\r' + format_text(format, args);
    va_end(args);
    shown = text;
  }
  if (!stdout_is_terminal()) {
    write_stdout_soon(shown);
  } else if (shown.data() == line) {
    std::memcpy(line + shown.size(), kClear, sizeof kClear - 1);
    write_stdout_soon(std::string_view(line, shown.size() + sizeof kClear - 1));
  } else {
    write_stdout_soon(text + kClear);
  }
  return length;
}

void erase_line() {
  // Empty text leaves just the '\r' and, on a terminal, the clearing sequence.
  say(3, "%s", "");
}

void warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  write_stdout("Warning: " + text);
}

}  // namespace lx
