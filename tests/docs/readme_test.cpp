// The README teaches with commands and excerpts of real maps: every lx
// command it shows runs, in order, on a copy of the bundled example, and
// every excerpt stands word for word in the map that the command before it
// wrote.
#include <gtest/gtest.h>

#include <sstream>

#include "test_util.h"

namespace lx {
namespace {

using test::IsolatedLx;
using test::read_file;
using test::source_root;


struct Block {
  std::string kind;  // "sh", "text", ...
  bool excerpt = false;
  std::string body;
};

std::vector<Block> blocks_of(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  std::string line;
  bool excerpt_next = false;
  while (std::getline(in, line)) {
    if (line.rfind("<!-- excerpt of calc.lx -->", 0) == 0) {
      excerpt_next = true;
      continue;
    }
    if (line.rfind("```", 0) != 0) continue;
    Block block{line.substr(3), excerpt_next, ""};
    excerpt_next = false;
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
  int commands = 0, excerpts = 0;
  for (const Block& block : blocks) {
    if (block.kind == "sh") {
      std::istringstream lines(block.body);
      std::string command;
      while (std::getline(lines, command)) {
        if (command.empty() || command.rfind("make ", 0) == 0) continue;
        std::string shell = "cd " + test::shell_quote(lx.work_dir().string()) + " && PATH=" +
                            test::shell_quote(lx.bin_dir().string()) + ":\"$PATH\" " +
                            command + " >/dev/null 2>&1 </dev/null";
        EXPECT_EQ(std::system(shell.c_str()), 0) << command;
        ++commands;
      }
    } else if (block.excerpt) {
      std::string map = read_file(lx.work_dir() / "calc.lx");
      EXPECT_NE(map.find(block.body), std::string::npos) << "not in the map:\n" << block.body;
      ++excerpts;
    }
  }
  EXPECT_GE(commands, 5);
  EXPECT_GE(excerpts, 5);
  EXPECT_TRUE(lx.leftovers().empty());
}

}  // namespace
}  // namespace lx
