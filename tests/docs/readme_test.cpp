// The README teaches with commands and excerpts of real maps: every lx
// command it shows runs, in order, on a copy of the bundled example, every
// excerpt stands word for word in the file that the commands before it
// wrote (the map calc.lx, the data calc.json, ...), and every shown output
// is the whole standard output of the command before it.
#include <gtest/gtest.h>

#include <sstream>

#include "test_util.h"

namespace lx {
namespace {

using test::IsolatedLx;
using test::read_file;
using test::source_root;

struct Block {
  std::string kind;     // "sh", "text", ...
  std::string excerpt;  // the file it is an excerpt of, if any
  bool output = false;  // the standard output of the command before it
  std::string body;
};

constexpr std::string_view kExcerptMark = "<!-- excerpt of ";
constexpr std::string_view kOutputMark = "<!-- output of the command above -->";

std::vector<Block> blocks_of(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  std::string line;
  std::string excerpt_next;
  bool output_next = false;
  while (std::getline(in, line)) {
    if (line.rfind(kExcerptMark, 0) == 0) {
      excerpt_next = line.substr(kExcerptMark.size(),
                                 line.find(' ', kExcerptMark.size()) - kExcerptMark.size());
      continue;
    }
    if (line.rfind(kOutputMark, 0) == 0) {
      output_next = true;
      continue;
    }
    if (line.rfind("```", 0) != 0) continue;
    Block block{line.substr(3), excerpt_next, output_next, ""};
    excerpt_next.clear();
    output_next = false;
    while (std::getline(in, line) && line.rfind("```", 0) != 0) block.body += line + "\n";
    blocks.push_back(block);
  }
  return blocks;
}

TEST(Readme, CommandsRunAndExcerptsAreReal) {
  std::vector<Block> blocks = blocks_of(read_file(source_root() / "README.md"));
  IsolatedLx lx;
  for (const auto& entry : std::filesystem::directory_iterator(source_root() / "examples")) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".c") || name.ends_with(".h")) {
      std::filesystem::copy_file(entry.path(), lx.work_dir() / name);
    }
  }
  int commands = 0, excerpts = 0, outputs = 0;
  test::TempDir captured;
  std::string last_output;
  for (const Block& block : blocks) {
    if (block.kind == "sh") {
      std::istringstream lines(block.body);
      std::string command;
      while (std::getline(lines, command)) {
        if (command.empty() || command.rfind("make ", 0) == 0) continue;
        std::string shell = "cd " + test::shell_quote(lx.work_dir().string()) +
                            " && PATH=" + test::shell_quote(lx.bin_dir().string()) + ":\"$PATH\" " +
                            command + " >" + test::shell_quote(captured.file("stdout")) +
                            " 2>&1 </dev/null";
        EXPECT_EQ(std::system(shell.c_str()), 0) << command;
        last_output = read_file(captured.file("stdout"));
        ++commands;
      }
    } else if (!block.excerpt.empty()) {
      std::string file = read_file(lx.work_dir() / block.excerpt);
      EXPECT_NE(file.find(block.body), std::string::npos) << "not in " << block.excerpt << ":\n"
                                                          << block.body;
      ++excerpts;
    } else if (block.output) {
      EXPECT_EQ(block.body, last_output);
      ++outputs;
    }
  }
  EXPECT_GE(commands, 5);
  EXPECT_GE(excerpts, 5);
  EXPECT_GE(outputs, 1);
  EXPECT_TRUE(lx.leftovers().empty());
}

}  // namespace
}  // namespace lx
