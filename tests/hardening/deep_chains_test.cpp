// A chain of calls far deeper than a real program's: f0 calls f1 calls f2
// ... and the last calls printf. Each line of its calling sequences holds
// its indent levels, so the list grows with the square of the depth (a
// chain of 50,000 gives 1.25 GB at one column a level): lx writes it as it
// makes it, and a run under a small memory budget or address space ends
// with the whole map or with error 14 and a clean folder, never a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

using test::ProcessResult;
using test::Sandbox;

// Only the calling sequences and their index, one column a level.
const std::vector<std::string> kOptions = {"cwi[1]", "iti[-]", "ifr[-]", "ilf[-]",
                                           "iil[-]", "ili[-]", "chain.c"};

std::string chain_source(int length) {
  std::string source;
  for (int k = 0; k < length; ++k) {
    std::string callee = k + 1 < length ? "f" + std::to_string(k + 1) : "printf";
    source += "void f" + std::to_string(k) + "(void)\n{\n  " + callee + "();\n}\n";
  }
  return source;
}

// The map of the chain, as the rules of the list form give it, handed to
// `put` a piece at a time: the title; line L-(k+1) with k levels and f<k>;
// printf, external, one level deeper than the last; then the index, in the
// byte order of the names, and the ends of the section.
void chain_map(int length, const std::function<void(const std::string&)>& put) {
  std::string piece = "/* " + std::string(77, '=') + "\nList of calling sequences:\n\n\n";
  std::string levels;
  for (int k = 0; k <= length; ++k) {
    piece += "L-" + std::to_string(k + 1) + '\t' + levels;
    piece += k < length ? "f" + std::to_string(k) + " ()\n" : "printf () External\n";
    levels += '|';
    if (piece.size() >= (std::size_t{1} << 20)) put(std::exchange(piece, std::string()));
  }
  std::vector<std::pair<std::string, int>> names;
  for (int k = 0; k < length; ++k) names.emplace_back("f" + std::to_string(k), k + 1);
  std::sort(names.begin(), names.end());
  piece += "\n\n\n" + std::string(80, '-') + "\nIndex to list of calling sequences:\n\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    piece += "\nF-" + std::to_string(i + 1) + '\t' + names[i].first + " ()\tL-" +
             std::to_string(names[i].second);
  }
  put(piece + " */\n\n\n\n");
}

// Where the file at `path` first differs from the chain's map, or "".
std::string differs_from_chain_map(const test::fs::path& path, int length) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "no map";
  std::string problem, read;
  std::size_t at = 0;
  chain_map(length, [&](const std::string& piece) {
    if (!problem.empty()) return;
    read.resize(piece.size());
    in.read(read.data(), static_cast<std::streamsize>(read.size()));
    read.resize(static_cast<std::size_t>(in.gcount()));
    if (read != piece) {
      auto first = std::mismatch(read.begin(), read.end(), piece.begin()).first - read.begin();
      problem = "differs at byte " + std::to_string(at + static_cast<std::size_t>(first));
    }
    at += piece.size();
  });
  if (problem.empty() && in.peek() != std::char_traits<char>::eof()) problem = "longer";
  return problem;
}

struct Limits {
  std::string budget;             // LX_MEMORY, or "" for the default
  std::int64_t address_space_mb;  // 0: none
};

