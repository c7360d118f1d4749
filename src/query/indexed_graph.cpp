/*
 * Answers the questions of a call tree walk, roots, callees and callers, while loading few object
 * files. A query asks the name index which sources matter, has the program load them, and then
 * lets the program resolve the name. The edges found are kept in a deque, whose elements do not
 * move when it grows, so the pointers handed out stay valid while the graph lives.
 */
#include "query/indexed_graph.h"

#include <algorithm>
#include <unordered_set>

#include "base/errors.h"

namespace lx {

void IndexedGraph::in_source_order(std::vector<std::int32_t>& functions) const {
  // The key is the source and the position within it, so the order does not depend on which source
  // was loaded first. Function 12 of a source whose first function is 10 sorts as position 2.
  auto key = [&](std::int32_t f) {
    const DefinedFunction& function = program_.functions()[static_cast<std::size_t>(f)];
    std::int32_t first =
        program_.sources()[static_cast<std::size_t>(function.source)].first_function;
    return std::make_pair(function.source, f - first);
  };
  std::sort(functions.begin(), functions.end(),
            [&](std::int32_t a, std::int32_t b) { return key(a) < key(b); });
}

bool IndexedGraph::load_sources_of(const std::string& name, std::uint8_t kinds,
                                   std::vector<std::int32_t>* sources) {
  std::vector<Posting> postings;
  if (!index_.lookup(name, postings)) {
    report_error(kErrReadFile, index_.path(), Module::kConv);
    return false;
  }
  std::int32_t count = static_cast<std::int32_t>(program_.sources().size());
  for (const Posting& posting : postings) {
    // A source number outside the program is skipped before it can be used as a subscript. One bit
    // shared with `kinds` is enough for a match.
    if (posting.source < 0 || posting.source >= count || (posting.kinds & kinds) == 0) continue;
    if (!program_.load_source(posting.source)) return false;
    if (sources != nullptr) sources->push_back(posting.source);
  }
  return true;
}

bool IndexedGraph::targets(const std::string& name, std::int32_t s,
                           std::vector<std::int32_t>& out) {
  // The defining sources must be loaded before resolve is asked, or it could miss functions.
  if (!load_sources_of(name, kDefinedHere)) return false;
  out = program_.resolve(name, s);
  in_source_order(out);
  return true;
}

// Reads the calls of a source once and caches them. A failure gives null and is not cached, so a
// later query tries again.
const SourceOccurrences* IndexedGraph::calls_of(std::int32_t s) {
  auto found = calls_.find(s);
  if (found != calls_.end()) return found->second.get();
  auto calls = std::make_unique<SourceOccurrences>();
  if (!program_.load_source(s) || !program_.read_occurrences(s, OccurrenceKind::kCall, *calls)) {
    return nullptr;
  }
  return (calls_[s] = std::move(calls)).get();
}

bool IndexedGraph::roots(const std::string& name, std::vector<std::int32_t>& out) {
  if (!load_sources_of(name, kDefinedHere)) return false;
  out = program_.definitions(name);
  in_source_order(out);
  return true;
}

bool IndexedGraph::calls_from(std::int32_t f, std::vector<const CallEdge*>& out) {
  out.clear();
  std::int32_t s = program_.functions()[static_cast<std::size_t>(f)].source;
  const SourceOccurrences* calls = calls_of(s);
  if (calls == nullptr) return false;
  LineOwners owners(program_, s);
  std::unordered_set<std::int32_t> seen;
  std::vector<std::int32_t> reached;
  for (const Occurrence& call : calls->occurrences) {
    if (owners.at(call.line) != f || !seen.insert(call.name).second) continue;
    const std::string& name = calls->names[static_cast<std::size_t>(call.name)];
    if (!targets(name, s, reached)) return false;
    // A name that reaches no function gets target -1 and an external id, which is its position in
    // externals_.
    if (reached.empty()) {
      auto [it, added] =
          external_ids_.try_emplace(name, static_cast<std::int32_t>(externals_.size()));
      if (added) externals_.push_back(name);
      edges_.push_back({f, -1, it->second, call.line});
      out.push_back(&edges_.back());
    }
    for (std::int32_t target : reached) {
      edges_.push_back({f, target, -1, call.line});
      out.push_back(&edges_.back());
    }
  }
  return true;
}

bool IndexedGraph::calls_into(std::int32_t f, std::vector<const CallEdge*>& out) {
  out.clear();
  // A copy, so that it stays valid whatever the loads below do to the function list.
  std::string name = program_.functions()[static_cast<std::size_t>(f)].name;
  std::vector<std::int32_t> sources, lines, reached;
  if (!load_sources_of(name, kInCalls, &sources)) return false;
  for (std::int32_t t : sources) {
    if (!targets(name, t, reached)) return false;
    // Another function of the same name may be what the calls in t reach.
    if (std::find(reached.begin(), reached.end(), f) == reached.end()) continue;
    if (!program_.read_lines_of(t, OccurrenceKind::kCall, name, lines)) return false;
    LineOwners owners(program_, t);
    std::vector<std::pair<std::int32_t, std::int32_t>> callers;  // position in t, line
    std::int32_t first = program_.sources()[static_cast<std::size_t>(t)].first_function;
    std::unordered_set<std::int32_t> seen;
    for (std::int32_t line : lines) {
      std::int32_t caller = owners.at(line);
      // Lines outside any function have a negative owner and give no edge.
      if (caller >= 0 && seen.insert(caller).second) callers.push_back({caller - first, line});
    }
    std::sort(callers.begin(), callers.end());
    for (const auto& [position, line] : callers) {
      edges_.push_back({first + position, f, -1, line});
      out.push_back(&edges_.back());
    }
  }
  return true;
}

}  // namespace lx
