// The UTF-8 check of the outputs: it must agree with the JSON library's, or
// a path the library alters would be written without its exact bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "map/utf8.h"

namespace lx {
namespace {

// Whether the JSON library writes `text` as it is (it throws on bytes that
// are no UTF-8 when asked to be strict).
bool library_takes(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

TEST(Utf8, WellFormedAsTheJsonLibraryJudges) {
  struct Case {
    std::string text;
    bool well_formed;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii\x01\x7F", true},
      {"\xC2\x80 \xDF\xBF", true},                       // two bytes, lowest and highest
      {"\xE0\xA0\x80 \xED\x9F\xBF \xEF\xBF\xBF", true},  // three, around the surrogates
      {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true},       // four, up to U+10FFFF
      {"\x80", false},                                   // a lone continuation byte
      {"caf\xE9", false},                                // Latin-1
      {"\xC0\xAF", false},                               // overlong "/"
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},      // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", false},  // overlong, four bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xE2\x82", false},  // cut short
      {"\xE2\x82x", false},
      {"\xF0\x9F\x98", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_utf8(c.text), c.well_formed) << testing::PrintToString(c.text);
    EXPECT_EQ(library_takes(c.text), c.well_formed) << testing::PrintToString(c.text);
  }
}

TEST(Utf8, LengthOfTheFirstCharacter) {
  EXPECT_EQ(utf8_length(""), 0u);
  EXPECT_EQ(utf8_length("ab"), 1u);
  EXPECT_EQ(utf8_length("\xC3\xA9x"), 2u);
  EXPECT_EQ(utf8_length("\xE2\x82\xAC"), 3u);
  EXPECT_EQ(utf8_length("\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(utf8_length("\xE2\x82"), 0u);
  EXPECT_EQ(utf8_length("\x80\x80"), 0u);
}

}  // namespace
}  // namespace lx
