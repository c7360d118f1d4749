// The sweep of names that runs killed outright left: a name lx makes is
// locked for as long as it is its run's own, and a sweep deletes only the
// names whose lock it can take; anything else in the folder stays.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/testing.h"
#include "test_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(Sweep, DeletesTheNamesOfEndedRunsOnly) {
  TempDir dir;
  // Made by this process, which is alive: locked.
  const std::string mine = dir.file("lx_mine0.tmp");
  ASSERT_EQ(create_new_file(mine), CreateResult::kCreated);
  File* output = open_output_file(dir.file("map.lx"), "wt");
  ASSERT_NE(output, nullptr);
  // Left by runs that ended: nobody holds their locks.
  for (const char* name : {"lx_dead0.tmp", "lx_dead1.map.lx.tmp", "lx_dead2.a.b.tmp"}) {
    test::write_file(dir.path() / name, "left");
  }
  // Not lx's names, or not plain files.
  for (const char* name : {"lx_abc.tmp", "lx_abcdef.tmp", "notes.tmp", "lx_dead3.tmp.txt"}) {
    test::write_file(dir.path() / name, "kept");
  }
  fs::create_directory(dir.path() / "lx_dir00.tmp");
  test::write_file(dir.path() / "target", "kept");
  fs::create_symlink(dir.path() / "target", dir.path() / "lx_link0.tmp");

  sweep_dead_temporaries({dir.str(), dir.str() + "/"});
  std::set<std::string> left;
  int outputs_named = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    // Where the output has a name while it is written, it is locked too.
    bool temporary = name.size() == 19 && name.ends_with(".map.lx.tmp");
    outputs_named += temporary;
    if (!temporary) left.insert(name);
  }
  EXPECT_EQ(outputs_named, system_makes_unnamed_files() ? 0 : 1);
  std::set<std::string> expected = {"lx_mine0.tmp", "lx_abc.tmp",       "lx_abcdef.tmp",
                                    "notes.tmp",    "lx_dead3.tmp.txt", "lx_dir00.tmp",
                                    "target",       "lx_link0.tmp"};
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(commit_output_file(output));
  EXPECT_TRUE(fs::exists(dir.path() / "map.lx"));

  // Deleted through the files layer, the name is no longer held: one made
  // again at it by another process that ended is swept.
  EXPECT_TRUE(delete_file(mine));
  test::write_file(mine, "left");
  sweep_dead_temporaries({dir.str()});
  EXPECT_FALSE(fs::exists(mine));
}

// An output temporary that nobody holds (a worker copy finished it and
// ended) stays while the run file of its token is held: its run is alive.
TEST(Sweep, AnOutputOfARunAliveStaysThoughNobodyHoldsIt) {
  TempDir dir;
  const std::string run_file = dir.file("lx_owner.tmp");
  ASSERT_EQ(create_new_file(run_file), CreateResult::kCreated);
  test::write_file(dir.path() / "lx_owner.map.lx.tmp", "finished by a copy");
  test::write_file(dir.path() / "lx_other.map.lx.tmp", "left by a killed run");
  sweep_dead_temporaries({dir.str()});
  EXPECT_TRUE(fs::exists(dir.path() / "lx_owner.map.lx.tmp"));
  EXPECT_FALSE(fs::exists(dir.path() / "lx_other.map.lx.tmp"));
  EXPECT_TRUE(delete_file(run_file));
  sweep_dead_temporaries({dir.str()});
  EXPECT_FALSE(fs::exists(dir.path() / "lx_owner.map.lx.tmp"));
}

// A name another process holds stays while it lives, and goes once it
// ended without deleting it.
TEST(Sweep, AnotherProcessKeepsItsNamesWhileItLives) {
  TempDir dir;
  const std::string name = dir.file("lx_child.tmp");
  int ready[2], stop[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = create_new_file(name) == CreateResult::kCreated ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(stop[0], &byte, 1);
    ::_exit(0);  // as a killed run: nothing deleted
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  sweep_dead_temporaries({dir.str()});
  EXPECT_TRUE(fs::exists(name));
  ASSERT_EQ(::write(stop[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  sweep_dead_temporaries({dir.str()});
  EXPECT_FALSE(fs::exists(name));
  for (int fd : {ready[0], ready[1], stop[0], stop[1]}) ::close(fd);
}

}  // namespace
}  // namespace lx
