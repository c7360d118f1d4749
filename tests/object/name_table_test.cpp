/*
 * Checks a table that numbers strings in order of first arrival and finds the numbers again by
 * exact bytes. Each test fills a table of its own through intern, whose second argument reports
 * whether the name was new, then reads it back with find, name or size. A name the table does not
 * hold gives kMissing, and clear starts the numbering at 0 again.
 */
#include "object/name_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lx {
namespace {

using namespace std::string_literals;

// Names that differ only in length, in their last byte, around the 8-byte
// steps of hashing and comparing, or by a NUL byte inside.
const std::vector<std::string> kAwkwardNames = {
    ""s,
    "a"s,
    "ab"s,
    "abc"s,
    "abcd"s,
    "abcde"s,
    "abcdefg"s,
    "abcdefgh"s,
    "abcdefgi"s,
    "abcdefghi"s,
    "abcdefghij"s,
    "abcdefghijklmnop"s,
    "abcdefghijklmnoq"s,
    "abcdefghijklmnopq"s,
    "a\0b"s,
    "a\0c"s,
    "\0"s,
    "\0\0"s,
    std::string(77, 'x'),
    std::string(76, 'x') + "y",
    "B"s,
    "\xe9t\xe9"s,
};

TEST(NameTable, NumbersNamesDenselyInTheOrderFirstAdded) {
  NameTable table;
  for (std::size_t k = 0; k < kAwkwardNames.size(); ++k) {
    bool added = false;
    EXPECT_EQ(table.intern(kAwkwardNames[k], added), k) << k;
    EXPECT_TRUE(added) << k;
  }
  ASSERT_EQ(table.size(), kAwkwardNames.size());
  for (std::size_t k = 0; k < kAwkwardNames.size(); ++k) {
    // Starts as true here and as false in the first loop, the opposite of what intern must write,
    // so an intern that left it alone would fail.
    bool added = true;
    EXPECT_EQ(table.intern(kAwkwardNames[k], added), k) << k;
    EXPECT_FALSE(added) << k;
    EXPECT_EQ(table.find(kAwkwardNames[k]), k) << k;
    EXPECT_EQ(table.name(static_cast<std::uint32_t>(k)), kAwkwardNames[k]) << k;
  }
  EXPECT_EQ(table.size(), kAwkwardNames.size());
}

TEST(NameTable, FindsNothingThatWasNotAdded) {
  NameTable table;
  EXPECT_EQ(table.find("a"), NameTable::kMissing);  // empty table
  bool added = false;
  table.intern("abcdefghi", added);
  table.intern("a\0b"s, added);
  // The s suffix keeps what follows a NUL: "a\0"s is two bytes long, one short of the name added.
  for (std::string missing : {"abcdefgh"s, "abcdefghij"s, "abcdefghI"s, "a"s, "a\0"s, "a\0bc"s}) {
    EXPECT_EQ(table.find(missing), NameTable::kMissing) << missing;
  }
}

TEST(NameTable, KeepsEveryNameWhileItGrows) {
  NameTable table;
  constexpr int kCount = 50000;
  bool added = false;
  for (int k = 0; k < kCount; ++k) table.intern("name" + std::to_string(k), added);
  for (int k = kCount - 1; k >= 0; --k) {
    ASSERT_EQ(table.find("name" + std::to_string(k)), static_cast<std::uint32_t>(k)) << k;
  }
  EXPECT_EQ(table.find("name" + std::to_string(kCount)), NameTable::kMissing);
  EXPECT_GT(table.bytes(), std::size_t{kCount} * 8);
}

TEST(NameTable, ClearForgetsEverything) {
  NameTable table;
  bool added = false;
  table.intern("a", added);
  table.intern("b", added);
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find("a"), NameTable::kMissing);
  // b was number 1 before the clear, so 0 shows that the count restarted.
  EXPECT_EQ(table.intern("b", added), 0u);
  EXPECT_TRUE(added);
}

}  // namespace
}  // namespace lx
