// The call graph of a project with kept object files, read through the name
// index as a walk needs it: the callees of a function from its own source's
// call section, the definitions and the callers of a name from the sources
// that the index names for it. A tree of a few functions reads a few object
// files instead of all of them, and walks exactly as CallGraph does.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "query/call_graph.h"
#include "query/name_index.h"
#include "query/program.h"

namespace lx {

class IndexedGraph : public CallSource {
 public:
  // `program` holds its sources (load_sources); both outlive the graph.
  IndexedGraph(Program& program, const NameIndex& index) : program_(program), index_(index) {}

  const Program& program() const override { return program_; }
  bool roots(const std::string& name, std::vector<std::int32_t>& out) override;
  bool calls_from(std::int32_t f, std::vector<const CallEdge*>& out) override;
  bool calls_into(std::int32_t f, std::vector<const CallEdge*>& out) override;
  const std::string& external_name(std::int32_t external) const override {
    return externals_[static_cast<std::size_t>(external)];
  }

 private:
  // Loads every source that the index names with one of `kinds` for `name`.
  bool load_sources_of(const std::string& name, std::uint8_t kinds,
                       std::vector<std::int32_t>* sources = nullptr);
  // The functions a call of `name` in source s reaches, by source order.
  bool targets(const std::string& name, std::int32_t s, std::vector<std::int32_t>& out);
  const SourceOccurrences* calls_of(std::int32_t s);
  void in_source_order(std::vector<std::int32_t>& functions) const;

  Program& program_;
  const NameIndex& index_;
  std::deque<CallEdge> edges_;
  std::vector<std::string> externals_;
  std::unordered_map<std::string, std::int32_t> external_ids_;
  std::map<std::int32_t, std::unique_ptr<SourceOccurrences>> calls_;
};

}  // namespace lx
