#include "object/distinct_list.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/memory.h"
#include "object/record_sorter.h"
#include "object/work_files.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace lx::test {
namespace {

// A record of `length` bytes: the name, then zeros.
std::string record_of(std::string_view name, std::size_t length) {
  return Bytes().name(name, length);
}

const unsigned char* bytes_of(const std::string& record) {
  return reinterpret_cast<const unsigned char*>(record.data());
}

class DistinctListTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_errors(); }
  std::int32_t find(std::string_view key) {
    std::int32_t index = -1;
    EXPECT_TRUE(list.find(key, index));
    return index;
  }
  std::string get(std::int32_t position, std::size_t length) {
    std::string record(length, '\x55');
    if (!list.get(position, reinterpret_cast<unsigned char*>(record.data()))) return "(none)";
    return record;
  }
  TempDir dir;
  std::string path = dir.file("names");
  DistinctList list;
};

TEST_F(DistinctListTest, EmptyListLeavesAnEmptyFile) {
  write_file(path, "old contents");
  ASSERT_TRUE(list.open(path, 79));
  EXPECT_EQ(find("a"), 0);
  EXPECT_TRUE(list.close());
  EXPECT_EQ(read_file(path), "");
  EXPECT_FALSE(list.is_open());
}

// An area of 3000 bytes holds two records of 1500: the third spills.
TEST_F(DistinctListTest, SpilledRecordsComeFirstInTheFile) {
  constexpr std::size_t kLength = 1500;
  ScopedBudget budget(kLength + 1 + 4000);
  ASSERT_TRUE(list.open(path, kLength));
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_EQ(find(name), 0);
    ASSERT_TRUE(list.add(bytes_of(record_of(name, kLength))));
  }
  EXPECT_EQ(list.total(), 3);
  EXPECT_EQ(list.in_memory(), 2);
  EXPECT_EQ(list.in_file(), 1);
  EXPECT_EQ(find("a"), 1);
  EXPECT_EQ(find("b"), 2);
  EXPECT_EQ(find("c"), 3);
  EXPECT_EQ(get(3, kLength), record_of("c", kLength));
  EXPECT_EQ(get(1, kLength), record_of("a", kLength));
  // Adding after a read from the spill file appends all the same.
  ASSERT_TRUE(list.add(bytes_of(record_of("d", kLength))));
  EXPECT_EQ(get(4, kLength), record_of("d", kLength));
  EXPECT_EQ(get(3, kLength), record_of("c", kLength));
  EXPECT_TRUE(list.close());
  EXPECT_EQ(read_file(path), record_of("c", kLength) + record_of("d", kLength) +
                                 record_of("a", kLength) + record_of("b", kLength));
  EXPECT_EQ(list.total(), 0);
}

TEST_F(DistinctListTest, WithoutAnAreaEveryRecordGoesToTheFile) {
  ScopedBudget budget(80 + kWorkAreaThreshold - 1);
  ASSERT_TRUE(list.open(path, 79));
  for (const char* name : {"x", "y", "z"}) ASSERT_TRUE(list.add(bytes_of(name_record(name))));
  EXPECT_EQ(list.in_memory(), 0);
  EXPECT_EQ(find("x"), 1);
  EXPECT_EQ(find("z"), 3);
  EXPECT_EQ(get(2, 79), name_record("y"));
  EXPECT_TRUE(list.close());
  EXPECT_EQ(read_file(path), name_record("x") + name_record("y") + name_record("z"));
}

