// The text of sources on the linked pages: markup characters become
// references, what is not UTF-8 and the control characters become visible
// stand-ins, tabs expand by characters, script strings stay strings.
#include <gtest/gtest.h>

#include "map/html/html_text.h"

namespace lx::html {
namespace {

struct TextCase {
  std::string text;
  std::string escaped;
};

TEST(HtmlText, MarkupAndBytesThatNoPageMayHold) {
  const TextCase cases[] = {
      {"a < b && c > \"d\" 'e'", "a &lt; b &amp;&amp; c &gt; &quot;d&quot; &#39;e&#39;"},
      {"</pre><script>", "&lt;/pre&gt;&lt;script&gt;"},
      {"&amp;", "&amp;amp;"},
      {"tab\tand line end\n", "tab\tand line end\n"},
      // Control characters as their pictures (U+2400 + c; DEL U+2421).
      {std::string("nul\0x", 5), "nul\xE2\x90\x80x"},
      {"bell\a esc\x1B del\x7F", "bell\xE2\x90\x87 esc\xE2\x90\x9B del\xE2\x90\xA1"},
      {"\r", "\xE2\x90\x8D"},
      // Well-formed UTF-8 passes: two, three and four bytes.
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // Latin-1 bytes, a lone continuation byte, overlong forms, a surrogate,
      // beyond U+10FFFF, a sequence cut short: U+FFFD for each byte not taken.
      {"caf\xE9", "caf\xEF\xBF\xBD"},
      {"\x80", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82<", "\xEF\xBF\xBD\xEF\xBF\xBD&lt;"},
  };
  for (const TextCase& c : cases) {
    std::string out;
    append_escaped(out, c.text);
    EXPECT_EQ(out, c.escaped) << c.text;
  }
}

TEST(HtmlText, TabsExpandByCharactersFromTheGivenColumn) {
  struct Case {
    std::string text;
    int tab;
    std::int64_t column;  // before
    std::string expanded;
    std::int64_t after;
  };
  const Case cases[] = {
      {"\tx", 8, 0, "        x", 9},
      {"ab\tx", 4, 0, "ab  x", 5},
      {"\tx", 4, 3, " x", 5},  // the text goes on a line begun before
      {"\xC3\xA9\tx", 4, 0, "\xC3\xA9   x", 5},
      {"<\t", 4, 0, "&lt;   ", 4},
      {"\t", 0, 0, " ", 1},  // a width below 1 counts as 1
  };
  for (const Case& c : cases) {
    std::string out;
    std::int64_t column = c.column;
    append_expanded_escaped(out, c.text, c.tab, column);
    EXPECT_EQ(out, c.expanded) << c.text;
    EXPECT_EQ(column, c.after) << c.text;
  }
}

TEST(HtmlText, ScriptStrings) {
  const TextCase cases[] = {
      {"plain.c", "plain.c"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"name\t1\nnext", "name\\t1\\nnext"},
      {"</script>", "\\u003c/script>"},
      {"\x01\x7F", "\\u0001\\u007f"},
      {"\xC3\xA9\xE9", "\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const TextCase& c : cases) {
    std::string out;
    append_script_string(out, c.text);
    EXPECT_EQ(out, c.escaped) << c.text;
  }
}

}  // namespace
}  // namespace lx::html
