// The bash completion completion/lx.bash: its option lists are the ones
// that lxoptions generates from the option table, and it completes option
// names, their values and source files.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "install/shell_util.h"
#include "options/settings.h"

namespace lx {
namespace {

using test::build_root;
using test::marked_block;
using test::read_file;
using test::run_shell;
using test::shell_quote;
using test::source_root;

std::string script() {
  return (source_root() / "completion/lx.bash").string();
}

// The words the completion offers for the last word of `words` (one word per
// entry, the command name first), in `directory`, sorted.
std::vector<std::string> complete(const test::TempDir& directory,
                                  const std::vector<std::string>& words) {
  std::string array;
  for (const std::string& word : words) array += " " + shell_quote(word);
  // Quoting happens twice: each word is quoted for the inner bash, then the whole script for the
  // shell that starts it. The two --no options keep the user's startup files from changing the
  // result. COMP_CWORD is the index of the last word, so {"lx", "cd"} gives 1.
  std::string command = "cd " + shell_quote(directory.str()) + " && bash --norc --noprofile -c " +
                        shell_quote("source " + shell_quote(script()) + "; COMP_WORDS=(" + array +
                                    "); COMP_CWORD=" + std::to_string(words.size() - 1) +
                                    "; _lx; printf '%s\\n' \"${COMPREPLY[@]}\"");
  test::ShellResult result = run_shell(command);
  std::vector<std::string> offered;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    // With nothing to offer, printf still prints one blank line. Dropping it makes the result an
    // empty list.
    if (!line.empty()) offered.push_back(line);
  }
  // The order in which bash offers the words is not checked. Expected lists must be written in
  // byte order, which puts "NPS[" before "NPs[".
  std::sort(offered.begin(), offered.end());
  return offered;
}

TEST(Completion, OptionBlockIsTheGeneratedOne) {
  std::string tool = (build_root() / "lxoptions").string();
  test::ShellResult generated = run_shell(shell_quote(tool) + " bash");
  // Stops here when the tool is missing or fails, so that this is not mistaken for an outdated
  // block.
  ASSERT_EQ(generated.exit_code, 0) << "build the tool lxoptions first";
  std::string block = marked_block(read_file(script()), "# BEGIN OPTIONS", "# END OPTIONS");
  ASSERT_FALSE(block.empty()) << "completion/lx.bash lost its BEGIN/END OPTIONS markers";
  EXPECT_EQ(block, generated.output)
      << "completion/lx.bash is behind the option table; regenerate it with\n  " << tool
      << " update man/lx.1 completion/lx.bash";
}

TEST(Completion, CompletesOptionsValuesAndFiles) {
  // The expected lists below depend on exactly these five files and the directory src. An added
  // file can change what the file cases offer.
  test::TempDir dir;
  for (const char* name : {"calc.c", "calc.h", "notes.txt", "x.h", "my.opt"}) {
    test::write_file(dir.file(name), "");
  }
  std::filesystem::create_directory(dir.path() / "src");
  using Words = std::vector<std::string>;
  struct Case {
    std::string word;
    Words offered;
  };
  // An offer ending in "[", "=" or "/" leaves the word open for more, while one ending in "]" is a
  // complete option. An empty list means that the completion must stay silent.
  const Case cases[] = {
      {"cd", {"cdt["}},
      {"hl", {"hlp["}},
      {"NP", {"NPS[", "NPs["}},        // case significant: two options
      {"iti[", {"iti[+]", "iti[-]"}},  // a switch
      {"iti[+", {"iti[+]"}},
      {"dis[", {"dis[0]", "dis[1]", "dis[2]", "dis[3]"}},  // a choice and its digits
      {"met[4", {}},
      {"hlp[", {"hlp[]", "hlp[more]"}},
      {"res[", {"res[]"}},
      {"uof[", {"uof[my.opt]", "uof[src/"}},
      {"pof[", {"pof[src/"}},
      {"cdt[", {}},        // free text
      {"ca", {"calc.c"}},  // C sources first
      {"x", {"x.h"}},      // any file when no C source matches
      {"", {"calc.c", "src/"}},
      {"--",
       {"--callees=", "--callers=", "--defs=", "--depth=", "--externals", "--format=", "--help",
        "--reverse", "--tree=", "--uses=", "--version"}},
      {"--call", {"--callees=", "--callers="}},
      {"--format=j", {"--format=json"}},
      {"zz", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(complete(dir, {"lx", c.word}), c.offered) << "lx " << c.word << "<TAB>";
  }
  // Words already typed before the last one must not disturb it: here COMP_CWORD is 3 and only
  // "cd" is completed.
  EXPECT_EQ(complete(dir, {"lx", "dtu[-]", "calc.c", "cd"}), Words{"cdt["});
}

TEST(Completion, EveryOptionNameCompletes) {
  test::TempDir dir;
  for (const OptionInfo& option : kOptionTable) {
    // Each option starts a bash of its own. The offers are searched, not compared as a whole,
    // because other options may begin with the same letters.
    std::vector<std::string> offered = complete(dir, {"lx", option.name});
    EXPECT_NE(std::find(offered.begin(), offered.end(), std::string(option.name) + "["),
              offered.end())
        << option.name;
  }
}

TEST(Completion, RegistersForLx) {
  // Sourcing the script has to register the function by itself; "complete -p" then prints the
  // registration back. The && makes a script that fails to load fail the test too.
  test::ShellResult result =
      run_shell("bash --norc --noprofile -c " +
                shell_quote("source " + shell_quote(script()) + " && complete -p lx"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "complete -F _lx lx\n");
}

}  // namespace
}  // namespace lx
