// The promise of the map: with the default options the map of a C file is
// itself valid C that means the same program. Each source and its map are
// compiled to assembly with the system's compiler and must give the same
// code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "test_util.h"

namespace lx {
namespace {

using test::fixture;
using test::IsolatedLx;
using test::read_file;

// Assembly of `file`, without the .file directive that names the input.
std::string assembly_of(const std::filesystem::path& directory, const std::string& file) {
  std::string output = (directory / (file + ".s")).string();
  using test::shell_quote;
  std::string command = "cd " + shell_quote(directory.string()) + " && cc -S -o " +
                        shell_quote(output) + " -x c " + shell_quote(file) + " 2>" +
                        shell_quote(output + ".err");
  if (std::system(command.c_str()) != 0) return "compile failed:\n" + read_file(output + ".err");
  return std::regex_replace(read_file(output), std::regex("\\t\\.file\\t[^\\n]*\\n"), "");
}

TEST(ValidC, MapCompilesToTheSameCode) {
  if (std::system("command -v cc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler (cc)";
  const std::string examples = (test::source_root() / "examples").string();
  struct Case {
    std::string path;
    std::string name;
  };
  std::vector<Case> cases = {{fixture("map/valid.c"), "valid.c"}};
  // Comments and literals that the annotations and blocks must not end or
  // enter.
  for (const char* name : {"comment_before_body.c", "char_literal_comment.c", "continued_literal.c",
                           "comment_on_directive.c", "comment_closed_on_directive.c"}) {
    cases.push_back({fixture(std::string("map/valid_c/") + name), name});
  }
  for (const char* name : {"calc.c", "lexer.c", "parser.c", "eval.c"}) {
    cases.push_back({examples + "/" + name, name});
  }
  for (const Case& c : cases) {
    IsolatedLx lx;
    std::filesystem::copy_file(c.path, lx.work_dir() / c.name);
    std::filesystem::copy_file(examples + "/calc.h", lx.work_dir() / "calc.h");
    test::RunResult result = lx.run({"dis[0]", c.name});
    ASSERT_EQ(result.exit_code, 0) << c.name << "\n" << result.output;
    std::string map = c.name.substr(0, c.name.size() - 2) + ".lx";
    ASSERT_TRUE(std::filesystem::exists(lx.work_dir() / map)) << map;
    std::string source_code = assembly_of(lx.work_dir(), c.name);
    EXPECT_EQ(source_code.rfind("compile failed", 0), std::string::npos) << source_code;
    EXPECT_EQ(assembly_of(lx.work_dir(), map), source_code) << c.name;
  }
}

// A UTF-8 byte order mark that begins a source is no part of its first line:
// the map, the answers of a query and the pages are those of the source
// without it, and the map compiles to the same code as the source.
TEST(ValidC, AByteOrderMarkIsNoPartOfTheFirstLine) {
  const std::string text =
      "int one(void) { return 1; } /* the first line */\nint main(void) { return one(); }\n";
  IsolatedLx marked, plain;
  test::write_file(marked.work_dir() / "x.c", "\xEF\xBB\xBF" + text);
  test::write_file(plain.work_dir() / "x.c", text);
  for (const IsolatedLx* lx : {&marked, &plain}) {
    ASSERT_EQ(lx->run({"dis[0]", "--format=text,html", "x.c"}).exit_code, 0);
  }
  EXPECT_EQ(read_file(marked.work_dir() / "x.lx"), read_file(plain.work_dir() / "x.lx"));
  EXPECT_EQ(read_file(marked.work_dir() / "x.html" / "s1.html"),
            read_file(plain.work_dir() / "x.html" / "s1.html"));
  EXPECT_EQ(marked.run({"--defs=one", "x.c"}).output, "x.c:1: one: " + text.substr(0, 49));
  if (std::system("command -v cc >/dev/null 2>&1") != 0) return;
  std::string source_code = assembly_of(marked.work_dir(), "x.c");
  EXPECT_EQ(source_code.rfind("compile failed", 0), std::string::npos) << source_code;
  EXPECT_EQ(assembly_of(marked.work_dir(), "x.lx"), source_code);
}

}  // namespace
}  // namespace lx