// Runs lx on the chain under `limits`: the map it gives is the chain's
// map, or the run ends in error 14 with nothing of it left behind.
// Returns whether the map was made.
bool made_or_refused(int length, const Limits& limits, const std::string& source) {
  SCOPED_TRACE("LX_MEMORY=" + limits.budget + ", address space " +
               std::to_string(limits.address_space_mb) + " MiB, depth " + std::to_string(length));
  Sandbox sandbox;
  test::write_file(sandbox.work() / "chain.c", source);
  std::vector<std::string> environment;
  if (!limits.budget.empty()) environment.push_back("LX_MEMORY=" + limits.budget);
  test::LxCommand command = sandbox.command(kOptions, environment);
  command.address_space_limit = limits.address_space_mb << 20;
  command.timeout_seconds = 120;
  ProcessResult result = test::run_process(command);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, 0) << test::describe(result);
  EXPECT_TRUE(sandbox.leftovers().empty());
  EXPECT_TRUE(sandbox.files_with_extension(".lxo").empty());
  EXPECT_EQ(test::read_file(sandbox.work() / "chain.c"), source);
  if (result.exit_code != 0) {
    test::Report report = test::parse_report(result.output);
    EXPECT_TRUE(report.found) << test::describe(result);
    EXPECT_EQ(report.code, 14) << test::describe(result);
    EXPECT_FALSE(test::fs::exists(sandbox.work() / "chain.lx"));
    return false;
  }
  EXPECT_EQ(differs_from_chain_map(sandbox.work() / "chain.lx", length), "");
  // The lines in flight are bounded by the budget, not by the map's size.
  if (limits.budget == "16000000" && !test::sanitized()) {
    EXPECT_LT(result.max_rss_kb, 200 * 1024);
  }
  return true;
}

// 50,000 levels: the map is 1.25 GB, more than the address space given
// (a batch of its lines held 700 MB), and its making is spread over the
// threads of the calling sequences (the chain has more than 32,768 called
// names), all made a batch at a time and written in order.
TEST(DeepChains, FiftyThousandLevelsGiveTheMapOrError14) {
  if (!test::case_step(1, 0)) GTEST_SKIP() << "too slow under a memory checker";
  const std::string source = chain_source(50000);
  const bool limited = !test::limits_unusable();
  const Limits cases[] = {{"16000000", limited ? 512 : 0}, {"", limited ? 1024 : 0}};
  int made = 0;
  for (std::size_t k = 0; k < std::size(cases); k += test::case_step(2, 0)) {
    made += made_or_refused(50000, cases[k], source) ? 1 : 0;
  }
  EXPECT_GE(made, 1);
}

// A smaller chain, written in one thread, gives the same map under every
// budget that holds its function table; 64 KiB does not, and ends in
// error 14.
TEST(DeepChains, ThreeThousandLevelsUnderEveryBudget) {
  const std::string source = chain_source(3000);
  for (const std::string budget : {"", "2000000", "65536"}) {
    EXPECT_EQ(made_or_refused(3000, {budget, 0}, source), budget != "65536");
  }
}

// The drawing of a tree of 100,000 levels, from its root: the whole chain.
// Nodes are numbered in the name order of the functions, edges in the order
// of their callers; the call of printf is drawn only under --externals.
TEST(DeepChains, AHundredThousandLevelsDrawnAsATree) {
  if (!test::case_step(1, 0)) GTEST_SKIP() << "too slow under a memory checker";
  constexpr int kLength = 100000;
  std::vector<std::pair<std::string, int>> names;
  for (int k = 0; k < kLength; ++k) names.emplace_back("f" + std::to_string(k), k);
  std::sort(names.begin(), names.end());
  std::vector<std::size_t> id(kLength);
  for (std::size_t i = 0; i < names.size(); ++i) id[static_cast<std::size_t>(names[i].second)] = i;
  std::string expected = "digraph calls {\n  rankdir=LR;\n  node [shape=box];\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    expected += "  f" + std::to_string(i) + " [label=\"" + names[i].first +
                "\\nchain.c:" + std::to_string(4 * names[i].second + 1) + "\"];\n";
  }
  for (const auto& [name, k] : names) {
    if (k + 1 == kLength) continue;
    expected += "  f" + std::to_string(id[static_cast<std::size_t>(k)]) + " -> f" +
                std::to_string(id[static_cast<std::size_t>(k) + 1]) + ";\n";
  }
  expected += "}\n";
  Sandbox sandbox;
  test::write_file(sandbox.work() / "chain.c", chain_source(kLength));
  ProcessResult result =
      test::run_process(sandbox.command({"--tree=f0", "--format=dot", "chain.c"}));
  ASSERT_EQ(result.exit_code, 0) << test::describe(result);
  EXPECT_TRUE(test::read_file(sandbox.work() / "chain.dot") == expected);
  EXPECT_TRUE(sandbox.leftovers().empty());
}

}  // namespace
}  // namespace lx
