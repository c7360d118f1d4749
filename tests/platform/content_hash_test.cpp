#include "platform/content_hash.h"

#include <gtest/gtest.h>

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
