/*
 * Sorts files of fixed-length records in place and compares the bytes with a known answer or a
 * std::sort model. The memory budget steers the sorter to work in memory, in merged chunks or on
 * disk, and the results must agree. It has to be set before the sort starts, so a ScopedBudget is
 * made first. Failures are told apart by whether they leave an error record.
 */
#include "object/record_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/errors.h"
#include "object/work_files.h"
#include "platform/files.h"

namespace lx::test {
namespace {

struct Sorted {
  bool ok = false;
  std::string bytes;
  std::int64_t position = -1;
};

Sorted sort_bytes(const TempDir& dir, const std::string& bytes, std::size_t length) {
  std::string path = dir.file("records");
  write_file(path, bytes);
  Sorted sorted;
  File* file = open_file(path, "r+b");
  if (!file) return sorted;
  sorted.ok = sort_record_file(file, length);
  sorted.position = tell_file(file);
  close_file(file);
  // Read back only after the close, so that buffered writes have reached the file.
  sorted.bytes = read_file(path);
  return sorted;
}

// The records of `bytes` in ascending byte order, a partial tail kept.
std::string reference_sort(const std::string& bytes, std::size_t length) {
  std::vector<std::string> records;
  // Integer division drops the incomplete record: 79003 bytes of 79-byte records give 79000, and
  // the last 3 bytes are added back unsorted.
  std::size_t whole = bytes.size() / length * length;
  for (std::size_t at = 0; at < whole; at += length) records.push_back(bytes.substr(at, length));
  std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  std::string out;
  for (const std::string& record : records) out += record;
  return out + bytes.substr(whole);
}

// Records with many repeats and bytes above 127, so that signed comparison
// or a lost duplicate would show.
std::string random_records(std::size_t count, std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    std::string record(length, '\0');
    record[0] = static_cast<char>("aAbZ\xe9"[random() % 5]);
    // The values are 0, 70, 140 and 210; the last two turn negative where char is signed.
    for (std::size_t k = 1; k < length; ++k) record[k] = static_cast<char>(random() % 4 * 70);
    bytes += record;
  }
  return bytes;
}

class RecordSorterTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_errors(); }
  TempDir dir;
};

TEST_F(RecordSorterTest, SmallFilesSortAsUnsignedBytes) {
  // Names are padded with zero bytes to 79, which puts a before ab. Byte values decide the rest: B
  // is 66 and a is 97, while 0xe9 is 233, above z at 122.
  struct Case {
    const char* what;
    std::string input;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"one record", name_record("z"), name_record("z")},
      {"two equal", name_record("q") + name_record("q"), name_record("q") + name_record("q")},
      {"case", name_record("b") + name_record("B") + name_record("a"),
       name_record("B") + name_record("a") + name_record("b")},
      {"Zeta before alpha, a before ab",
       name_record("alpha") + name_record("ab") + name_record("Zeta") + name_record("a"),
       name_record("Zeta") + name_record("a") + name_record("ab") + name_record("alpha")},
      {"high bytes last", name_record("\xe9t\xe9") + name_record("z"),
       name_record("z") + name_record("\xe9t\xe9")},
      {"partial tail stays", name_record("b") + name_record("a") + "tail",
       name_record("a") + name_record("b") + "tail"},
  };
  for (const Case& c : cases) {
    Sorted sorted = sort_bytes(dir, c.input, kNameRecordSize);
    EXPECT_TRUE(sorted.ok) << c.what;
    EXPECT_EQ(sorted.bytes, c.expected) << c.what;
    EXPECT_EQ(sorted.position, 0) << c.what;
  }
}

