#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/memory.h"
#include "platform/system.h"
#include "platform/testing.h"
#include "test_util.h"

namespace lx {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    close_all_files();
    reset_errors();
  }
  void TearDown() override { close_all_files(); }
  TempDir dir;
};

TEST_F(FilesTest, TableHoldsSixteenFiles) {
  std::vector<File*> files;
  for (int i = 0; i < kOpenFileSlots; ++i) {
    File* file = open_file(dir.file("f" + std::to_string(i)), "wb");
    ASSERT_NE(file, nullptr);
    files.push_back(file);
  }
  // The table is this process's limit of open files: a full one refuses
  // an open as the system refuses one past its limit, with that number,
  // never with what an earlier failure left (the report would give it).
  for (const char* mode : {"wb", "rb"}) {
    last_os_error = 1234;
    EXPECT_EQ(open_file(dir.file(mode[0] == 'w' ? "seventeen" : "f3"), mode), nullptr);
    EXPECT_EQ(last_os_error, EMFILE) << mode;
  }
  EXPECT_EQ(open_file_count(), kOpenFileSlots);
  EXPECT_STREQ(file_name_of(files[3]), dir.file("f3").c_str());
  File* closed = files[3];
  EXPECT_TRUE(close_file(closed));
  EXPECT_EQ(file_name_of(closed), nullptr);
  File* again = open_file(dir.file("seventeen"), "wb");
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(close_all_files(), 0);
  EXPECT_EQ(open_file_count(), 0);
}

TEST_F(FilesTest, OpenFailuresSetTheSystemNumber) {
  EXPECT_EQ(open_file(dir.file("missing"), "rt"), nullptr);
  EXPECT_EQ(last_os_error, ENOENT);
  EXPECT_EQ(open_file(dir.str(), "r"), nullptr);
  EXPECT_EQ(last_os_error, EISDIR);
  EXPECT_EQ(open_file(dir.str(), "r+b"), nullptr);
  EXPECT_EQ(last_os_error, EISDIR);
}

TEST_F(FilesTest, BackslashesSeparateDirectories) {
  std::filesystem::create_directory(dir.path() / "sub");
  write_file(dir.path() / "sub" / "a.c", "x");
  ScopedFile file(dir.str() + "\\sub\\a.c", "rt");
  EXPECT_TRUE(file);
}

TEST_F(FilesTest, ReadLineInTextMode) {
  std::string bytes = "one\r\ntwo\rthree\n";
  bytes += std::string("nul\0inside\n", 11);
  bytes += "last";
  write_file(dir.file("t"), bytes);
  ScopedFile text(dir.file("t"), "rt");
  std::string line;
  std::vector<std::string> lines;
  while (read_line(line, 256, text.get())) lines.push_back(line);
  EXPECT_EQ(last_os_error, 0);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "one\n");
  EXPECT_EQ(lines[1], "two\rthree\n");
  EXPECT_EQ(lines[2], std::string("nul\0inside\n", 11));
  EXPECT_EQ(lines[3], "last");

  ScopedFile binary(dir.file("t"), "rb");
  ASSERT_TRUE(read_line(line, 256, binary.get()));
  EXPECT_EQ(line, "one\r\n");
  ASSERT_TRUE(read_line(line, 4, binary.get()));  // at most n - 1 characters
  EXPECT_EQ(line, "two");
}

// Lines that straddle the 64 KiB buffer: a CR LF split by it still reads as
// one LF, and a long line is cut at n - 1 characters wherever it stands.
TEST_F(FilesTest, ReadLineAcrossTheBuffer) {
  const std::size_t kBuffer = 1 << 16;
  std::string bytes(kBuffer - 1, 'a');
  bytes += "\r\nb\r";  // the CR is the buffer's last byte
  bytes += "c\n";
  bytes += std::string(300, 'd');
  write_file(dir.file("t"), bytes);
  ScopedFile text(dir.file("t"), "rt");
  std::string line;
  ASSERT_TRUE(read_line(line, kBuffer + 10, text.get()));
  EXPECT_TRUE(line == std::string(kBuffer - 1, 'a') + "\n");  // the CR LF split by the buffer
  ASSERT_TRUE(read_line(line, 1000, text.get()));
  EXPECT_EQ(line, "b\rc\n");
  ASSERT_TRUE(read_line(line, 257, text.get()));
  EXPECT_EQ(line, std::string(256, 'd'));
  ASSERT_TRUE(read_line(line, 257, text.get()));
  EXPECT_EQ(line, std::string(44, 'd'));
  EXPECT_FALSE(read_line(line, 257, text.get()));
  EXPECT_EQ(last_os_error, 0);
}

