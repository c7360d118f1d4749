#include "query/call_graph.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lx {
namespace {

// A chain of calls f0 -> f1 -> ... -> f(n-1), with one external call at
// its deep end, as a graph to walk.
class ChainGraph : public CallSource {
 public:
  explicit ChainGraph(std::int32_t length) {
    for (std::int32_t f = 0; f + 1 < length; ++f) edges_.push_back({f, f + 1, -1, 10 * f});
    edges_.push_back({length - 1, -1, 0, 10 * length});
  }
  const Program& program() const override { return program_; }
  // "f<k>"
  bool roots(const std::string& name, std::vector<std::int32_t>& out) override {
    out = {std::stoi(name.substr(1))};
    return true;
  }
  bool calls_from(std::int32_t f, std::vector<const CallEdge*>& out) override {
    out = {&edges_[static_cast<std::size_t>(f)]};
    return true;
  }
  bool calls_into(std::int32_t f, std::vector<const CallEdge*>& out) override {
    out.clear();
    if (f > 0) out.push_back(&edges_[static_cast<std::size_t>(f) - 1]);
    return true;
  }
  const std::string& external_name(std::int32_t) const override { return external_; }

 private:
  Program program_;
  std::vector<CallEdge> edges_;
  std::string external_ = "printf";
};

// A chain far longer than the program's stack could follow one call per
// frame is walked whole: every function once, one level deeper each, and
// the limits of depth, direction and externals hold at any depth.
TEST(CallGraph, WalksAChainDeeperThanTheStack) {
  constexpr std::int32_t kLength = 400000;
  ChainGraph graph(kLength);
  struct Case {
    std::string root;
    WalkLimits limits;
    std::int32_t entries;
  };
  const Case cases[] = {
      {"f0", {-1, false, false}, kLength},
      {"f0", {-1, false, true}, kLength + 1},  // and the external
      {"f0", {300000, false, true}, 300001},
      {"f" + std::to_string(kLength - 1), {-1, true, false}, kLength},  // the callers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    std::vector<TreeEntry> entries;
    ASSERT_TRUE(walk_tree(graph, c.root, c.limits, entries));
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(c.entries));
    for (std::int32_t k = 0; k < c.entries; ++k) {
      const TreeEntry& entry = entries[static_cast<std::size_t>(k)];
      bool external = k == kLength;
      ASSERT_EQ(entry.depth, k);
      ASSERT_EQ(entry.function, external ? -1 : c.limits.reverse ? kLength - 1 - k : k);
      ASSERT_EQ(entry.external, external ? 0 : -1);
      ASSERT_FALSE(entry.repeated);
      ASSERT_EQ(entry.edge == nullptr, k == 0);
    }
  }
}

}  // namespace
}  // namespace lx
