// The call graph of a program: which defined function calls which function,
// from the call sections of the object files.
//
// A call of a name reaches the functions of that name defined in the
// caller's own source when it has any, else those of every other source
// (Program::resolve); a name that no source defines is an external. Calls
// outside every function belong to no caller and make no edge, but they
// still keep the called function from being top-level.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "query/program.h"

namespace lx {

struct CallEdge {
  std::int32_t caller = 0;     // function number
  std::int32_t callee = -1;    // function number, or -1 for an external
  std::int32_t external = -1;  // index into externals(), or -1
  std::int32_t line = 0;       // the first call of the callee's name in the caller
};

// What a walk through the calls asks of a graph. Function numbers are
// those of program(); edges stay where they are while the graph lives.
class CallSource {
 public:
  virtual ~CallSource() = default;
  virtual const Program& program() const = 0;
  // The functions defined under `name`, by source and then by name order
  // within it. False after reporting.
  [[nodiscard]] virtual bool roots(const std::string& name, std::vector<std::int32_t>& out) = 0;
  // The edges from f in the order of its first calls.
  [[nodiscard]] virtual bool calls_from(std::int32_t f, std::vector<const CallEdge*>& out) = 0;
  // The edges into f, by the caller's source and then its name order.
  [[nodiscard]] virtual bool calls_into(std::int32_t f, std::vector<const CallEdge*>& out) = 0;
  virtual const std::string& external_name(std::int32_t external) const = 0;
};

class CallGraph : public CallSource {
 public:
  // Reads the call section of every source of `program` (which stays owned
  // by the caller and must outlive the graph). False after reporting.
  [[nodiscard]] bool build(const Program& program);

  const Program& program() const override { return *program_; }
  bool roots(const std::string& name, std::vector<std::int32_t>& out) override;
  bool calls_from(std::int32_t f, std::vector<const CallEdge*>& out) override;
  bool calls_into(std::int32_t f, std::vector<const CallEdge*>& out) override;
  const std::string& external_name(std::int32_t external) const override {
    return externals_[static_cast<std::size_t>(external)];
  }
  // Edges by caller number, each caller's in the order of its first calls.
  const std::vector<CallEdge>& edges() const { return edges_; }
  // The edges from function f, as a range of edges().
  std::pair<std::size_t, std::size_t> out_edges(std::int32_t f) const;
  // The numbers of the edges into function f, by caller number.
  const std::vector<std::int32_t>& in_edges(std::int32_t f) const;
  // The called names that no source defines, in name order.
  const std::vector<std::string>& externals() const { return externals_; }
  // Defined functions whose name nothing calls, in number order.
  std::vector<std::int32_t> top_level() const;

 private:
  const Program* program_ = nullptr;
  std::vector<CallEdge> edges_;
  std::vector<std::size_t> first_edge_;  // per function, and one past the last
  std::vector<std::vector<std::int32_t>> in_edges_;
  std::vector<std::string> externals_;
  std::unordered_set<std::string> called_;
};

// One entry of a walk through the graph from a root (a call tree).
struct TreeEntry {
  std::int32_t depth = 0;
  std::int32_t function = -1;  // -1 for an external
  std::int32_t external = -1;
  const CallEdge* edge = nullptr;  // the edge that led here; null for a root
  bool repeated = false;           // met before: not expanded again
};

struct WalkLimits {
  std::int32_t depth = -1;  // -1: none
  bool reverse = false;     // follow callers
  bool externals = false;   // list externals (never when reverse)
};

// The call trees from every definition of `root`, depth first, each
// function expanded once (later meetings are marked repeated); children in
// the order of the first calls, callers in the order of calls_into. False
// after reporting.
[[nodiscard]] bool walk_tree(CallSource& graph, const std::string& root, const WalkLimits& limits,
                             std::vector<TreeEntry>& entries);

}  // namespace lx