// Two files open on one file see each other's writes once they reach the
// file (a flush, a close), the length included; positions are their own.
TEST_F(FilesTest, TwoFilesOnOneFileStayInStep) {
  write_file(dir.file("f"), "0123456789");
  ScopedFile reader(dir.file("f"), "rb");
  ScopedFile writer(dir.file("f"), "r+b");
  char got[4] = {};
  ASSERT_EQ(read_items(got, 1, 3, reader.get()), 3u);
  EXPECT_EQ(std::string(got, 3), "012");
  ASSERT_TRUE(seek_file(writer.get(), 2, 0));
  ASSERT_TRUE(write_bytes(writer.get(), "AB"));
  ASSERT_TRUE(seek_file(writer.get(), 0, 2));
  ASSERT_TRUE(write_bytes(writer.get(), "XYZ"));
  EXPECT_EQ(file_length(writer.get()), 13);
  ASSERT_TRUE(flush_file(writer.get()));
  EXPECT_EQ(file_length(reader.get()), 13);
  ASSERT_TRUE(rewind_file(reader.get()));
  std::string all(13, '\0');
  ASSERT_EQ(read_items(all.data(), 1, 13, reader.get()), 13u);
  EXPECT_EQ(all, "01AB456789XYZ");
  EXPECT_EQ(tell_file(reader.get()), 13);
  // Read after write on one file, a gap past the end, a cut.
  ASSERT_TRUE(seek_file(writer.get(), 15, 0));
  ASSERT_TRUE(write_bytes(writer.get(), "!"));
  ASSERT_TRUE(seek_file(writer.get(), -4, 1));
  ASSERT_EQ(read_items(got, 1, 4, writer.get()), 4u);
  EXPECT_EQ(std::string(got, 4), std::string("Z\0\0!", 4));
  ASSERT_TRUE(truncate_file(writer.get(), 4));
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(read_file(dir.file("f")), "01AB");
}

// Blocks larger than the buffer go straight between the caller and the file.
TEST_F(FilesTest, LargeReadsAndWrites) {
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  {
    ScopedFile file(dir.file("big"), "w+b");
    ASSERT_TRUE(write_bytes(file.get(), "head"));
    ASSERT_TRUE(write_bytes(file.get(), big));
    ASSERT_TRUE(rewind_file(file.get()));
    std::string back(big.size() + 4, '\0');
    ASSERT_EQ(read_items(back.data(), 1, back.size(), file.get()), back.size());
    EXPECT_TRUE(back == "head" + big);
    char more;
    EXPECT_EQ(read_items(&more, 1, 1, file.get()), 0u);
    EXPECT_EQ(last_os_error, 0);  // the end, no failure
  }
  EXPECT_TRUE(read_file(dir.file("big")) == "head" + big);
}

// Reads that jump about the file read what they want, whatever the page
// and the buffer they fall in: small ones across a page's end, on to the
// end of the file, and on from a small one into the next buffer.
TEST_F(FilesTest, ReadsThatJump) {
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  write_file(dir.file("j"), bytes);
  ScopedFile file(dir.file("j"), "rb");
  struct Read {
    std::int64_t at;
    std::size_t n;
  };
  for (Read read : {Read{4090, 10}, Read{0, 16}, Read{199990, 10}, Read{8192, 70000}, Read{4095, 1},
                    Read{4000, 100}, Read{12, 4084}, Read{65536, 2}}) {
    std::string got(read.n, '\0');
    ASSERT_TRUE(seek_file(file.get(), read.at, 0));
    ASSERT_EQ(read_items(got.data(), 1, got.size(), file.get()), got.size()) << read.at;
    EXPECT_TRUE(got == bytes.substr(static_cast<std::size_t>(read.at), read.n)) << read.at;
    // and on from there, past the page
    std::string next(5000, '\0');
    std::size_t rest =
        std::min(next.size(), bytes.size() - static_cast<std::size_t>(read.at) - read.n);
    ASSERT_EQ(read_items(next.data(), 1, rest, file.get()), rest) << read.at;
    EXPECT_TRUE(next.substr(0, rest) ==
                bytes.substr(static_cast<std::size_t>(read.at) + read.n, rest))
        << read.at;
  }
}

