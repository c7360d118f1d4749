// End-to-end tests of the first map sections: the real lx binary maps the
// object fixtures and the map must equal, byte for byte, the maps derived by
// hand in tests/fixtures/map/.
#include <gtest/gtest.h>

#include "test_util.h"

namespace lx {
namespace {

using test::fixture;
using test::IsolatedLx;
using test::read_file;

struct MapCase {
  std::vector<std::string> sources;
  const char* expected;
};

TEST(MapSections, HeaderRegisterCallsAndIdentifiers) {
  const MapCase cases[] = {
      {{"funcs.c"}, "map/funcs_sections.lx"},
      {{"funcs.c", "names.c"}, "map/funcs_names_sections.lx"},
  };
  for (const MapCase& c : cases) {
    IsolatedLx lx;
    std::vector<std::string> arguments = {"ilf[+]", "iil[+]", "csi[-]", "ili[-]"};
    for (const std::string& source : c.sources) {
      std::filesystem::copy_file(fixture("object/" + source), lx.work_dir() / source);
      arguments.push_back(source);
    }
    test::RunResult result = lx.run(arguments);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(read_file(lx.work_dir() / "funcs.lx"), read_file(fixture(c.expected))) << c.expected;
    EXPECT_TRUE(lx.leftovers().empty());
    EXPECT_FALSE(std::filesystem::exists(lx.work_dir() / "funcs.lxo"));
  }
}

TEST(MapSections, EveryOptionOffGivesAnEmptyMap) {
  IsolatedLx lx;
  std::filesystem::copy_file(fixture("object/funcs.c"), lx.work_dir() / "funcs.c");
  test::RunResult result =
      lx.run({"iti[-]", "ifr[-]", "ilf[-]", "iil[-]", "csi[-]", "ili[-]", "funcs.c"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  ASSERT_TRUE(std::filesystem::exists(lx.work_dir() / "funcs.lx"));
  EXPECT_EQ(read_file(lx.work_dir() / "funcs.lx"), "");
}

// The calling sequences of a large project are made in batches side by
// side and written in a thread of their own while the walk goes on, a deep
// tree's batch far longer than the others: the map is the one a single
// thread writes (LX_JOBS=1), under a small budget too, and its lines are
// those the list form gives.
TEST(MapSections, CallingSequencesMadeSideBySideAreThoseMadeInTurn) {
  constexpr int kCalls = 70000;  // of main, to external f0 .. f69999: three batches
  constexpr int kChain = 1500;   // g0 calls g1 ... calls g1500, external
  std::string source = "int main(void)\n{\n";
  for (int i = 0; i < kCalls; ++i) {  // ten calls a line
    source += (i % 10 ? " f" : "    f") + std::to_string(i) + (i % 10 == 9 ? "();\n" : "();");
  }
  source += "    g0();\n}\n";
  for (int i = 0; i < kChain; ++i) {
    source += "int g" + std::to_string(i) + "(void)\n{\n    return g" + std::to_string(i + 1) +
              "();\n}\n";
  }
  source += "int t0(void)\n{\n    return g0();\n}\n";
  // In turn; side by side; and side by side in batches of at most 1 MB of
  // lines (a sixteenth of the budget), the deep tree's cut into several.
  const std::vector<std::string> environments[] = {
      {"LX_JOBS=1"}, {"LX_JOBS=4"}, {"LX_JOBS=4", "LX_MEMORY=16000000"}};
  std::string maps[std::size(environments)];
  for (std::size_t k = 0; k < std::size(environments); ++k) {
    IsolatedLx lx;
    test::write_file(lx.work_dir() / "big.c", source);
    test::RunResult result =
        lx.run({"iti[-]", "ifr[-]", "ilf[-]", "iil[-]", "ili[-]", "big.c"}, environments[k]);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    maps[k] = read_file(lx.work_dir() / "big.lx");
  }
  EXPECT_TRUE(maps[0] == maps[1]);
  EXPECT_TRUE(maps[0] == maps[2]);
  const std::string& map = maps[1];
  // main is L-1, f0 .. f69999 (in name order) L-2 .. L-70001, g0 L-70002.
  std::string indent;
  for (int i = 0; i <= kChain; ++i) indent += "|    ";
  EXPECT_NE(map.find("\nL-2\t|    f0 () External\nL-3\t|    f1 () External\n"), std::string::npos);
  EXPECT_NE(map.find("\nL-70002\t|    g0 ()\nL-70003\t|    |    g1 ()\n"), std::string::npos);
  EXPECT_NE(map.find("\nL-71502\t" + indent + "g1500 () External\n\n\n" + std::string(80, '-') +
                     "\nL-71503\tt0 ()\nL-71504\t|    g0 () ... [L-70002]\n"),
            std::string::npos);
}

}  // namespace
}  // namespace lx
