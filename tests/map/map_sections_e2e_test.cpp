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

}  // namespace
}  // namespace lx