// Bytes written into a held file land where the position is: at its end,
// over what it holds, or past its end with zeros between.
TEST_F(FilesTest, HeldFileWrites) {
  std::string name = dir.file("held-writes.tmp");
  hold_in_memory(name);
  ScopedFile file(open_work_file(name));
  ASSERT_TRUE(file);
  ASSERT_TRUE(write_bytes(file.get(), "abc"));
  ASSERT_TRUE(write_bytes(file.get(), "def"));
  ASSERT_TRUE(seek_file(file.get(), 1, 0));
  ASSERT_TRUE(write_bytes(file.get(), "XY"));
  ASSERT_TRUE(seek_file(file.get(), 8, 0));
  ASSERT_TRUE(write_bytes(file.get(), "Z"));
  ASSERT_TRUE(seek_file(file.get(), 5, 0));
  ASSERT_TRUE(write_bytes(file.get(), "uvwxyz"));
  ASSERT_TRUE(rewind_file(file.get()));
  std::string all(11, '\0');
  ASSERT_EQ(read_items(all.data(), 1, all.size(), file.get()), all.size());
  EXPECT_EQ(all, std::string("aXYdeuvwxyz", 11));
  ASSERT_TRUE(seek_file(file.get(), 20, 0));
  ASSERT_TRUE(write_bytes(file.get(), "!"));
  EXPECT_EQ(file_length(file.get()), 21);
  ASSERT_TRUE(seek_file(file.get(), 10, 0));
  ASSERT_EQ(read_items(all.data(), 1, all.size(), file.get()), all.size());
  EXPECT_EQ(all, std::string("z\0\0\0\0\0\0\0\0\0!", 11));
}

// A held work file exists on disk, empty, while its bytes live in memory;
// they survive a close and a new open, and go with the name's deletion.
TEST_F(FilesTest, HeldWorkFiles) {
  std::string name = dir.file("held.tmp");
  write_file(name, "");
  hold_in_memory(name);
  {
    ScopedFile file(open_work_file(name));
    ASSERT_TRUE(file);
    EXPECT_TRUE(is_held_in_memory(file.get()));
    ASSERT_TRUE(write_bytes(file.get(), "records"));
    ASSERT_TRUE(truncate_file(file.get(), 6));
    EXPECT_EQ(file_length(file.get()), 6);
  }
  EXPECT_EQ(read_file(name), "");
  {
    ScopedFile file(name, "rb");
    std::string line;
    ASSERT_TRUE(read_line(line, 100, file.get()));
    EXPECT_EQ(line, "record");
  }
  {
    ScopedFile file(name, "w+b");  // "w" empties it
    EXPECT_EQ(file_length(file.get()), 0);
  }
  ASSERT_TRUE(delete_file(name));
  EXPECT_FALSE(file_exists(name));
  EXPECT_EQ(open_file(name, "rb"), nullptr);
  EXPECT_EQ(last_os_error, ENOENT);
  ScopedFile again(open_work_file(name));  // made anew, on disk and held
  ASSERT_TRUE(again);
  EXPECT_TRUE(file_exists(name));
  EXPECT_TRUE(is_held_in_memory(again.get()));
  EXPECT_EQ(file_length(again.get()), 0);
  ASSERT_TRUE(again.close());
  ASSERT_TRUE(delete_file(name));
}

