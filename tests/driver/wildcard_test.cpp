// The one-map-per-file run over a pattern, and the pattern matching itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

// The run's own work files and project file (lx_XXXXX.tmp, drawn before the
// pattern is listed) are never matches: a pattern that meets them passes
// them over, and one that meets nothing else matches nothing. A file of
// that form that is not the run's is a match as any other.
TEST_F(WildcardRun, TheRunsOwnFilesAreNoMatches) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::vector<std::string> maps;  // besides none other
  };
  std::filesystem::copy_file(lx.work_dir() / "src" / "funcs.c", lx.work_dir() / "top.c");
  const Case cases[] = {
      {{"*.*"}, 0, {"top.lx"}},
      {{"lx_*.tmp"}, 255, {}},
      {{"ptf[src/]", "src/*.*"}, 0, {"comments.lx", "funcs.lx", "names.lx", "notes.lx"}},
      {{"ptf[src/]", "src/*.tmp"}, 255, {}},
      {{"ptf[src/]", "src/l?_*.*"}, 255, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"dis[0]"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    test::RunResult result = lx.run(arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments.back() << "\n" << result.output;
    if (c.exit_code == 255) {
      EXPECT_NE(result.output.find("Error: No matching file(s)! (" + c.arguments.back() + ")"),
                std::string::npos)
          << result.output;
    }
    std::vector<std::string> maps;
    for (const auto& entry : std::filesystem::directory_iterator(lx.work_dir())) {
      if (entry.path().extension() == ".lx") maps.push_back(entry.path().filename().string());
      if (entry.path().extension() == ".lx") std::filesystem::remove(entry.path());
    }
    std::sort(maps.begin(), maps.end());
    EXPECT_EQ(maps, c.maps) << c.arguments.back();
    EXPECT_TRUE(lx.leftovers().empty()) << c.arguments.back();
  }
}

// A file named as a work file is, that is not one of this run's, is a
// source, named or matched: it maps, and stays as it was.
TEST_F(WildcardRun, AFileNamedLikeAWorkFileIsASource) {
  const std::string text = read_file(lx.work_dir() / "src" / "funcs.c");
  write_file(lx.work_dir() / "lx_abcde.tmp", text);
  for (const char* source : {"lx_abcde.tmp", "lx_*.tmp", "./lx_?????.tmp"}) {
    test::RunResult result = lx.run({"dis[0]", source});
    EXPECT_EQ(result.exit_code, 0) << source << "\n" << result.output;
    EXPECT_EQ(read_file(lx.work_dir() / "lx_abcde.tmp"), text) << source;
    EXPECT_TRUE(std::filesystem::exists(lx.work_dir() / "lx_abcde.lx")) << source;
    std::filesystem::remove(lx.work_dir() / "lx_abcde.lx");
    std::size_t maps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(lx.work_dir())) {
      maps += entry.path().extension() == ".lx" ? 1 : 0;
    }
    EXPECT_EQ(maps, 0u) << source;
  }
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
