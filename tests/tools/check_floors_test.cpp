// tools/check-floors.sh on small trees made for each case: which includes
// it lets through, which it names, and what it says about the allow-list.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "install/shell_util.h"
#include "test_util.h"

namespace lx {
namespace {

using test::shell_quote;
using test::write_file;

// Runs from the lowest floor to the highest: a folder may include from its own floor and from
// those to its left.
constexpr const char kFloors[] = "Floors: platform < base < format < map < driver\n";

struct Tree {
  std::vector<std::pair<std::string, std::string>> files;  // path under the root, bytes
  std::string allowed;                                     // tools/floors-allowed.txt
};

// Writes the tree into a fresh directory and runs the script on it. src/platform is made in every
// case, so that even an empty Tree has a source directory. Standard error is merged into the
// output, so the cases can compare all that the script says.
test::ShellResult check(const Tree& tree, const std::string& design = kFloors) {
  test::TempDir root;
  std::filesystem::create_directories(root.path() / "src/platform");
  std::filesystem::create_directories(root.path() / "docs");
  write_file(root.path() / "docs/design.md", "# The house\n\n" + design + "\nMore text.\n");
  for (const auto& [path, bytes] : tree.files) {
    std::filesystem::create_directories((root.path() / path).parent_path());
    write_file(root.path() / path, bytes);
  }
  // With no entries the list file is not written at all, so those cases also run without one.
  if (!tree.allowed.empty()) {
    std::filesystem::create_directories(root.path() / "tools");
    write_file(root.path() / "tools/floors-allowed.txt", tree.allowed);
  }
  std::string script = (test::source_root() / "tools/check-floors.sh").string();
  return test::run_shell("sh " + shell_quote(script) + " " + shell_quote(root.str()) + " 2>&1");
}

TEST(CheckFloors, LetsThroughWhatLooksDownOrSideways) {
  // Covers the edges of the match: headers without a floor's folder, such as local.h and
  // sys/stat.h, a subfolder that counts as map, spaces around the #, and an include inside a
  // comment.
  Tree tree{{{"src/map/a.cpp",
              "#include \"map/a.h\"\n#include <vector>\n#include \"base/console.h\"\n"
              "#include \"platform/files.h\"\n#include \"local.h\"\n#include <sys/stat.h>\n"},
             {"src/map/html/b.cpp", "#include \"map/html/b.h\"\n#include \"format/records.h\"\n"},
             {"src/driver/main.cpp", "#include \"map/a.h\"\n  #  include \"base/errors.h\"\n"},
             {"src/base/c.cpp", "// #include \"map/a.h\" is said in a comment only\n"}},
            ""};
  test::ShellResult result = check(tree);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "");
}

TEST(CheckFloors, NamesEveryIncludeThatRunsUp) {
  Tree tree{{{"src/base/console.cpp", "#include \"base/console.h\"\n#include \"map/settings.h\"\n"},
             {"src/format/layout.h", "#pragma once\n\n# include <driver/run.h>\n"},
             {"src/platform/x.cpp", "#include \"platform/x.h\"\n#include \"base/memory.h\"\n"}},
            ""};
  test::ShellResult result = check(tree);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output,
            "src/base/console.cpp:2: base includes map/settings.h, a floor above it\n"
            "src/format/layout.h:3: format includes driver/run.h, a floor above it\n"
            "src/platform/x.cpp:2: platform includes base/memory.h, a floor above it\n");
}

// An entry pairs one file with one header, so d.cpp may include driver/run.h but is still named
// for map/b.h.
TEST(CheckFloors, AllowListLetsItsIncludesThroughUntilTheyGo) {
  const std::string allowed =
      "# on their way\nsrc/base/c.cpp map/a.h\nsrc/format/d.cpp driver/run.h\n";
  Tree both{{{"src/base/c.cpp", "#include \"map/a.h\"\n"},
             {"src/format/d.cpp", "#include \"driver/run.h\"\n#include \"map/b.h\"\n"}},
            allowed};
  test::ShellResult result = check(both);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "src/format/d.cpp:2: format includes map/b.h, a floor above it\n");

  // The same list, but c.cpp no longer needs its entry. The stale entry alone makes the check
  // fail, while the one for d.cpp is still in use and is not mentioned.
  Tree mended{{{"src/base/c.cpp", "#include \"base/a.h\"\n"},
               {"src/format/d.cpp", "#include \"driver/run.h\"\n"}},
              allowed};
  result = check(mended);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output,
            "tools/floors-allowed.txt: src/base/c.cpp map/a.h runs up no more: take it off the "
            "list\n");
}

TEST(CheckFloors, EveryFolderStandsOnAFloorOfTheDesignNote) {
  // The include itself is harmless; the folder query is reported because the floors line does not
  // have it.
  Tree tree{{{"src/query/q.cpp", "#include \"base/errors.h\"\n"}}, ""};
  test::ShellResult result = check(tree);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "src/query stands on no floor of docs/design.md\n");

  // Without a floors line there is nothing to check against, which has exit code 2 and not the 1
  // of a broken rule.
  result = check(Tree{}, "The floors are not written down here.\n");
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.output.find("no line \"Floors: ...\""), std::string::npos) << result.output;
}

}  // namespace
}  // namespace lx
