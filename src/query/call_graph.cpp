/*
 * Turns the recorded calls of a program into a sorted edge table and lists call trees from it.
 * build must succeed before the graph is queried: it collects edges source by source, numbers the
 * externals, sorts by caller and then derives the position tables that out_edges and in_edges
 * read. walk_tree works on the CallSource interface alone, asking for the roots and then for one
 * function's edges at a time as TreeWalk expands it.
 */
#include "query/call_graph.h"

#include <algorithm>
#include <map>
#include <unordered_set>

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
    called_.insert(calls.names.begin(), calls.names.end());
    // The targets of each name of the source, found once.
    std::vector<std::vector<std::int32_t>> targets(calls.names.size());
    // A separate flag is needed because an empty target list is a valid answer, meaning an
    // external.
    std::vector<bool> resolved(calls.names.size(), false);
    std::unordered_set<std::uint64_t> seen;  // caller and name
    for (const Occurrence& call : calls.occurrences) {
      std::int32_t caller = owners.at(call.line);
      std::uint64_t key = (std::uint64_t{static_cast<std::uint32_t>(caller)} << 32) |
                          static_cast<std::uint32_t>(call.name);
      // The test for a caller comes first, so calls outside functions never enter the set. Caller
      // 2 calling name 5 three times gives the key 0x200000005 each time, and only the first
      // passes.
      if (caller < 0 || !seen.insert(key).second) continue;
      std::size_t n = static_cast<std::size_t>(call.name);
      if (!resolved[n]) {
        targets[n] = program.resolve(calls.names[n], s);
        resolved[n] = true;
      }
      if (targets[n].empty()) {
        external_edges[calls.names[n]].push_back(edges_.size());
        edges_.push_back({caller, -1, -1, call.line});
      }
      // A name with two definitions in reach gives two edges with the same line.
      for (std::int32_t target : targets[n]) edges_.push_back({caller, target, -1, call.line});
    }
  }
  externals_.clear();
  // The map yields the names sorted, which fixes the external numbers. This must precede the sort
  // below, because the stored indexes are positions in the unsorted edges.
  for (const auto& [name, indexes] : external_edges) {
    for (std::size_t i : indexes) edges_[i].external = static_cast<std::int32_t>(externals_.size());
    externals_.push_back(name);
  }
  // Stability keeps each caller's edges in the order they were found.
  std::stable_sort(edges_.begin(), edges_.end(),
                   [](const CallEdge& a, const CallEdge& b) { return a.caller < b.caller; });
  std::size_t functions = program.functions().size();
  first_edge_.assign(functions + 1, edges_.size());
  in_edges_.assign(functions, {});
  // Running backwards leaves the lowest edge index for each caller. A function without edges then
  // takes the start of its successor, so its range is empty: callers 0, 0, 2 among three functions
  // give 0, 2, 2, 3.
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

// Compares names, not edges: one call of a name rules out every function so named, and a function
// called only by itself is not listed either.
std::vector<std::int32_t> CallGraph::top_level() const {
  std::vector<std::int32_t> result;
  const std::vector<DefinedFunction>& functions = program_->functions();
  for (std::size_t f = 0; f < functions.size(); ++f) {
    if (called_.count(functions[f].name) == 0) result.push_back(static_cast<std::int32_t>(f));
  }
  return result;
}

bool CallGraph::roots(const std::string& name, std::vector<std::int32_t>& out) {
  out = program_->definitions(name);
  return true;
}

// The pointers lead into edges_, so another build invalidates them.
bool CallGraph::calls_from(std::int32_t f, std::vector<const CallEdge*>& out) {
  out.clear();
  auto [begin, end] = out_edges(f);
  for (std::size_t i = begin; i < end; ++i) out.push_back(&edges_[i]);
  return true;
}

bool CallGraph::calls_into(std::int32_t f, std::vector<const CallEdge*>& out) {
  out.clear();
  for (std::int32_t i : in_edges(f)) out.push_back(&edges_[static_cast<std::size_t>(i)]);
  return true;
}

namespace {

// The walk keeps its own stack of the functions being expanded, each with
// the calls it has still to follow, so a long chain of calls cannot exhaust
// the program's stack.
class TreeWalk {
 public:
  TreeWalk(CallSource& graph, const WalkLimits& limits, std::vector<TreeEntry>& entries)
      : graph_(graph), limits_(limits), entries_(entries) {}

  bool walk(std::int32_t root) {
    if (!enter(root, 0, nullptr)) return false;
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.edges.size()) {
        stack_.pop_back();
        continue;
      }
      const CallEdge* edge = top.edges[top.next++];
      const std::int32_t depth = top.depth + 1;  // `top` may move in enter
      if (limits_.reverse) {
        if (!enter(edge->caller, depth, edge)) return false;
      } else if (edge->callee >= 0) {
        if (!enter(edge->callee, depth, edge)) return false;
      } else if (limits_.externals) {
        // No depth test is needed, since a frame exists only for a function above the limit.
        entries_.push_back({depth, -1, edge->external, edge, false});
      }
    }
    return true;
  }

 private:
  struct Frame {
    std::vector<const CallEdge*> edges;
    std::size_t next = 0;
    std::int32_t depth = 0;
  };

  // Lists f, and makes it the function being expanded unless it was met
  // before or stands at the depth limit.
  bool enter(std::int32_t f, std::int32_t depth, const CallEdge* edge) {
    if (static_cast<std::size_t>(f) >= expanded_.size()) expanded_.resize(f + 1, false);
    bool repeated = expanded_[static_cast<std::size_t>(f)];
    entries_.push_back({depth, f, -1, edge, repeated});
    // A limit of 0 lists the roots alone. A function stopped by the limit is not marked as
    // expanded, so a later meeting at a smaller depth can still expand it.
    if (repeated || (limits_.depth >= 0 && depth >= limits_.depth)) return true;
    // Marked before its calls are followed, so recursion ends at the next meeting.
    expanded_[static_cast<std::size_t>(f)] = true;
    Frame frame;
    frame.depth = depth;
    bool listed =
        limits_.reverse ? graph_.calls_into(f, frame.edges) : graph_.calls_from(f, frame.edges);
    if (!listed) return false;
    stack_.push_back(std::move(frame));
    return true;
  }

  CallSource& graph_;
  const WalkLimits& limits_;
  std::vector<TreeEntry>& entries_;
  std::vector<bool> expanded_;
  std::vector<Frame> stack_;
};

}  // namespace

bool walk_tree(CallSource& graph, const std::string& root, const WalkLimits& limits,
               std::vector<TreeEntry>& entries) {
  entries.clear();
  std::vector<std::int32_t> roots;
  if (!graph.roots(root, roots)) return false;
  // One walk serves all roots, so a function expanded under the first is marked repeated under the
  // second.
  TreeWalk walk(graph, limits, entries);
  for (std::int32_t f : roots) {
    if (!walk.walk(f)) return false;
  }
  return true;
}

}  // namespace lx
