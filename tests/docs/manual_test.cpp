// The manual page man/lx.1 against the program: its option list is the one
// that lxoptions generates from the option table, every action is there, and
// the page renders without warnings.
#include <gtest/gtest.h>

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

// In the page this reads .\" BEGIN OPTIONS. A line that starts with .\" is a roff comment, so the
// markers do not appear in the rendered page.
const std::string kBegin = ".\\\" BEGIN OPTIONS";
const std::string kEnd = ".\\\" END OPTIONS";

std::string manual() {
  return read_file(source_root() / "man/lx.1");
}

std::string lxoptions() {
  return (build_root() / "lxoptions").string();
}

// The text of the section whose .SH line is `heading`, up to the next .SH.
std::string section(const std::string& page, const std::string& heading) {
  // The newline on both sides makes the heading match as a whole line. A heading that is quoted in
  // the page must be passed with its quotes.
  std::size_t start = page.find("\n.SH " + heading + "\n");
  if (start == std::string::npos) return std::string();
  // Searching from start + 1 keeps the section from finding its own .SH line. The last section has
  // no successor and runs to the end of the page.
  std::size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(Manual, OptionBlockIsTheGeneratedOne) {
  test::ShellResult generated = run_shell(shell_quote(lxoptions()) + " man");
  ASSERT_EQ(generated.exit_code, 0) << "build the tool lxoptions first";
  std::string block = marked_block(manual(), kBegin, kEnd);
  ASSERT_FALSE(block.empty()) << "man/lx.1 lost its BEGIN/END OPTIONS markers";
  EXPECT_EQ(block, generated.output)
      << "man/lx.1 is behind the option table; regenerate it with\n  " << lxoptions()
      << " update man/lx.1 completion/lx.bash";
}

TEST(Manual, OptionsSectionListsEveryStoredOptionUnderItsHeading) {
  std::string options = section(manual(), "OPTIONS");
  ASSERT_FALSE(options.empty());
  // Only moves forward, through all groups. Headings must therefore follow the group numbers, and
  // the options under them the order of the table; an entry that stands too early counts as
  // missing.
  std::size_t position = 0;
  for (int group = 1; group <= kGroupCount; ++group) {
    // Groups count from 1, the array of headings from 0.
    std::string heading = std::string(".SS \"") + kGroupHeadings[group - 1] + "\"\n";
    position = options.find(heading, position);
    ASSERT_NE(position, std::string::npos) << heading;
    for (const OptionInfo& option : kOptionTable) {
      if (option.group != group) continue;
      // .TP, the tag line name[ value ], then the description alone on a line
      std::string entry = std::string(".TP\n.BI ") + option.name + "[ ";
      position = options.find(entry, position);
      ASSERT_NE(position, std::string::npos) << option.name;
      // The first newline after the entry ends the tag line, so the description starts one
      // character later. It must fill that line exactly, with nothing before or after it.
      std::size_t line = options.find('\n', position + entry.size()) + 1;
      EXPECT_EQ(options.substr(line, options.find('\n', line) - line), option.description)
          << option.name;
    }
  }
}

TEST(Manual, ActionsSectionGivesEveryActionWithItsDescription) {
  std::string actions = section(manual(), "ACTIONS");
  ASSERT_FALSE(actions.empty());
  for (const OptionInfo& option : kOptionTable) {
    if (option.kind != OptionKind::kAction) continue;
    // Each action is searched from the start of the section, so unlike the stored options the
    // actions may stand in any order.
    std::size_t entry = actions.find(std::string(option.name) + "[");
    ASSERT_NE(entry, std::string::npos) << option.name;
    EXPECT_NE(actions.find("\n" + std::string(option.description) + "\n.br\n", entry),
              std::string::npos)
        << option.name;
  }
}

TEST(Manual, HasItsSectionsInOrder) {
  std::string page = manual();
  std::size_t position = 0;
  for (const char* heading :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ACTIONS", "\"HELP AND VERSION\"",
        "\"OPTION FILES\"", "ENVIRONMENT", "\"EXIT STATUS\"", "FILES", "EXAMPLES"}) {
    std::size_t found = page.find(std::string("\n.SH ") + heading + "\n", position);
    ASSERT_NE(found, std::string::npos) << heading << " missing or out of order";
    // Steps past the heading just found, so the next one has to come later in the page.
    position = found + 1;
  }
  for (const char* word : {"LX_MEMORY", "TMPDIR", "default.opt", "lx_XXXXX.tmp", "255"}) {
    EXPECT_NE(page.find(word), std::string::npos) << word;
  }
}

TEST(Manual, RendersWithoutWarnings) {
  // A machine without groff skips the test instead of failing it.
  if (!test::have_command("groff")) {
    GTEST_SKIP() << "groff is not installed (Debian package groff-base); the page was not rendered";
  }
  std::string page = shell_quote((source_root() / "man/lx.1").string());
  // -ww turns on all warnings and -z suppresses the formatted page. What is left of the output is
  // groff's messages, so it must be empty.
  test::ShellResult warnings = run_shell("groff -man -Tutf8 -ww -z " + page + " 2>&1");
  EXPECT_EQ(warnings.exit_code, 0);
  EXPECT_EQ(warnings.output, "");
  // -P hands -cbou on to the terminal driver, which then writes no escape sequences and no
  // overstruck bold or underlined letters. Without it the bold heading "EXIT STATUS" would not be
  // found as plain text.
  test::ShellResult text = run_shell("groff -man -Tascii -P-cbou " + page + " 2>/dev/null");
  EXPECT_NE(text.output.find("Include header with total information"), std::string::npos);
  EXPECT_NE(text.output.find("EXIT STATUS"), std::string::npos);
}

// The regeneration that the page's comment tells of: a damaged block comes
// back whole, the text around it stays as it was.
TEST(Manual, UpdateRewritesOnlyTheBlock) {
  test::TempDir dir;
  std::string page = manual();
  std::string block = marked_block(page, kBegin, kEnd);
  ASSERT_FALSE(block.empty());
  std::string damaged = page;
  // Only the content between the markers is spoiled. The markers themselves stay, since the tool
  // needs them to find the block.
  damaged.replace(damaged.find(block), block.size(), kBegin + "\n.TP\nstale\n" + kEnd + "\n");
  test::write_file(dir.file("lx.1"), damaged);
  test::write_file(dir.file("plain.txt"), "no markers here\n");
  EXPECT_EQ(
      run_shell(shell_quote(lxoptions()) + " update " + shell_quote(dir.file("lx.1"))).exit_code,
      0);
  // Comparing the whole page shows both that the block is restored and that the text around it is
  // untouched. It holds only while the page's own block is up to date; after a change to the
  // option table it fails along with OptionBlockIsTheGeneratedOne.
  EXPECT_EQ(read_file(dir.file("lx.1")), page);
  test::ShellResult refused = run_shell(shell_quote(lxoptions()) + " update " +
                                        shell_quote(dir.file("plain.txt")) + " 2>&1");
  // A file without markers is refused with a message and a nonzero exit code, and must keep its
  // content.
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.output.find("no complete BEGIN/END OPTIONS block"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("plain.txt")), "no markers here\n");
}

}  // namespace
}  // namespace lx
