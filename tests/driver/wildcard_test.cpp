// The one-map-per-file run over a pattern, and the pattern matching itself.
#include <gtest/gtest.h>

#include "driver/run.h"
#include "test_util.h"

namespace lx {
namespace {

using test::fixture;
using test::IsolatedLx;
using test::read_file;
using test::write_file;

TEST(WildcardMatch, StarAndQuestionMark) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.c", "main.c", true},      {"*.c", "main.h", false},     {"*.c", ".c", true},
      {"*", "a.b.c", true},         {"a?c", "abc", true},         {"a?c", "ac", false},
      {"*.C", "main.c", false},     {"m*n.c", "main.c", true},    {"m*n.c", "mn.c", true},
      {"*a*b*", "xaybz", true},     {"*a*b*", "xbya", false},     {"a*", "", false},
      {"*.tar.c", "x.tar.c", true}, {"x.tar.c", "x.tar.c", true}, {"??", "abc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

class WildcardRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(lx.work_dir() / "src" / "sub.c");
    for (const char* name : {"comments.c", "funcs.c", "names.c"}) {
      std::filesystem::copy_file(fixture(std::string("object/") + name),
                                 lx.work_dir() / "src" / name);
    }
    write_file(lx.work_dir() / "src" / ".hidden.c", "int hidden(void) { return 0; }\n");
    write_file(lx.work_dir() / "src" / "notes.txt", "not C\n");
  }
  IsolatedLx lx;
};

TEST_F(WildcardRun, OneMapPerMatchingFile) {
  test::RunResult result = lx.run({"dis[0]", "src/*.c"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // One banner serves the whole run, and at dis[0] only line feeds follow it.
  EXPECT_EQ(result.output, "\rLoxter ver. 0.99c for DOS.\n\n\n\n\n\n\n\n");
  for (const char* name : {"comments", "funcs", "names"}) {
    std::string map = read_file(lx.work_dir() / (std::string(name) + ".lx"));
    // Each file is also run alone in directories of its own. Equal maps show that nothing is
    // carried over from one matching file to the next.
    test::IsolatedLx single;
    std::filesystem::copy_file(lx.work_dir() / "src" / (std::string(name) + ".c"),
                               single.work_dir() / (std::string(name) + ".c"));
    ASSERT_EQ(single.run({"dis[0]", std::string(name) + ".c"}).exit_code, 0);
    // The map names its source by file name only, so both runs agree.
    EXPECT_EQ(map, read_file(single.work_dir() / (std::string(name) + ".lx"))) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(lx.work_dir() / "hidden.lx"));
  EXPECT_FALSE(std::filesystem::exists(lx.work_dir() / "sub.lx"));
  // dtu on: no object file of any match is left, not only the last one's.
  for (const char* name : {"comments.lxo", "funcs.lxo", "names.lxo"}) {
    EXPECT_FALSE(std::filesystem::exists(lx.work_dir() / name)) << name;
  }
  EXPECT_TRUE(lx.leftovers().empty());
}

TEST_F(WildcardRun, LinkRunsMapFromExistingObjectFiles) {
  // gen[2] stops before the map, and dtu[-] keeps the object files, which the met[1] run below
  // depends on. That run keeps them as well.
  ASSERT_EQ(lx.run({"dis[0]", "gen[2]", "dtu[-]", "src/*.c"}).exit_code, 0);
  for (const char* name : {"comments.lxo", "funcs.lxo", "names.lxo"}) {
    EXPECT_TRUE(std::filesystem::exists(lx.work_dir() / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(lx.work_dir() / "funcs.lx"));
  test::RunResult link = lx.run({"dis[0]", "met[1]", "dtu[-]", "src/*.c"});
  ASSERT_EQ(link.exit_code, 0) << link.output;
  EXPECT_TRUE(std::filesystem::exists(lx.work_dir() / "funcs.lx"));
  EXPECT_TRUE(std::filesystem::exists(lx.work_dir() / "funcs.lxo"));
}

TEST_F(WildcardRun, NothingMatches) {
  test::RunResult result = lx.run({"dis[0]", "src/*.xyz"});
  EXPECT_EQ(result.exit_code, 255);  // the listing itself did not fail
  EXPECT_NE(result.output.find("\nError: No matching file(s)! (src/*.xyz)\n"), std::string::npos);
  // The pattern fits only the directory, which does not count as a match. It has no extension, so
  // .c is added, and the report names the extended pattern.
  test::RunResult only_directories = lx.run({"dis[0]", "src/sub*"});
  EXPECT_NE(only_directories.output.find("Error: No matching file(s)! (src/sub*.c)"),
            std::string::npos);
  // Here the listing itself fails, so the exit code is the system's 2 for a missing directory,
  // although the message is the same as for a pattern without matches.
  test::RunResult no_directory = lx.run({"dis[0]", "nodir/*.c"});
  EXPECT_EQ(no_directory.exit_code, 2);
  EXPECT_NE(no_directory.output.find("Error: No matching file(s)! (nodir/*.c)"), std::string::npos);
  EXPECT_TRUE(lx.leftovers().empty());
}

TEST_F(WildcardRun, WildcardAfterASourceFromAnOptionFileIsNotAWildcardRun) {
  write_file(lx.work_dir() / "default.opt", "src/funcs.c\n");
  test::RunResult result = lx.run({"dis[0]", "src/*.c"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.output.find("Error: Can't fetch time stamp, or file not found! (src/*.c)"),
            std::string::npos);
}

}  // namespace
}  // namespace lx
