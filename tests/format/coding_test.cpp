/*
 * Checks that integers are stored low byte first, in memory and through a file, and come back
 * unchanged, negative and extreme values included.
 */
#include "format/coding.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "test_util.h"

namespace lx {
namespace {

// The 32-bit values of every binary file, written and read through a file
// as the readers of the formats do.
TEST(Coding, LongsAreLittleEndian) {
  test::TempDir dir;
  {
    // The inner block closes the file before its bytes are read back by name. write_items and
    // read_items count items, not bytes: two longs give 2, and a read at the end gives 0.
    ScopedFile file(dir.file("l"), "w+b");
    unsigned char bytes[8];
    encode_i32(bytes, 0x01020304);
    encode_i32(bytes + 4, -2);
    EXPECT_EQ(write_items(bytes, 4, 2, file.get()), 2u);
    EXPECT_EQ(file_length(file.get()), 8);
    EXPECT_EQ(tell_file(file.get()), 8);  // position restored by file_length
    EXPECT_TRUE(rewind_file(file.get()));
    unsigned char back[4];
    ASSERT_EQ(read_items(back, 4, 1, file.get()), 1u);
    EXPECT_EQ(decode_i32(back), 0x01020304);
    ASSERT_EQ(read_items(back, 4, 1, file.get()), 1u);
    EXPECT_EQ(decode_i32(back), -2);
    EXPECT_EQ(read_items(back, 4, 1, file.get()), 0u);
  }
  EXPECT_EQ(test::read_file(dir.file("l")), std::string("\x04\x03\x02\x01\xfe\xff\xff\xff", 8));
}

TEST(Coding, ExtremesRoundTrip) {
  struct Case {
    std::int32_t value;
    const char* bytes;
  } cases[] = {
      {0, "\x00\x00\x00\x00"},
      {-1, "\xff\xff\xff\xff"},
      {INT32_MAX, "\xff\xff\xff\x7f"},
      {INT32_MIN, "\x00\x00\x00\x80"},
  };
  for (const Case& c : cases) {
    unsigned char out[4];
    encode_i32(out, c.value);
    // The length 4 is given because the expected bytes contain zeros, where a plain C string would
    // end.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string(c.bytes, 4)) << c.value;
    EXPECT_EQ(decode_i32(out), c.value);
  }
  unsigned char u16[2];
  encode_u16(u16, 0xfeff);
  EXPECT_EQ(u16[0], 0xff);
  EXPECT_EQ(u16[1], 0xfe);
  EXPECT_EQ(decode_u16(u16), 0xfeff);
}

}  // namespace
}  // namespace lx
