// Appends placed side by side through a mapping of the output: in order,
// right after what the output held, the file cut to their end; a failed one
// stops the placing before it; and only a plain file written at its end is
// taken.
#include "platform/mapped_appends.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/testing.h"
#include "test_util.h"

namespace lx {
namespace {

using test::read_file;
using test::TempDir;

// A source of bytes for the appends: a file in which a range read from the
// wrong place shows.
class Source {
 public:
  Source(const std::filesystem::path& path, std::size_t size) {
    // A pattern of a length that no page or step of the appends divides.
    std::string pattern(1000003, ' ');
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      pattern[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    }
    while (bytes_.size() < size) bytes_ += pattern;
    bytes_.resize(size);
    test::write_file(path, bytes_);
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~Source() { ::close(descriptor_); }
  int descriptor() const { return descriptor_; }
  std::string part(std::int64_t offset, std::int64_t length) const {
    return bytes_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }

 private:
  std::string bytes_;
  int descriptor_ = -1;
};

// Waits until `count` appends are placed or one failed.
void wait_for(MappedAppends& appends, std::size_t count) {
  while (appends.placed() < count && !appends.failed()) {
    pollfd ready{appends.ready_descriptor(), POLLIN, 0};
    ASSERT_GE(::poll(&ready, 1, 10000), 1) << "no append placed for 10 s";
    appends.clear_ready();
  }
}

constexpr const char kNoneHere[] = "this system places no appends side by side";

class MappedAppendsTest : public ::testing::Test {
 protected:
  void SetUp() override { close_all_files(); }
  void TearDown() override {
    refuse_mapped_appends_after(SIZE_MAX);
    close_all_files();
  }
  TempDir dir;
};

// Ranges of every size (a byte, across pages, large pages, the steps of the
// room reserved and of the pages unmapped) in a few threads: each right
// after the one before, the position at the end of those noted, the file as
// long as they are, and the writes after them in their place.
TEST_F(MappedAppendsTest, RangesComeInOrderAfterWhatTheFileHeld) {
  Source source(dir.file("source"), std::size_t{48} << 20);
  const std::vector<std::pair<std::int64_t, std::int64_t>> ranges = {
      {0, 1},  {5, 4095},          {100, 4096},        {3, (2 << 20) + 3}, {7, 40 << 20},
      {1, 17}, {(9 << 20) + 1, 1}, {0, (3 << 20) - 5}, {11, 30 << 20},     {(47 << 20), 1 << 20}};
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    ScopedFile output(dir.file("out"), "w+b");
    ASSERT_TRUE(write_bytes(output.get(), "head:"));  // still in the file's buffer
    MappedAppends appends;
    if (!appends.start(output.get(), threads)) GTEST_SKIP() << kNoneHere;
    std::string expected = "head:";
    std::vector<std::int64_t> ends;
    for (auto [offset, length] : ranges) {
      ASSERT_TRUE(appends.add(source.descriptor(), offset, length));
      expected += source.part(offset, length);
      ends.push_back(static_cast<std::int64_t>(expected.size()));
    }
    wait_for(appends, ranges.size());
    ASSERT_FALSE(appends.failed());
    EXPECT_EQ(appends.placed(), ranges.size());
    appends.note_placed(4);
    EXPECT_EQ(tell_file(output.get()), ends[3]);
    EXPECT_EQ(appends.finish(ranges.size()), ranges.size());
    EXPECT_EQ(tell_file(output.get()), ends.back());
    ASSERT_TRUE(write_bytes(output.get(), ":tail"));
    ASSERT_TRUE(output.close());
    EXPECT_EQ(read_file(dir.file("out")), expected + ":tail");
  }
}

// An append whose bytes cannot be read fails: the ones before it stay, none
// after it is placed or taken, and the file ends after the ones kept. A
// finish that keeps fewer than were placed cuts the file after them.
TEST_F(MappedAppendsTest, AFailureOrAShorterFinishEndsTheFileEarlier) {
  Source source(dir.file("source"), std::size_t{4} << 20);
  {
    ScopedFile output(dir.file("out"), "w+b");
    MappedAppends appends;
    if (!appends.start(output.get(), 1)) GTEST_SKIP() << kNoneHere;
    ASSERT_TRUE(appends.add(source.descriptor(), 0, 3 << 20));
    ASSERT_TRUE(appends.add(source.descriptor(), (4 << 20) - 10, 11));  // one byte past the end
    ASSERT_TRUE(appends.add(source.descriptor(), 0, 10));
    wait_for(appends, 3);
    EXPECT_TRUE(appends.failed());
    EXPECT_EQ(appends.placed(), 1u);
    EXPECT_FALSE(appends.add(source.descriptor(), 0, 10));
    EXPECT_EQ(appends.finish(3), 1u);
    ASSERT_TRUE(write_bytes(output.get(), "!"));
    ASSERT_TRUE(output.close());
    EXPECT_EQ(read_file(dir.file("out")), source.part(0, 3 << 20) + "!");
  }
  {
    ScopedFile output(dir.file("out"), "w+b");
    MappedAppends appends;
    if (!appends.start(output.get(), 2)) GTEST_SKIP() << kNoneHere;
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(appends.add(source.descriptor(), k, 1 << 20));
    wait_for(appends, 4);
    EXPECT_EQ(appends.finish(2), 2u);
    ASSERT_TRUE(output.close());
    EXPECT_EQ(read_file(dir.file("out")), source.part(0, 1 << 20) + source.part(1, 1 << 20));
  }
}

// Only a plain file written at its end is taken; the others are left as they
// were, to be appended to one range after another.
TEST_F(MappedAppendsTest, OnlyAPlainFileWrittenAtItsEndIsTaken) {
  {
    ScopedFile output("/dev/null", "wb");
    MappedAppends appends;
    EXPECT_FALSE(appends.start(output.get(), 2));
  }
  {
    ScopedFile output(dir.file("appended"), "ab");
    MappedAppends appends;
    EXPECT_FALSE(appends.start(output.get(), 2));
  }
  {
    ScopedFile output(dir.file("back"), "w+b");
    ASSERT_TRUE(write_bytes(output.get(), "0123456789"));
    ASSERT_TRUE(seek_file(output.get(), 4, 0));
    MappedAppends appends;
    EXPECT_FALSE(appends.start(output.get(), 2));  // it would cut what stands after the position
    ASSERT_TRUE(write_bytes(output.get(), "ab"));
    ASSERT_TRUE(output.close());
    EXPECT_EQ(read_file(dir.file("back")), "0123ab6789");
  }
  {
    ScopedFile output(dir.file("plain"), "w+b");
    MappedAppends appends;
    if (!appends.start(output.get(), 1)) GTEST_SKIP() << kNoneHere;
    refuse_mapped_appends_after(0);  // the switch to appends one after another
    Source source(dir.file("source"), 100);
    EXPECT_FALSE(appends.add(source.descriptor(), 0, 10));
    EXPECT_EQ(appends.finish(0), 0u);
    ASSERT_TRUE(output.close());
    EXPECT_EQ(read_file(dir.file("plain")), "");
  }
}

}  // namespace
}  // namespace lx
