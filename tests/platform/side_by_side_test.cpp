#include "platform/side_by_side.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace lx {
namespace {

// Every part runs once, whatever the number of threads, call after call;
// and a worker copy forked after the threads were made runs its own.
bool each_part_once(std::size_t parts, int threads) {
  std::vector<std::atomic<int>> runs(parts);
  compute_side_by_side(parts, threads, [&](std::size_t part) { ++runs[part]; });
  for (const std::atomic<int>& count : runs) {
    if (count != 1) return false;
  }
  return true;
}

// A sort in threads orders as one in one thread, for counts on both sides
// of the size worth threads and for counts of threads that do not halve.
TEST(SideBySide, SortInThreads) {
  for (std::size_t count : {0, 5, 20000, 100003}) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> items(count);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < count; ++i) {
      seed = seed * 1103515245 + 12345;
      items[i] = {seed % 1000, static_cast<std::uint32_t>(i)};
    }
    auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    for (int threads : {1, 2, 3, 7, 14}) {
      auto sorted = items;
      sort_side_by_side(sorted, by_key, threads);
      EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), by_key)) << count << " " << threads;
      auto all = sorted;
      std::sort(all.begin(), all.end());
      auto expected = items;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(all, expected) << count << " " << threads;  // the same items
    }
  }
}

// The byte order of long records, given by their places, is the order of
// their bytes as a sort of the records gives it: records that differ only
// after their first 8 bytes, in their last byte, or not at all, and a byte
// above 127, which orders as unsigned.
TEST(SideBySide, ByteOrderOfRecords) {
  using Record = std::array<unsigned char, 12>;
  for (std::size_t count : {0, 1, 7, 30000}) {
    std::vector<Record> records(count);
    std::uint32_t seed = 777;
    for (Record& record : records) {
      seed = seed * 1103515245 + 12345;
      record.fill(0);
      record[0] = static_cast<unsigned char>(seed >> 30);  // four first bytes
      record[7] = (seed >> 20) % 2 == 0 ? 0x20 : 0xE0;
      record[8] = static_cast<unsigned char>((seed >> 10) % 3);
      record[11] = static_cast<unsigned char>(seed % 256);
    }
    auto expected = records;
    std::sort(expected.begin(), expected.end());  // lexicographic, unsigned
    for (int threads : {1, 3, 14}) {
      std::vector<std::size_t> order = byte_order_side_by_side(records, threads);
      ASSERT_EQ(order.size(), count);
      std::vector<Record> sorted;
      for (std::size_t index : order) sorted.push_back(records[index]);
      EXPECT_EQ(sorted, expected) << count << " " << threads;
      std::sort(order.begin(), order.end());
      EXPECT_TRUE(std::adjacent_find(order.begin(), order.end()) == order.end());  // each once
    }
  }
}