// Where the budget has no room (held files may take a quarter of it), the
// held bytes go to the disk: files open on them go on at their positions,
// and a block that needs the room of held files gets it.
TEST_F(FilesTest, HeldFilesGiveWayToTheBudget) {
  ::setenv("LX_MEMORY", "400000", 1);
  reset_memory_budget();
  set_held_file_budget(&held_file_budget());
  std::string first = dir.file("one.tmp");
  std::string second = dir.file("two.tmp");
  for (const std::string& name : {first, second}) {
    write_file(name, "");
    hold_in_memory(name);
  }
  {
    ScopedFile one(open_work_file(first));
    ScopedFile reader(first, "rb");
    ASSERT_TRUE(write_bytes(one.get(), std::string(30000, 'x')));
    char c;
    ASSERT_EQ(read_items(&c, 1, 1, reader.get()), 1u);
    EXPECT_GT(memory_held_by_files(), 0);
    ASSERT_TRUE(write_bytes(one.get(), std::string(80000, 'y')));  // no room: to the disk
    EXPECT_FALSE(is_held_in_memory(one.get()));
    EXPECT_FALSE(is_held_in_memory(reader.get()));
    EXPECT_EQ(tell_file(reader.get()), 1);
    ASSERT_TRUE(flush_file(one.get()));
    EXPECT_EQ(read_file(first).size(), 110000u);
    std::string rest(109999, '\0');
    ASSERT_EQ(read_items(rest.data(), 1, rest.size(), reader.get()), rest.size());
    EXPECT_EQ(rest.substr(29990, 20), std::string(9, 'x') + std::string(11, 'y'));

    ScopedFile two(open_work_file(second));
    ASSERT_TRUE(write_bytes(two.get(), std::string(40000, 'z')));
    EXPECT_TRUE(is_held_in_memory(two.get()));
    Block block = alloc_block(380000);  // needs the room of the held bytes
    ASSERT_TRUE(block);
    EXPECT_FALSE(is_held_in_memory(two.get()));
    EXPECT_EQ(memory_held_by_files(), 0);
    EXPECT_EQ(tell_file(two.get()), 40000);
  }
  EXPECT_EQ(read_file(second), std::string(40000, 'z'));
  set_held_file_budget(nullptr);
  ::unsetenv("LX_MEMORY");
  reset_memory_budget();
}

// The files layer takes the room of held bytes from whatever budget it is
// handed: what the budget refuses goes to the disk at once, and every byte
// taken is given back when its file goes.
class CountingBudget final : public HeldFileBudget {
 public:
  explicit CountingBudget(std::int64_t limit) : limit_(limit) {}
  bool take(std::int64_t bytes) override {
    ++asked_;
    if (taken_ + bytes > limit_) return false;
    taken_ += bytes;
    return true;
  }
  void give_back(std::int64_t bytes) override { taken_ -= bytes; }
  std::int64_t taken() const { return taken_; }
  int asked() const { return asked_; }

 private:
  std::int64_t limit_;
  std::int64_t taken_ = 0;
  int asked_ = 0;
};

TEST_F(FilesTest, HeldFilesAskTheBudgetTheyAreGiven) {
  CountingBudget budget(1000);
  set_held_file_budget(&budget);
  std::string kept = dir.file("kept.tmp");
  std::string dropped = dir.file("dropped.tmp");
  for (const std::string& name : {kept, dropped}) {
    write_file(name, "");
    hold_in_memory(name);
  }
  {
    ScopedFile file(open_work_file(kept));
    ASSERT_TRUE(write_bytes(file.get(), std::string(600, 'a')));
    EXPECT_TRUE(is_held_in_memory(file.get()));
    EXPECT_GE(budget.taken(), 600);
    EXPECT_LE(budget.taken(), 1000);
    ASSERT_TRUE(write_bytes(file.get(), std::string(600, 'b')));  // refused: to the disk
    EXPECT_FALSE(is_held_in_memory(file.get()));
    EXPECT_EQ(budget.taken(), 0);
    ASSERT_TRUE(write_bytes(file.get(), "c"));
    EXPECT_EQ(tell_file(file.get()), 1201);
  }
  EXPECT_EQ(read_file(kept), std::string(600, 'a') + std::string(600, 'b') + "c");
  {
    ScopedFile file(open_work_file(dropped));
    ASSERT_TRUE(write_bytes(file.get(), "held"));
    EXPECT_GT(budget.taken(), 0);
    ASSERT_TRUE(delete_file(dropped));
    EXPECT_GT(budget.taken(), 0) << "the open file keeps its bytes";
  }
  EXPECT_EQ(budget.taken(), 0);
  int asked = budget.asked();
  set_held_file_budget(nullptr);
  {
    ScopedFile file(open_work_file(dropped));  // held again, with no budget to ask
    ASSERT_TRUE(write_bytes(file.get(), std::string(5000, 'x')));
    EXPECT_TRUE(is_held_in_memory(file.get()));
  }
  EXPECT_EQ(budget.asked(), asked);
  ASSERT_TRUE(delete_file(dropped));
}

TEST_F(FilesTest, ReadLineAtEndSetsSystemNumberToZero) {
  write_file(dir.file("empty"), "");
  ScopedFile file(dir.file("empty"), "rt");
  last_os_error = 99;
  std::string line;
  EXPECT_FALSE(read_line(line, 10, file.get()));
  EXPECT_EQ(last_os_error, 0);
}

