// End-to-end tests of whole maps with the default options: the real lx
// binary maps a fixture and the map must equal, byte for byte, the map
// derived by hand in tests/fixtures/map/.
#include <gtest/gtest.h>

#include "test_util.h"

namespace lx {
namespace {

using test::fixture;
using test::IsolatedLx;
using test::read_file;

// Both paths are relative to the fixtures directory. The expected map need not share the source's
// name.
struct FullMapCase {
  std::string source;  // under tests/fixtures
  std::string expected;
};

TEST(FullMap, DefaultOptionsOneSource) {
  const FullMapCase cases[] = {
      {"object/funcs.c", "map/funcs_default.lx"},
      {"map/valid.c", "map/valid_default.lx"},
      {"map/valid_c/comment_before_body.c", "map/valid_c/comment_before_body.lx"},
      {"map/valid_c/char_literal_comment.c", "map/valid_c/char_literal_comment.lx"},
      {"map/valid_c/continued_literal.c", "map/valid_c/continued_literal.lx"},
      {"map/valid_c/comment_on_directive.c", "map/valid_c/comment_on_directive.lx"},
      {"map/valid_c/comment_closed_on_directive.c", "map/valid_c/comment_closed_on_directive.lx"},
  };
  for (const FullMapCase& c : cases) {
    // Each case gets its own work directory, so no file of an earlier run can make a later one
    // pass.
    IsolatedLx lx;
    std::string name = std::filesystem::path(c.source).filename().string();
    // The source is copied under its bare name, because lx is given that name and writes its map
    // beside it.
    std::filesystem::copy_file(fixture(c.source), lx.work_dir() / name);
    test::RunResult result = lx.run({name});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // Drops the two characters of ".c", so funcs.c gives funcs.lx.
    std::string map = name.substr(0, name.size() - 2) + ".lx";
    EXPECT_EQ(read_file(lx.work_dir() / map), read_file(fixture(c.expected))) << c.expected;
    EXPECT_TRUE(lx.leftovers().empty());
  }
}

// Two sources make one map, named after the first of them.
TEST(FullMap, DefaultOptionsTwoSources) {
  IsolatedLx lx;
  for (const char* name : {"funcs.c", "names.c"}) {
    std::filesystem::copy_file(fixture(std::string("object/") + name), lx.work_dir() / name);
  }
  test::RunResult result = lx.run({"funcs.c", "names.c"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(read_file(lx.work_dir() / "funcs.lx"),
            read_file(fixture("map/funcs_names_default.lx")));
  EXPECT_TRUE(lx.leftovers().empty());
  // The object file of the second source must be gone as well; it would bear that source's name,
  // not the map's.
  EXPECT_FALSE(std::filesystem::exists(lx.work_dir() / "names.lxo"));
}

TEST(FullMap, CallingSequencesAsFlowcharts) {
  struct Case {
    std::vector<std::string> options;
    const char* expected;
  };
  const Case cases[] = {
      {{"csf[2]"}, "map/valid_flowchart.lx"},
      {{"csf[2]", "csg[+]", "cwi[1]"}, "map/valid_flowchart_graphic_cwi1.lx"},
  };
  for (const Case& c : cases) {
    IsolatedLx lx;
    std::filesystem::copy_file(fixture("map/valid.c"), lx.work_dir() / "valid.c");
    // The options come before the source name. Turning these three parts off keeps the expected
    // maps short and leaves the calling sequences in; the case's own options then choose the form
    // of the boxes.
    std::vector<std::string> arguments = {"iti[-]", "ifr[-]", "ili[-]"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("valid.c");
    test::RunResult result = lx.run(arguments);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(read_file(lx.work_dir() / "valid.lx"), read_file(fixture(c.expected))) << c.expected;
  }
}

}  // namespace
}  // namespace lx
