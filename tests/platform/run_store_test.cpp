// Outputs kept in the run store: never on disk, read back whole by this
// process and by worker copies, written by worker copies for this process,
// forgotten when deleted, and sent to the disk when the store has no room.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "platform/files.h"
#include "platform/workers.h"
#include "test_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

class RunStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    close_all_files();
    reset_errors();
  }
  void TearDown() override {
    close_run_store();
    close_all_files();
  }

  static bool put(const std::string& name, const std::string& bytes) {
    File* file = open_run_output(name, "wb");
    return file != nullptr && write_bytes(file, bytes) && commit_output_file(file);
  }
  static std::string get(const std::string& name) {
    ScopedFile file(name, "r+b");
    if (!file) return "<cannot open>";
    std::string bytes(static_cast<std::size_t>(file_length(file.get())), '\0');
    if (read_items(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return "<short>";
    char more = 0;
    if (read_items(&more, 1, 1, file.get()) != 0) return "<reads past its end>";
    return bytes;
  }

  TempDir dir_;
};

TEST_F(RunStoreTest, AnOutputIsReadBackAndNeverStandsOnDisk) {
  ASSERT_TRUE(open_run_store(8, 1 << 20, ""));
  // A file an earlier run left at the name stays until the name is deleted.
  write_file(dir_.file("b.lxo"), "left by an earlier run");
  ASSERT_TRUE(put(dir_.file("a.lxo"), "first"));
  ASSERT_TRUE(put(dir_.file("b.lxo"), std::string(70000, 'b')));
  EXPECT_FALSE(fs::exists(dir_.file("a.lxo")));
  EXPECT_EQ(read_file(dir_.file("b.lxo")), "left by an earlier run");
  EXPECT_EQ(get(dir_.file("a.lxo")), "first");
  EXPECT_EQ(get(dir_.file("b.lxo")), std::string(70000, 'b'));

  // Read only: a write fails and changes nothing; the neighbour is intact.
  {
    ScopedFile file(dir_.file("a.lxo"), "r+b");
    ASSERT_TRUE(file);
    EXPECT_FALSE(write_bytes(file.get(), "xx"));
    EXPECT_FALSE(truncate_file(file.get(), 1));
  }
  EXPECT_EQ(get(dir_.file("a.lxo")), "first");

  // Made again: the later bytes count.
  ASSERT_TRUE(put(dir_.file("a.lxo"), "second"));
  EXPECT_EQ(get(dir_.file("a.lxo")), "second");

  // Deleting forgets it and takes the file on disk too.
  EXPECT_TRUE(delete_file(dir_.file("a.lxo")));
  EXPECT_TRUE(delete_file(dir_.file("b.lxo")));
  EXPECT_EQ(get(dir_.file("a.lxo")), "<cannot open>");
  EXPECT_FALSE(fs::exists(dir_.file("b.lxo")));
  EXPECT_FALSE(delete_file(dir_.file("a.lxo")));

  // Closed: names are files on disk again, and outputs go there.
  close_run_store();
  ASSERT_TRUE(put(dir_.file("c.lxo"), "on disk"));
  EXPECT_EQ(read_file(dir_.file("c.lxo")), "on disk");
}

TEST_F(RunStoreTest, ReleasedOutputsCanBeDeletedButNotRead) {
  ASSERT_TRUE(open_run_store(8, 1 << 20, ""));
  ASSERT_TRUE(put(dir_.file("a.lxo"), "bytes"));
  release_run_store();
  last_os_error = 0;
  EXPECT_EQ(open_file(dir_.file("a.lxo"), "rb"), nullptr);
  EXPECT_EQ(last_os_error, ENOENT);
  EXPECT_TRUE(delete_file(dir_.file("a.lxo")));
  EXPECT_FALSE(delete_file(dir_.file("a.lxo")));
  // Made after the release: on disk.
  ASSERT_TRUE(put(dir_.file("b.lxo"), "later"));
  EXPECT_EQ(read_file(dir_.file("b.lxo")), "later");
}

// The images of many stored outputs, read side by side: each the first
// bytes its caller asked for, knowing the output's length; null for what
// the store does not hold, what was not wanted, and once it gave its memory
// back. Parts of them likewise.
TEST_F(RunStoreTest, StoredImagesAreTheFirstBytesAskedFor) {
  ASSERT_TRUE(open_run_store(8, 1 << 20, ""));
  const std::string b = std::string(70000, 'b') + "end";
  ASSERT_TRUE(put(dir_.file("a.lxo"), "alpha bytes"));
  ASSERT_TRUE(put(dir_.file("b.lxo"), b));
  ASSERT_TRUE(put(dir_.file("c.lxo"), "not wanted"));
  write_file(dir_.file("d.lxo"), "on disk only");
  const std::string names[] = {dir_.file("a.lxo"), dir_.file("b.lxo"), dir_.file("c.lxo"),
                               dir_.file("d.lxo"), dir_.file("a.lxo")};
  std::vector<std::string_view> views(std::begin(names), std::end(names));
  auto text_of = [](const std::shared_ptr<FileImage>& image) {
    if (!image) return std::string("<null>");
    ScopedFile file(open_file_image(image, "image"));
    std::string bytes(static_cast<std::size_t>(file_image_size(*image)), '\0');
    if (read_items(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return std::string();
    return bytes;
  };
  for (int threads : {1, 4}) {
    std::vector<std::pair<std::size_t, std::int64_t>> asked;
    auto wanted = [&](std::size_t k, std::int64_t length) -> std::int64_t {
      asked.emplace_back(k, length);
      if (k == 0) return 5;
      if (k == 1) return length + 10;  // beyond the end: all of it
      if (k == 2) return -1;
      return length;
    };
    auto images = read_stored_images(views, wanted, threads);
    ASSERT_EQ(images.size(), 5u);
    EXPECT_EQ(text_of(images[0]), "alpha");
    EXPECT_EQ(text_of(images[1]), b);
    EXPECT_EQ(text_of(images[2]), "<null>");
    EXPECT_EQ(text_of(images[3]), "<null>");
    EXPECT_EQ(text_of(images[4]), "alpha bytes");
    using Asked = std::vector<std::pair<std::size_t, std::int64_t>>;
    EXPECT_EQ(asked, (Asked{{0, 11}, {1, 70003}, {2, 10}, {4, 11}})) << threads << " threads";
  }
  // Parts from within: a middle, the end, an empty part; past the end or
  // backwards, nothing.
  std::vector<std::vector<char>> parts;
  std::vector<bool> read = read_stored_parts(
      views,
      [](std::size_t k, std::int64_t length) {
        if (k == 0) return StoredPart{6, 11};
        if (k == 1) return StoredPart{length - 3, length};
        if (k == 2) return StoredPart{4, 4};
        if (k == 3) return StoredPart{0, 1};  // not stored: never asked
        return StoredPart{5, length + 1};
      },
      parts, 4);
  EXPECT_EQ(read, (std::vector<bool>{true, true, true, false, false}));
  EXPECT_EQ(std::string(parts[0].begin(), parts[0].end()), "bytes");
  EXPECT_EQ(std::string(parts[1].begin(), parts[1].end()), "end");
  EXPECT_TRUE(parts[2].empty() && parts[3].empty() && parts[4].empty());
  read = read_stored_parts(
      views,
      [](std::size_t, std::int64_t) {
        return StoredPart{3, 2};
      },
      parts, 1);
  EXPECT_EQ(read, std::vector<bool>(5, false));

  release_run_store();
  auto none = read_stored_images(
      views, [](std::size_t, std::int64_t) { return 1; }, 4);
  for (const auto& image : none) EXPECT_EQ(image, nullptr);
}

TEST_F(RunStoreTest, AnOutputNotCommittedLeavesNothing) {
  ASSERT_TRUE(open_run_store(8, 1 << 20, ""));
  File* file = open_run_output(dir_.file("a.lxo"), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(write_bytes(file, "half"));
  EXPECT_TRUE(close_file(file));
  EXPECT_EQ(get(dir_.file("a.lxo")), "<cannot open>");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(RunStoreTest, WhatStandsAtTheNameIsRefusedAsForAnOutputOnDisk) {
  ASSERT_TRUE(open_run_store(8, 1 << 20, ""));
  fs::create_directory(dir_.file("d.lxo"));
  EXPECT_EQ(open_run_output(dir_.file("d.lxo"), "wb"), nullptr);
  EXPECT_NE(last_os_error, 0);
}

TEST_F(RunStoreTest, OutputsBeyondItsRoomGoToTheDisk) {
  struct Case {
    const char* what;
    std::size_t outputs;
    std::int64_t bytes;
  } cases[] = {
      {"no entry left", 1, 1 << 20},
      {"no bytes left", 8, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(open_run_store(c.outputs, c.bytes, ""));
    ASSERT_TRUE(put(dir.file("a.lxo"), std::string(100, 'a')));
    ASSERT_TRUE(put(dir.file("b.lxo"), std::string(5000, 'b')));
    EXPECT_FALSE(fs::exists(dir.file("a.lxo")));
    EXPECT_EQ(read_file(dir.file("b.lxo")), std::string(5000, 'b'));
    EXPECT_EQ(get(dir.file("a.lxo")), std::string(100, 'a'));
    close_run_store();
  }
}

// Beyond the room in memory, an output of the folder of the first goes to
// the spill file, which has no name: the folder holds nothing, worker
// copies read it, and it is read, released and deleted as any other. One
// of another folder still goes to the disk under its own name.
TEST_F(RunStoreTest, OutputsBeyondItsRoomSpillToAFileWithoutAName) {
  TempDir other;
  ASSERT_TRUE(open_run_store(8, 4096, dir_.file("first.lxo")));
  const std::string big(5000, 'b');
  ASSERT_TRUE(put(dir_.file("a.lxo"), "in memory"));
  ASSERT_TRUE(put(dir_.file("b.lxo"), big));
  ASSERT_TRUE(put(dir_.file("c.lxo"), big + "c"));
  ASSERT_TRUE(put(other.file("d.lxo"), big + "d"));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  EXPECT_EQ(read_file(other.file("d.lxo")), big + "d");
  EXPECT_EQ(get(dir_.file("a.lxo")), "in memory");
  EXPECT_EQ(get(dir_.file("b.lxo")), big);
  EXPECT_EQ(get(dir_.file("c.lxo")), big + "c");
  WorkerJobs jobs;
  jobs.count = 2;
  jobs.processes = 2;
  jobs.run = [&](int job, File*) {
    return get(dir_.file(job ? "c.lxo" : "b.lxo")) == big + (job ? "c" : "");
  };
  EXPECT_EQ(run_jobs(jobs), 2);
  const std::string names[] = {dir_.file("b.lxo")};
  std::vector<std::string_view> views(std::begin(names), std::end(names));
  std::vector<std::vector<char>> parts;
  EXPECT_EQ(read_stored_parts(
                views,
                [](std::size_t, std::int64_t length) {
                  return StoredPart{length - 2, length};
                },
                parts, 1),
            std::vector<bool>{true});
  EXPECT_EQ(std::string(parts[0].begin(), parts[0].end()), "bb");
  EXPECT_TRUE(delete_file(dir_.file("b.lxo")));
  EXPECT_EQ(get(dir_.file("b.lxo")), "<cannot open>");
  release_run_store();
  EXPECT_EQ(open_file(dir_.file("c.lxo"), "rb"), nullptr);
  EXPECT_TRUE(delete_file(dir_.file("c.lxo")));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(RunStoreTest, WorkerCopiesWriteForThisProcessAndReadWhatItKept) {
  ASSERT_TRUE(open_run_store(64, 1 << 22, ""));
  ASSERT_TRUE(put(dir_.file("kept.lxo"), "kept here"));
  WorkerJobs jobs;
  jobs.count = 12;
  jobs.processes = 4;
  jobs.run = [this](int job, File*) {
    if (get(dir_.file("kept.lxo")) != "kept here") return false;
    return put(dir_.file("job" + std::to_string(job) + ".lxo"),
               std::string(static_cast<std::size_t>(job) * 1000 + 1, char('a' + job)));
  };
  ASSERT_EQ(run_jobs(jobs), 12);
  for (int job = 0; job < 12; ++job) {
    EXPECT_EQ(get(dir_.file("job" + std::to_string(job) + ".lxo")),
              std::string(static_cast<std::size_t>(job) * 1000 + 1, char('a' + job)));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace lx