TEST_F(FilesTest, WritersOfRepeatedAndExpandedText) {
  {
    ScopedFile file(dir.file("w"), "wt");
    EXPECT_EQ(write_rule_line(file.get(), 3, '-'), 5);
    EXPECT_EQ(write_repeated(file.get(), 0, 'x'), 0);
    EXPECT_EQ(write_repeated(file.get(), -2, 'x'), 0);
    EXPECT_TRUE(write_expanded(file.get(), "ab\tc\n", 8));
    EXPECT_TRUE(write_expanded(file.get(), "\tx\t\n", 4));
    EXPECT_TRUE(write_expanded(file.get(), "abcd\te\n", 4));
    EXPECT_TRUE(write_repeated_long(file.get(), 5000, '='));
    EXPECT_TRUE(file.close());
  }
  std::string expected = "---\nab      c\n    x   \nabcd    e\n" + std::string(5000, '=');
  EXPECT_EQ(read_file(dir.file("w")), expected);
}

TEST_F(FilesTest, FindNamedRecordRestoresPosition) {
  std::string records;
  for (const char* name : {"alpha", "beta", "gamma"}) {
    std::string record(79, '\0');
    record.replace(0, std::string(name).size(), name);
    records += record;
  }
  write_file(dir.file("names"), records);
  ScopedFile file(dir.file("names"), "r+b");
  ASSERT_TRUE(seek_file(file.get(), 100, 0));
  std::int32_t index = -1;
  EXPECT_TRUE(find_named_record(file.get(), "gamma", 79, 3, index));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(tell_file(file.get()), 100);
  EXPECT_TRUE(find_named_record(file.get(), "gam", 79, 3, index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(find_named_record(file.get(), "gamma", 79, 2, index));
  EXPECT_EQ(index, 0);  // only the first two records are searched
  EXPECT_FALSE(find_named_record(file.get(), "delta", 79, 4, index));  // a short read
}

TEST_F(FilesTest, CopyRangeMovesBytes) {
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes += static_cast<char>(i * 7);
  write_file(dir.file("src"), bytes);
  {
    ScopedFile source(dir.file("src"), "rb");
    ScopedFile destination(dir.file("dst"), "wb");
    EXPECT_TRUE(copy_range(destination.get(), source.get(), 3, 9000));
    EXPECT_FALSE(copy_bytes(destination.get(), source.get(), 2000));  // past the end
    EXPECT_TRUE(destination.close());
  }
  EXPECT_EQ(read_file(dir.file("dst")).substr(0, 9000), bytes.substr(3, 9000));
}

TEST_F(FilesTest, FileStampOfExistingAndMissingFiles) {
  write_file(dir.file("s"), "x");
  std::filesystem::last_write_time(
      dir.file("s"), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  FileStamp stamp;
  EXPECT_TRUE(file_stamp(dir.file("s"), stamp));
  EXPECT_GE(stamp.year(), 46);  // 2026 or later
  EXPECT_GE(stamp.month(), 1);
  EXPECT_LE(stamp.seconds(), 29);
  EXPECT_EQ(stamp.hundredths(), 0);
  FileStamp missing = stamp;
  EXPECT_FALSE(file_stamp(dir.file("none"), missing));
  EXPECT_EQ(missing.word[0] | missing.word[1] | missing.word[2], 0);
  EXPECT_EQ(open_file_count(), 0);
}

// The stamps asked side by side are those file_stamp gives, one by one, up
// to and with the first file that has none; a file held in memory has the
// length of what it holds.
TEST_F(FilesTest, FileStampsAreThoseOfFileStamp) {
  using std::chrono::hours;
  const auto now = std::filesystem::file_time_type::clock::now();
  write_file(dir.file("a"), "x");
  std::filesystem::last_write_time(dir.file("a"), now - hours(1));
  write_file(dir.file("b"), std::string(5000, 'b'));
  std::filesystem::last_write_time(dir.file("b"), now - hours(50));
  hold_in_memory(dir.file("held"));
  {
    ScopedFile held(dir.file("held"), "wb");
    ASSERT_TRUE(write_bytes(held.get(), "held bytes"));
    ASSERT_TRUE(held.close());
  }
  std::filesystem::create_directory(dir.file("folder"));
  write_file(dir.file("after"), "never asked");
  const std::vector<std::string> files = {dir.file("a"), dir.file("b"),      dir.file("held"),
                                          dir.file("a"), dir.file("folder"), dir.file("after")};
  const std::vector<std::string_view> names(files.begin(), files.end());
  auto words = [](const FileStamp& stamp) {
    return std::vector<int>(std::begin(stamp.word), std::end(stamp.word));
  };
  for (int threads : {1, 4}) {
    std::vector<StampAnswer> answers = file_stamps(names, threads);
    ASSERT_EQ(answers.size(), 5u) << threads;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      FileStamp stamp;
      std::int64_t length = -1;
      bool stamped = file_stamp(names[i], stamp, &length);
      EXPECT_EQ(answers[i].stamped, stamped) << i;
      EXPECT_EQ(words(answers[i].stamp), words(stamp)) << i;
      if (stamped) {
        EXPECT_EQ(answers[i].length, length) << i;
      }
    }
    EXPECT_EQ(answers[1].length, 5000);
    EXPECT_EQ(answers[2].length, 10);
    EXPECT_NE(words(answers[0].stamp), words(answers[1].stamp));
    EXPECT_FALSE(answers[4].stamped);
    EXPECT_EQ(answers[4].os_error, EISDIR);
  }
  EXPECT_EQ(open_file_count(), 0);
}

// Many paths at once find the members that one path at a time finds: by
// name, or by the file a link or a second name leads to.
TEST_F(FilesTest, FileSetOfManyPaths) {
  write_file(dir.file("out"), "o");
  write_file(dir.file("kept"), "k");
  std::filesystem::create_hard_link(dir.file("kept"), dir.file("second"));
  std::filesystem::create_symlink(dir.file("out"), dir.file("link"));
  const std::vector<std::string> members = {dir.file("out"), dir.file("./kept"),
                                            dir.file("not-there")};
  const std::vector<std::string> asked = {dir.file("a"), dir.file("not-there"), dir.file("link"),
                                          dir.file("second"), dir.file("other")};
  for (int threads : {1, 4}) {
    FileSet one_by_one, many;
    for (const std::string& member : members) one_by_one.add(member);
    many.add_each(members, threads);
    std::size_t first = asked.size();
    for (std::size_t i = asked.size(); i-- > 0;) {
      if (one_by_one.contains(asked[i])) first = i;
    }
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(many.first_contained(asked, threads), first) << threads;
    std::vector<std::string> rest(asked.begin() + 2, asked.end());
    EXPECT_EQ(many.first_contained(rest, threads), 0u) << threads;  // the link
    EXPECT_EQ(many.first_contained(std::vector<std::string>(rest.begin() + 1, rest.end()), threads),
              0u)
        << threads;  // the second name
    EXPECT_EQ(many.first_contained({}, threads), 0u);
  }
}

// A folder of many paths, most of them not there, is read once for its
// names: the members found are those one path at a time finds, whatever
// the case of a name, and through links in the folder and out of it.
TEST_F(FilesTest, FileSetOfAFolderOfManyPaths) {
  std::filesystem::create_directory(dir.file("objects"));
  std::filesystem::create_directory(dir.file("hidden"));
  write_file(dir.file("objects/kept.o"), "k");
  write_file(dir.file("hidden/file.o"), "h");
  std::filesystem::create_hard_link(dir.file("objects/kept.o"), dir.file("second"));
  std::filesystem::create_symlink(dir.file("hidden/file.o"), dir.file("objects/link.o"));
  std::vector<std::string> members, hidden_members;
  for (int k = 0; k < 100; ++k) {
    members.push_back(dir.file("objects/o" + std::to_string(k) + ".o"));
    hidden_members.push_back(dir.file("hidden/o" + std::to_string(k) + ".o"));
  }
  members.push_back(dir.file("objects/KEPT.o"));
  members.push_back(dir.file("objects/kept.o"));
  members.push_back(dir.file("objects/link.o"));
  hidden_members.push_back(dir.file("hidden/file.o"));
  members.insert(members.end(), hidden_members.begin(), hidden_members.end());
  const std::vector<std::string> asked = {dir.file("second"), dir.file("hidden/file.o"),
                                          dir.file("objects/o5.o"), dir.file("other")};
  for (int threads : {1, 4}) {
    FileSet one_by_one, many;
    for (const std::string& member : members) one_by_one.add(member);
    many.add_each(members, threads);
    for (std::size_t i = 0; i < asked.size(); ++i) {
      std::vector<std::string> one(asked.begin() + static_cast<std::ptrdiff_t>(i), asked.end());
      std::size_t expected = one_by_one.contains(one.front()) ? 0 : 1;
      EXPECT_EQ(many.first_contained(one, threads) == 0 ? 0u : 1u, expected) << asked[i];
    }
    EXPECT_TRUE(many.contains(asked[0]));  // the second name of kept.o
    EXPECT_TRUE(many.contains(asked[1]));  // by path, and the link leads there
    EXPECT_FALSE(many.contains(asked[3]));
  }
}

// Every entry of a folder and of the folders below it is a member, by its
// path and by the file it is (links to files followed); a link to a folder
// is a member but is not gone into; a folder that is not there adds nothing.
TEST_F(FilesTest, FileSetOfAFolderTree) {
  std::filesystem::create_directories(dir.file("pages/deep/deeper"));
  std::filesystem::create_directory(dir.file("outside"));
  write_file(dir.file("pages/s1.html"), "1");
  write_file(dir.file("pages/deep/deeper/old.c"), "2");
  write_file(dir.file("outside/victim.c"), "3");
  write_file(dir.file("outside/beside.c"), "4");
  write_file(dir.file("source.c"), "5");
  std::filesystem::create_hard_link(dir.file("source.c"), dir.file("pages/t1.html"));
  std::filesystem::create_symlink(dir.file("outside/victim.c"), dir.file("pages/index.html"));
  std::filesystem::create_directory_symlink(dir.file("outside"), dir.file("pages/away"));
  for (int n = 0; n < 300; ++n) write_file(dir.file("pages/i" + std::to_string(n) + ".html"), "");
  auto threads = [](std::size_t entries) { return entries > 100 ? 4 : 1; };
  FileSet pages;
  pages.add_folder_tree(dir.file("pages"), threads);
  pages.add_folder_tree(dir.file("missing"), threads);
  for (const char* member : {"pages/s1.html", "pages/./deep/deeper/old.c", "source.c",
                             "outside/victim.c", "pages/i299.html", "pages/away"}) {
    EXPECT_TRUE(pages.contains(dir.file(member))) << member;
  }
  for (const char* stranger : {"outside/beside.c", "pages", "missing", "pages/deep/none.c"}) {
    EXPECT_FALSE(pages.contains(dir.file(stranger))) << stranger;
  }
}

TEST_F(FilesTest, StampFieldsPack) {
  FileStamp stamp = FileStamp::from_fields(46, 12, 22, 13, 45, 29);
  EXPECT_EQ(stamp.year(), 46);
  EXPECT_EQ(stamp.month(), 12);
  EXPECT_EQ(stamp.day(), 22);
  EXPECT_EQ(stamp.hour(), 13);
  EXPECT_EQ(stamp.minute(), 45);
  EXPECT_EQ(stamp.seconds(), 29);
  EXPECT_EQ(FileStamp::from_fields(-10, 1, 1, 0, 0, 0).year(), 0);
}

TEST_F(FilesTest, AllocBlock) {
  Block block = alloc_block(100000);
  ASSERT_TRUE(block);
  for (int i = 0; i < 100000; i += 997) EXPECT_EQ(block[i], 0);
  EXPECT_EQ(element_at(block.get(), 3, 104), block.get() + 312);
  EXPECT_FALSE(alloc_block(0));
  EXPECT_EQ(error_record().code, kErrInternal);
  EXPECT_EQ(error_record().module, Module::kAlloc);
  reset_errors();
  EXPECT_FALSE(alloc_block(-1));
  EXPECT_EQ(error_record().code, kErrInternal);
}

TEST_F(FilesTest, MemoryBudgetFollowsEnvironment) {
  ::setenv("LX_MEMORY", "100000", 1);
  reset_memory_budget();
  EXPECT_EQ(memory_budget(), 100000);
  {
    Block block = alloc_block(60000);
    EXPECT_TRUE(block);
    EXPECT_EQ(free_memory(), 40000);
    EXPECT_FALSE(alloc_block(50000));   // beyond the budget
    EXPECT_EQ(error_record().code, 0);  // the caller reports
  }
  EXPECT_EQ(free_memory(), 100000);
  ::setenv("LX_MEMORY", "12abc", 1);
  reset_memory_budget();
  EXPECT_GE(memory_budget(), std::int64_t{64} << 20);
  ::unsetenv("LX_MEMORY");
  reset_memory_budget();
}

}  // namespace
}  // namespace lx