// A list of names known to be distinct keeps no index: the same file, the
// same positions, and no answer to a find.
TEST_F(DistinctListTest, AListWithoutAnIndexKeepsTheRecordsButFindsNothing) {
  constexpr std::size_t kLength = 1500;  // two in the area, as above
  ScopedBudget budget(kLength + 1 + 4000);
  ASSERT_TRUE(list.open(path, kLength, false));
  for (const char* name : {"p", "q", "r"}) {
    ASSERT_TRUE(list.add(bytes_of(record_of(name, kLength))));
  }
  EXPECT_EQ(list.in_file(), 1);
  std::int32_t index = -1;
  EXPECT_FALSE(list.find("p", index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(get(3, kLength), record_of("r", kLength));
  EXPECT_TRUE(list.close());
  EXPECT_EQ(read_file(path),
            record_of("r", kLength) + record_of("p", kLength) + record_of("q", kLength));
}

TEST_F(DistinctListTest, NamesMatchExactlyAndTheFirstRecordWins) {
  ASSERT_TRUE(list.open(path, 79));
  ASSERT_TRUE(list.add(bytes_of(name_record("ab"))));
  ASSERT_TRUE(list.add(bytes_of(name_record("Ab"))));
  // add does not test for repeats; a find names the first one.
  ASSERT_TRUE(list.add(bytes_of(name_record("ab"))));
  EXPECT_EQ(find("a"), 0);
  EXPECT_EQ(find("abc"), 0);
  EXPECT_EQ(find("AB"), 0);
  EXPECT_EQ(find("ab"), 1);
  EXPECT_EQ(find("Ab"), 2);
  EXPECT_EQ(list.total(), 3);
  EXPECT_EQ(get(0, 79), "(none)");
  EXPECT_EQ(get(4, 79), "(none)");
  EXPECT_EQ(get(3, 79), name_record("ab"));
}

TEST_F(DistinctListTest, ListsBeyond65535RecordsKeepTheirPositions) {
  // The area holds at most 65535 records whatever the budget, so this list
  // spills; positions, finds and the file must still agree.
  constexpr int kCount = 70000;
  ASSERT_TRUE(list.open(path, 8));
  auto name = [](int i) { return "n" + std::to_string(i); };
  for (int i = 0; i < kCount; ++i) {
    std::int32_t index = -1;
    ASSERT_TRUE(list.find(name(i), index));
    ASSERT_EQ(index, 0);
    ASSERT_TRUE(list.add(bytes_of(record_of(name(i), 8))));
  }
  std::int32_t capacity = list.in_memory();
  EXPECT_LT(capacity, 65535);
  EXPECT_EQ(list.in_file(), kCount - capacity);
  EXPECT_EQ(find(name(0)), 1);
  EXPECT_EQ(find(name(kCount - 1)), kCount);
  EXPECT_EQ(get(kCount, 8), record_of(name(kCount - 1), 8));
  EXPECT_TRUE(list.close());
  std::string file = read_file(path);
  ASSERT_EQ(file.size(), std::size_t{kCount} * 8);
  EXPECT_EQ(file.substr(0, 8), record_of(name(capacity), 8));
  EXPECT_EQ(file.substr(std::size_t(kCount - capacity) * 8, 8), record_of(name(0), 8));
}

// A list left open closes itself as close does: the area's records reach
// the file, the file leaves the open-file table and the area's share of
// the budget comes back. Lists are independent of each other.
TEST_F(DistinctListTest, ListLeftOpenClosesItself) {
  const std::int64_t free_before = free_memory();
  const int open_before = open_file_count();
  std::string other = dir.file("other");
  {
    DistinctList first, second;
    ASSERT_TRUE(first.open(path, 79));
    ASSERT_TRUE(second.open(other, 79));
    EXPECT_LT(free_memory(), free_before);
    ASSERT_TRUE(first.add(bytes_of(name_record("a"))));
    ASSERT_TRUE(second.add(bytes_of(name_record("b"))));
    std::int32_t index = -1;
    ASSERT_TRUE(second.find("a", index));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(open_file_count(), open_before + 2);
  }
  EXPECT_EQ(read_file(path), name_record("a"));
  EXPECT_EQ(read_file(other), name_record("b"));
  EXPECT_EQ(open_file_count(), open_before);
  EXPECT_EQ(free_memory(), free_before);
  EXPECT_EQ(error_record().code, 0);
}

// Opening a list that is open closes it first, writing its records.
TEST_F(DistinctListTest, OpeningAgainClosesTheListFirst) {
  ASSERT_TRUE(list.open(path, 79));
  ASSERT_TRUE(list.add(bytes_of(name_record("a"))));
  std::string next = dir.file("next");
  ASSERT_TRUE(list.open(next, 79));
  EXPECT_EQ(read_file(path), name_record("a"));
  EXPECT_EQ(list.total(), 0);
  EXPECT_EQ(find("a"), 0);
  EXPECT_TRUE(list.close());
  EXPECT_EQ(read_file(next), "");
}

TEST_F(DistinctListTest, FileThatCannotBeCreatedIsError11) {
  std::string missing = dir.file("no/such/dir/names");
  EXPECT_FALSE(list.open(missing, 79));
  EXPECT_FALSE(list.close());
  EXPECT_EQ(error_record().code, kErrOpenTemporary);
  EXPECT_EQ(error_record().argument, missing);
  EXPECT_EQ(error_record().module, Module::kDifid);
}

TEST_F(DistinctListTest, NoRoomForTheRecordBufferIsError14) {
  ScopedBudget budget(50);
  EXPECT_FALSE(list.open(path, 79));
  EXPECT_EQ(error_record().code, kErrOutOfMemory);
  EXPECT_EQ(error_record().module, Module::kDifid);
  EXPECT_FALSE(list.is_open());
}

TEST_F(DistinctListTest, ClosedListAnswersNothing) {
  std::int32_t index = 7;
  EXPECT_FALSE(list.find("a", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(list.add(bytes_of(name_record("a"))));
  EXPECT_FALSE(list.close());
}

}  // namespace
}  // namespace lx::test