// The budget decides the strategy; every strategy leaves the same bytes.
TEST_F(RecordSorterTest, EveryStrategyGivesTheSameBytes) {
  for (std::size_t length : {std::size_t{79}, std::size_t{104}, std::size_t{4}}) {
    // Three extra bytes are an incomplete record even for the shortest length, 4.
    std::string input = random_records(1000, length, static_cast<unsigned>(length)) + "xyz";
    std::string expected = reference_sort(input, length);
    // Two buffers of one record plus one byte each: 160 bytes for length 79. What a budget holds
    // beyond this is left for the work area.
    std::int64_t buffers = 2 * static_cast<std::int64_t>(length + 1);
    struct Strategy {
      const char* what;
      std::int64_t budget;
    } strategies[] = {
        {"in memory", 0},
        {"in chunks", buffers + 5000},  // an area of 4000 bytes
        {"in chunks, exact area",
         buffers + kMemoryKeptBack + 2 * static_cast<std::int64_t>(length)},
        {"on disk", buffers + kWorkAreaThreshold - 1},  // no area at all
    };
    for (const Strategy& strategy : strategies) {
      ScopedBudget budget(strategy.budget);
      Sorted sorted = sort_bytes(dir, input, length);
      EXPECT_TRUE(sorted.ok) << strategy.what << " " << length;
      EXPECT_EQ(sorted.bytes, expected) << strategy.what << " " << length;
      EXPECT_EQ(sorted.position, 0) << strategy.what;
      EXPECT_EQ(error_record().code, 0) << strategy.what;
    }
  }
}

TEST_F(RecordSorterTest, MoreThan65535RecordsAreSorted) {
  // The area never holds more than 65535 records, so this takes the chunks
  // and their merge even with the default budget.
  std::string input = random_records(70000, 4, 7);
  // These records have at most 5 * 4 * 4 * 4 = 320 different values, so equal ones abound and
  // every copy must survive the merge.
  Sorted sorted = sort_bytes(dir, input, 4);
  EXPECT_TRUE(sorted.ok);
  EXPECT_EQ(sorted.bytes, reference_sort(input, 4));
}

TEST_F(RecordSorterTest, NoRoomForTheRecordBuffersIsError14) {
  // Two buffers for 79-byte records take 160 bytes, more than the 100 allowed.
  ScopedBudget budget(100);
  Sorted sorted = sort_bytes(dir, name_record("b") + name_record("a"), kNameRecordSize);
  EXPECT_FALSE(sorted.ok);
  EXPECT_EQ(error_record().code, kErrOutOfMemory);
  EXPECT_EQ(error_record().module, Module::kSortf);
}

TEST_F(RecordSorterTest, FileThatCannotBeWrittenFailsWithoutReport) {
  std::string path = dir.file("records");
  write_file(path, name_record("b") + name_record("a"));
  // 0 selects the default budget, where two records fit in memory; 200 leaves 40 bytes after the
  // buffers, too few for a work area, so the sort runs on disk.
  for (std::int64_t budget : {std::int64_t{0}, std::int64_t{200}}) {
    ScopedBudget scoped(budget);
    File* file = open_file(path, "rb");
    ASSERT_TRUE(file);
    EXPECT_FALSE(sort_record_file(file, kNameRecordSize));
    close_file(file);
    // A failed write returns false but leaves the error code at 0, unlike the lack of memory
    // above.
    EXPECT_EQ(error_record().code, 0);
    EXPECT_EQ(read_file(path), name_record("b") + name_record("a"));
  }
}

TEST(WorkArea, FollowsTheBudget) {
  {
    ScopedBudget budget(3999);
    EXPECT_EQ(work_area_size(79), 0);
  }
  {
    ScopedBudget budget(4000);
    // 4000 is the smallest budget that gives an area, and 1000 bytes of it are held back.
    EXPECT_EQ(work_area_size(79), 3000);
  }
  {
    ScopedBudget budget(std::int64_t{1} << 30);
    // A large budget is capped at 65535 records less 1000 bytes: 5177265 - 1000 = 5176265, room
    // for 65522 whole records.
    EXPECT_EQ(work_area_size(79), 79 * 65535 - 1000);
  }
}

}  // namespace
}  // namespace lx::test
