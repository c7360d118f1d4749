#include "platform/content_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/files.h"
#include "test_util.h"

namespace lx::test {
namespace {

// 100 bytes: the alphabet, again and again.
std::string alphabets() {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}

// The values are those of the reference tool (xxhsum -H1): the object files
// record the hash any other program can check.
TEST(ContentHash, GivesTheValuesOfTheReferenceTool) {
  EXPECT_EQ(ContentHash::of(""), 0xef46db3751d8e999u);
  EXPECT_EQ(ContentHash::of("abc"), 0x44bc2cf5ad770999u);
  EXPECT_EQ(ContentHash::of(alphabets()), 0x79c9fa152bb53c71u);
}

// Handed in pieces of any size, the bytes hash as they do at once.
TEST(ContentHash, PiecesOfAnySizeGiveTheSameValue) {
  const std::string bytes = alphabets();
  for (std::size_t piece : {1u, 3u, 7u, 31u, 32u, 33u, 64u}) {
    ContentHash hash;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      hash.add(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    EXPECT_EQ(hash.value(), 0x79c9fa152bb53c71u) << piece;
  }
}

// A seed starts the hash elsewhere (the name index chains its header's hash
// into that of its records), and every change of one bit and every cut
// gives another value.
TEST(ContentHash, SeedsBitsAndCutsEachChangeTheValue) {
  std::string bytes(300, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  std::set<std::uint64_t> values = {ContentHash::of(bytes)};
  for (std::uint64_t seed : {1u, 2u}) {
    EXPECT_TRUE(values.insert(ContentHash::of(bytes, seed)).second) << "seed " << seed;
    EXPECT_TRUE(values.insert(ContentHash::of("abc", seed)).second) << "short, seed " << seed;
    ContentHash pieces(seed);
    pieces.add(std::string_view(bytes).substr(0, 45));
    pieces.add(std::string_view(bytes).substr(45));
    EXPECT_EQ(pieces.value(), ContentHash::of(bytes, seed));
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string changed = bytes;
      changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
      EXPECT_TRUE(values.insert(ContentHash::of(changed)).second) << at << " bit " << bit;
    }
  }
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_TRUE(values.insert(ContentHash::of(bytes.substr(0, length))).second) << "cut " << length;
  }
}

// The files layer hashes what a reader reads, from the start to the end in
// order; a file read only in part, or not from its start, has no hash.
TEST(ContentHash, ReadsOfAFileGiveItsHashOnlyWhenReadWhole) {
  TempDir dir;
  const std::string path = dir.file("s.c");
  write_file(path, alphabets());
  std::uint64_t hash = 0;
  FileVersion version;
  ASSERT_TRUE(hash_file(path, hash, version));
  EXPECT_EQ(hash, 0x79c9fa152bb53c71u);
  EXPECT_EQ(version.length, 100);

  std::string line;
  File* file = open_file(path, "rt");
  ASSERT_NE(file, nullptr);
  hash_reads(file);
  ASSERT_TRUE(read_line(line, 50, file));
  EXPECT_FALSE(read_hash(file, hash)) << "read in part";
  while (read_line(line, 50, file)) {
  }
  EXPECT_TRUE(read_hash(file, hash));
  EXPECT_EQ(hash, 0x79c9fa152bb53c71u);
  close_file(file);

  file = open_file(path, "rb");
  ASSERT_NE(file, nullptr);
  hash_reads(file);
  ASSERT_TRUE(seek_file(file, 10, 0));
  char rest[90];
  EXPECT_EQ(read_items(rest, 1, sizeof rest, file), sizeof rest);
  EXPECT_FALSE(read_hash(file, hash)) << "not read from its start";
  close_file(file);

  EXPECT_FALSE(hash_file(dir.file("missing.c"), hash, version));
}

}  // namespace
}  // namespace lx::test
