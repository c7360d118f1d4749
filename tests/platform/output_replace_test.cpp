// An output file committed over what stands at its name: the name then
// holds the new bytes, what stood there is gone from the folder (a file
// with another name of its own keeps its bytes there), and nothing
// temporary is left beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/errors.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "test_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

std::set<std::string> entries_of(const TempDir& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(OutputReplace, TheNameHoldsTheNewBytesAndNothingIsLeftBeside) {
  struct Case {
    const char* what;
    void (*stand)(const TempDir& dir);  // what stands at "map.lx" before
    std::set<std::string> after;
  } cases[] = {
      {"nothing", [](const TempDir&) {}, {"map.lx"}},
      {"a file",
       [](const TempDir& dir) { write_file(dir.file("map.lx"), "old bytes"); },
       {"map.lx"}},
      {"a file with a second name",
       [](const TempDir& dir) {
         write_file(dir.file("map.lx"), "old bytes");
         fs::create_hard_link(dir.file("map.lx"), dir.file("other.lx"));
       },
       {"map.lx", "other.lx"}},
      {"a symbolic link",
       [](const TempDir& dir) {
         write_file(dir.file("target.lx"), "old bytes");
         fs::create_symlink(dir.file("target.lx"), dir.file("map.lx"));
       },
       {"map.lx", "target.lx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    close_all_files();
    reset_errors();
    TempDir dir;
    c.stand(dir);
    File* file = open_output_file(dir.file("map.lx"), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(write_bytes(file, "new bytes"));
    ASSERT_TRUE(commit_output_file(file));
    EXPECT_FALSE(fs::is_symlink(dir.file("map.lx")));
    EXPECT_EQ(read_file(dir.file("map.lx")), "new bytes");
    EXPECT_EQ(entries_of(dir), c.after);
    for (const char* kept : {"other.lx", "target.lx"}) {
      if (c.after.count(kept) != 0) {
        EXPECT_EQ(read_file(dir.file(kept)), "old bytes");
      }
    }
    EXPECT_EQ(open_file_count(), 0);
  }
}

}  // namespace
}  // namespace lx
