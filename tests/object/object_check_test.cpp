/*
 * Checks the object file checker against one small file laid out by hand. The intact bytes must
 * give no fault; copies with one or two bytes changed must give the text of the rule they break,
 * and shortened or lengthened copies must give some fault. The damage is placed by fixed offsets
 * into the hand-made file, so its layout and those offsets have to change together.
 */
#include "object/object_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "object/work_files.h"

namespace lx::test {
namespace {

// The object file of s.c, "int f(int v)\n{\n  g(v);\n}\n/* c */\n", laid out
// by hand: the source record at 44 (layout 2, hash 0), T0 56, T1 92, T2 196,
// T3 206, T4 220, trailer at 240, size 260.
// Function f: header 1, body 2, lines 1 to 4, its body's lines 2 and 3 of
// code, one call (g on line 3); identifier v on lines 1 and 3; line 5 a
// comment line.
std::string object_of_s() {
  // The offsets add up from the sizes: 39 + 1 + 4 = 44 for the source record, 12 bytes on to the
  // totals at 56, 36 to the function at 92, 104 to the call at 196, 10 to the identifier at 206,
  // 14 to the lines at 220, and five lines of 4 bytes to the trailer at 240.
  return Bytes()
      .text("Loxter ver. 0.99c for DOS. Objectfile.\n")
      .u8(0x1a)
      .text("s.c")
      .u8(0)
      // the source record: layout, hash
      .i32(2)
      .i32(0)
      .i32(0)
      // totals: lines, empty, comment, code, comment blocks, functions,
      // directives, calls, identifiers
      .i32(5)
      .i32(0)
      .i32(1)
      .i32(4)
      .i32(1)
      .i32(1)
      .i32(0)
      .i32(1)
      .i32(2)
      // f: name, bodyOpen, header, body, calls, lines, empty, comment,
      // code, comment blocks, directives
      .name("f", 79)
      .u8(1)
      .i32(1)
      .i32(2)
      .i32(1)
      .u16(4)
      .u16(0)
      .u16(0)
      .u16(2)
      .u16(0)
      .u16(0)
      .text("g")
      .u8(0)
      .i32(3)
      .i32(0)
      .text("v")
      .u8(0)
      .i32(1)
      .i32(3)
      .i32(0)
      // lines: code at depth 0, 1, 1, 0, then a comment line
      .u16(0x4000)
      .u16(0)
      .u16(0x4001)
      .u16(0)
      .u16(0x4001)
      .u16(0)
      .u16(0x4000)
      .u16(0)
      .u16(0x8000)
      .u16(0)
      .i32(56)
      .i32(92)
      .i32(196)
      .i32(206)
      .i32(220);
}

// Takes the bytes by value, so the caller's string stays intact and calls can be nested to change
// two bytes. Numbers are stored low byte first, so writing at a field's first byte replaces a
// value below 256 outright.
std::string with(std::string bytes, std::size_t at, unsigned char value) {
  bytes[at] = static_cast<char>(value);
  return bytes;
}

// Offsets in object_of_s. The cases add a field's place to them: kTotals + 20 is the function
// count, kFunction + 79 bodyOpen, kFunction + 92 the line count, kTrailer + 4 the offset T1.
constexpr std::size_t kSource = 44, kTotals = 56, kFunction = 92, kCall = 196, kIdentifier = 206,
                      kLines = 220, kTrailer = 240;

TEST(ObjectCheck, WholeFileOfTheScannerPasses) {
  std::string good = object_of_s();
  ASSERT_EQ(good.size(), 260u);
  // A null result means no fault. The empty braces select the default rules, under which
  // identifier lines have to rise.
  EXPECT_EQ(object_image_fault(good, {}), nullptr);
}

TEST(ObjectCheck, EachRuleNamesItsFault) {
  const std::string good = object_of_s();
  // The fault named is the rule that notices the damage, which may lie elsewhere than the changed
  // byte. A function count of 2 moves the end of the functions to 92 + 2 * 104 = 300, so the calls
  // offset of 196 is reported. A totals offset of 55 puts the 12-byte source record at 43, on top
  // of the path's NUL, so the path is reported.
  struct Case {
    const char* what;
    std::string bytes;
    const char* fault;
  } cases[] = {
      {"header text", with(good, 0, 'l'), "header text"},
      {"mark", with(good, 39, 0), "end-of-text mark"},
      {"path without its NUL", with(good, 43, 'x'), "source path"},
      {"NUL inside the path", with(good, 41, 0), "source path"},
      {"layout version 1", with(good, kSource, 1), "layout version"},
      {"totals inside the header", with(good, kTrailer, 10), "totals offset"},
      {"totals over the source record", with(good, kTrailer, 44), "totals offset"},
      {"the path running into the source record", with(good, kTrailer, 55), "source path"},
      {"totals past the trailer", with(good, kTrailer + 2, 1), "totals offset"},
      {"a gap before the functions", with(good, kTrailer + 4, 93), "functions offset"},
      {"one function too many", with(good, kTotals + 20, 2), "calls offset"},
      {"identifiers before calls", with(good, kTrailer + 12, 195), "section offsets"},
      {"one line too many", with(good, kTotals, 6), "line records"},
      {"reserved byte of a line", with(good, kLines + 3, 1), "line record bits"},
      {"unused bit of byte 2", with(good, kLines + 4 + 2, 2), "line record bits"},
      {"comment line not marked", with(good, kLines + 16 + 1, 0), "line record flags"},
      {"began in a comment after none", with(good, kLines + 4 + 1, 0x50), "line record flags"},
      {"code line marked empty", with(good, kLines + 1, 0x60), "line record flags"},
      {"depth changed on a comment line", with(good, kLines + 16, 1), "line record depth"},
      {"call name not a word", with(good, kCall, 0xe7), "entry name"},
      {"dot in a call name", with(good, kCall, '.'), "entry name"},
      {"identifier begins with a digit", with(good, kIdentifier, '1'), "entry name"},
      {"call name without its NUL", with(good, kCall + 1, 'h'), "entry name"},
      {"call past the last line", with(good, kCall + 2, 6), "entry line"},
      {"call on the comment line", with(good, kCall + 2, 5), "entry line without code"},
      {"identifier lines falling", with(with(good, kIdentifier + 2, 3), kIdentifier + 6, 1),
       "entry line order"},
      {"empty lines counted", with(good, kTotals + 4, 1), "totals"},
      {"code lines counted", with(good, kTotals + 12, 3), "totals"},
      {"no comment block", with(good, kTotals + 16, 0), "totals"},
      {"a call more", with(good, kTotals + 28, 2), "totals"},
      {"an identifier less", with(good, kTotals + 32, 1), "totals"},
      {"function name not a word", with(good, kFunction, 0xe6), "function name"},
      {"byte after the function name", with(good, kFunction + 5, 'x'), "function name"},
      {"body not open", with(good, kFunction + 79, 0), "function lines"},
      {"header on line 0", with(good, kFunction + 80, 0), "function lines"},
      {"body before the header", with(good, kFunction + 84, 0), "function lines"},
      {"function past the last line", with(good, kFunction + 92, 9), "function lines"},
      {"a code line more in the body", with(good, kFunction + 98, 3), "function counts"},
      {"a call more in the body", with(good, kFunction + 88, 2), "function counts"},
      {"more comment blocks than the totals", with(good, kFunction + 100, 2), "function counts"},
  };
  for (const Case& c : cases) {
    const char* fault = object_image_fault(c.bytes, {});
    // EXPECT_STREQ accepts a null pointer, so damage that goes unnoticed shows up as a failed
    // comparison and not as a crash.
    EXPECT_STREQ(fault, c.fault) << c.what;
  }
}

TEST(ObjectCheck, IdentifierLinesNeedNotRiseWithoutIln) {
  // Turns the lines of v from 1, 3 into 3, 1, the same damage that gives "entry line order" under
  // the default rules.
  std::string falling = with(with(object_of_s(), kIdentifier + 2, 3), kIdentifier + 6, 1);
  ObjectCheckRules rules;
  rules.identifiers_rise = false;
  EXPECT_EQ(object_image_fault(falling, rules), nullptr);
  // Calls rise whatever the option.
  std::string calls = object_of_s();
  EXPECT_STREQ(object_image_fault(with(calls, kCall + 2, 6), rules), "entry line");
}

TEST(ObjectCheck, EveryCutAndEveryExtensionFails) {
  const std::string good = object_of_s();
  // Stops before the full length, since the whole file is valid; length 0 covers an empty file.
  for (std::size_t length = 0; length < good.size(); ++length) {
    EXPECT_NE(object_image_fault(good.substr(0, length), {}), nullptr) << "cut to " << length;
  }
  const std::string trailer = good.substr(kTrailer);
  // The second and third tails end in a copy of the trailer, so the last 20 bytes still hold valid
  // offsets. What gives them away is the line section, which would run from 220 to 264 or 260, 44
  // or 40 bytes, where five lines take 20.
  for (const std::string& tail : {std::string(1, '\0'), std::string(4, '\0') + trailer, trailer}) {
    EXPECT_NE(object_image_fault(good + tail, {}), nullptr) << tail.size() << " bytes more";
  }
}

}  // namespace
}  // namespace lx::test
