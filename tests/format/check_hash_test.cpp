// The check hash: the same value however the bytes are given in pieces (the
// writer of an index hashes it whole, its reader a piece at a time), and
// another value for every change of one bit and every cut.
#include "format/check_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lx {
namespace {

std::string sample(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  return bytes;
}

TEST(CheckHash, PiecesGiveTheValueOfTheWhole) {
  const std::string bytes = sample(150);
  for (std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{0x1234567890abcdefull}}) {
    const std::uint64_t whole = check_hash(bytes, seed);
    for (std::size_t first = 0; first <= bytes.size(); ++first) {
      for (std::size_t second = first; second <= bytes.size(); second += 7) {
        CheckHash hash(seed);
        hash.add(std::string_view(bytes).substr(0, first));
        hash.add(std::string_view(bytes).substr(first, second - first));
        hash.add(std::string_view(bytes).substr(second));
        ASSERT_EQ(hash.value(), whole) << first << " " << second;
      }
    }
  }
}

TEST(CheckHash, EveryBitAndEveryCutCounts) {
  const std::string bytes = sample(300);
  std::set<std::uint64_t> values = {check_hash(bytes)};
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string changed = bytes;
      changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
      EXPECT_TRUE(values.insert(check_hash(changed)).second) << at << " bit " << bit;
    }
  }
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_TRUE(values.insert(check_hash(bytes.substr(0, length))).second) << "cut " << length;
  }
  EXPECT_NE(check_hash(bytes, 1), check_hash(bytes, 2));
}

}  // namespace
}  // namespace lx
