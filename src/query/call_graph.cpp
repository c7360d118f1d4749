#include "query/call_graph.h"

#include <algorithm>
#include <map>
#include <set>

namespace lx {

namespace {

const std::vector<std::int32_t> kNoEdges;

}  // namespace

bool CallGraph::build(const Program& program) {
  program_ = &program;
  edges_.clear();
  called_.clear();
  std::map<std::string, std::vector<std::size_t>> external_edges;  // name: edges
  SourceOccurrences calls;
  for (std::int32_t s = 0; s < static_cast<std::int32_t>(program.sources().size()); ++s) {
    if (!program.read_occurrences(s, OccurrenceKind::kCall, calls)) return false;
    LineOwners owners(program, s);
    std::set<std::pair<std::int32_t, std::int32_t>> seen;  // caller, name
    for (const Occurrence& call : calls.occurrences) {
      const std::string& name = calls.names[static_cast<std::size_t>(call.name)];
      called_.insert(name);
      std::int32_t caller = owners.at(call.line);
      if (caller < 0 || !seen.insert({caller, call.name}).second) continue;
      std::vector<std::int32_t> targets = program.resolve(name, s);
      if (targets.empty()) {
        external_edges[name].push_back(edges_.size());
        edges_.push_back({caller, -1, -1, call.line});
      }
      for (std::int32_t target : targets) edges_.push_back({caller, target, -1, call.line});
    }
  }
  externals_.clear();
  for (const auto& [name, indexes] : external_edges) {
    for (std::size_t i : indexes) edges_[i].external = static_cast<std::int32_t>(externals_.size());
    externals_.push_back(name);
  }
  std::stable_sort(edges_.begin(), edges_.end(),
                   [](const CallEdge& a, const CallEdge& b) { return a.caller < b.caller; });
  std::size_t functions = program.functions().size();
  first_edge_.assign(functions + 1, edges_.size());
  in_edges_.assign(functions, {});
  for (std::size_t i = edges_.size(); i-- > 0;) {
    first_edge_[static_cast<std::size_t>(edges_[i].caller)] = i;
  }
  for (std::size_t f = functions; f-- > 0;) {
    first_edge_[f] = std::min(first_edge_[f], first_edge_[f + 1]);
  }
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    if (edges_[i].callee >= 0) {
      in_edges_[static_cast<std::size_t>(edges_[i].callee)].push_back(static_cast<std::int32_t>(i));
    }
  }
  return true;
}

std::pair<std::size_t, std::size_t> CallGraph::out_edges(std::int32_t f) const {
  return {first_edge_[static_cast<std::size_t>(f)], first_edge_[static_cast<std::size_t>(f) + 1]};
}

const std::vector<std::int32_t>& CallGraph::in_edges(std::int32_t f) const {
  if (f < 0 || static_cast<std::size_t>(f) >= in_edges_.size()) return kNoEdges;
  return in_edges_[static_cast<std::size_t>(f)];
}

std::vector<std::int32_t> CallGraph::top_level() const {
  std::vector<std::int32_t> result;
  const std::vector<DefinedFunction>& functions = program_->functions();
  for (std::size_t f = 0; f < functions.size(); ++f) {
    if (called_.count(functions[f].name) == 0) result.push_back(static_cast<std::int32_t>(f));
  }
  return result;
}

namespace {

class TreeWalk {
 public:
  TreeWalk(const CallGraph& graph, const WalkLimits& limits)
      : graph_(graph), limits_(limits), expanded_(graph.program().functions().size(), false) {}

  void visit(std::int32_t f, std::int32_t depth, const CallEdge* edge) {
    bool repeated = expanded_[static_cast<std::size_t>(f)];
    entries_.push_back({depth, f, -1, edge, repeated});
    if (repeated || (limits_.depth >= 0 && depth >= limits_.depth)) return;
    expanded_[static_cast<std::size_t>(f)] = true;
    if (limits_.reverse) {
      for (std::int32_t i : graph_.in_edges(f)) {
        const CallEdge& in = graph_.edges()[static_cast<std::size_t>(i)];
        visit(in.caller, depth + 1, &in);
      }
      return;
    }
    auto [begin, end] = graph_.out_edges(f);
    for (std::size_t i = begin; i < end; ++i) {
      const CallEdge& out = graph_.edges()[i];
      if (out.callee >= 0) {
        visit(out.callee, depth + 1, &out);
      } else if (limits_.externals) {
        entries_.push_back({depth + 1, -1, out.external, &out, false});
      }
    }
  }

  std::vector<TreeEntry> take() { return std::move(entries_); }

 private:
  const CallGraph& graph_;
  const WalkLimits& limits_;
  std::vector<bool> expanded_;
  std::vector<TreeEntry> entries_;
};

}  // namespace

std::vector<TreeEntry> walk_tree(const CallGraph& graph, const std::string& root,
                                 const WalkLimits& limits) {
  TreeWalk walk(graph, limits);
  for (std::int32_t f : graph.program().definitions(root)) walk.visit(f, 0, nullptr);
  return walk.take();
}

}  // namespace lx