TEST(SideBySide, EachPartRunsOnce) {
  for (int threads : {1, 2, 4, 16}) {
    for (std::size_t parts : {0, 1, 3, 64, 1000}) {
      EXPECT_TRUE(each_part_once(parts, threads)) << threads << " threads, " << parts << " parts";
    }
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(each_part_once(500, 4) && each_part_once(500, 8) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(each_part_once(500, 4));
}

// Parts started in the other threads run once each while this one goes
// on, and are all done when the step is finished; a step that finds no
// thread to start says so and runs nothing.
TEST(SideBySide, PartsStartedRunBesideThisThread) {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::atomic<int>> runs(200);
    ASSERT_TRUE(start_side_by_side(runs.size(), 4, [&](std::size_t part) { ++runs[part]; }));
    finish_side_by_side();
    for (const std::atomic<int>& count : runs) ASSERT_EQ(count, 1) << "round " << round;
  }
  finish_side_by_side();  // nothing in progress
  bool ran = false;
  EXPECT_FALSE(start_side_by_side(10, 0, [&](std::size_t) { ran = true; }));
  EXPECT_FALSE(ran);
}

// A task line runs its tasks in the order handed, in a thread other than
// this one, while this one goes on; waiting for it leaves at most the
// number of tasks asked for undone, and finish runs what is left.
TEST(SideBySide, TaskLineRunsItsTasksInOrderBesideThisThread) {
  std::vector<int> order;  // read here once the tasks that write it are done
  std::atomic<int> done{0};
  std::atomic<bool> held{true};
  std::atomic<bool> elsewhere{true};
  const auto caller = std::this_thread::get_id();
  TaskLine line;
  ASSERT_TRUE(line.add([&] {
    while (held) std::this_thread::yield();
    order.push_back(0);
    ++done;
  }));
  for (int task = 1; task < 5; ++task) {
    ASSERT_TRUE(line.add([&, task] {
      if (std::this_thread::get_id() == caller) elsewhere = false;
      order.push_back(task);
      ++done;
    }));
  }
  held = false;  // the first task could not end before this line
  line.wait_while_more_than(2);
  EXPECT_GE(done, 3);
  line.wait_while_more_than(0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  ASSERT_TRUE(line.add([&] { order.push_back(5); }));
  line.finish();
  EXPECT_EQ(order.size(), 6u);
  EXPECT_TRUE(elsewhere);
}

// Memory refused in a part, in whichever thread takes it, reaches the
// caller of the step as the exception it was, once no thread works on the
// step any more (its work lives in the caller's frame); an exception that
// left one of the threads would end the process. The threads serve the
// next step as before.
TEST(SideBySide, APartsExceptionReachesTheCaller) {
  for (int threads : {1, 4, 16}) {
    for (std::size_t failing : {std::size_t{0}, std::size_t{57}, std::size_t{199}}) {
      std::atomic<int> running{0};
      bool thrown = false;
      try {
        compute_side_by_side(200, threads, [&](std::size_t part) {
          ++running;
          std::this_thread::yield();
          --running;
          if (part == failing) throw std::bad_alloc();
        });
      } catch (const std::bad_alloc&) {
        thrown = true;
        EXPECT_EQ(running, 0);
      }
      EXPECT_TRUE(thrown) << threads << " threads, part " << failing;
      EXPECT_TRUE(each_part_once(300, threads));
    }
  }
  for (bool abandoned : {false, true}) {
    ASSERT_TRUE(start_side_by_side(64, 4, [](std::size_t part) {
      if (part == 5) throw std::bad_alloc();
    }));
    if (abandoned) {
      abandon_side_by_side();  // for a destructor: nothing thrown
    } else {
      EXPECT_THROW(finish_side_by_side(), std::bad_alloc);
    }
    finish_side_by_side();  // nothing left in progress
    EXPECT_TRUE(each_part_once(300, 4));
  }
}

// A task that throws drops the tasks after it; its exception is thrown in
// the owner's thread by the next wait, add or finish, and the line's
// destructor (or abandon) drops it instead of ending the process.
TEST(SideBySide, ATasksExceptionReachesTheOwner) {
  std::vector<int> ran;
  {
    TaskLine line;
    ASSERT_TRUE(line.add([&] { ran.push_back(0); }));
    ASSERT_TRUE(line.add([] { throw std::bad_alloc(); }));
    ASSERT_TRUE(line.add([&] { ran.push_back(2); }));
    EXPECT_THROW(line.wait_while_more_than(0), std::bad_alloc);
    EXPECT_EQ(ran, std::vector<int>{0});
    ASSERT_TRUE(line.add([&] { ran.push_back(3); }));  // thrown once only
    line.finish();
    EXPECT_EQ(ran, (std::vector<int>{0, 3}));
  }
  {
    TaskLine line;
    ASSERT_TRUE(line.add([] { throw std::bad_alloc(); }));
    EXPECT_THROW(line.finish(), std::bad_alloc);
  }
  {
    TaskLine line;
    ASSERT_TRUE(line.add([] { throw std::bad_alloc(); }));
    EXPECT_NO_THROW(line.abandon());  // and the destructor after it
  }
  {
    TaskLine line;
    ASSERT_TRUE(line.add([] { throw std::bad_alloc(); }));
  }  // the destructor drops it
}

}  // namespace
}  // namespace lx
