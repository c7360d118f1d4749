// The call trees of the map: from every top-level function (a defined
// function that no call names), in name order, the functions each function
// calls, one level deeper per call level. A defined function is expanded
// the first time it is met; later it only points back to the sequence line
// where it was expanded; a called name that is not defined is external.
// Every entry gets the next sequence line number, across all trees.
//
// The list of calling sequences writes these entries as text, the linked
// pages as branches that open and close; both walk the same CallTree.
//
// A call line counts for the trees when a function holds it, that function
// is not the called one, and it differs from the caller of the line kept
// before in the same call entry; so each caller keeps its first call of
// each name. Functions are told apart by name: every record of one name is
// the first record of that name in the table.
//
// Nothing here reports an error: `load` fails on a damaged call section,
// and the caller fails without a report of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "map/call_section.h"

namespace lx {

class File;
class FunctionTable;

class CallTree {
 public:
  // One printed entry of a tree.
  struct Entry {
    std::int32_t number;  // its sequence line number
    std::int64_t depth;   // 0 for the top-level function
    std::string_view name;
    std::int32_t function;  // the first table record of the name, or -1 (external)
    std::int32_t expanded;  // the sequence line of an earlier expansion, or 0
  };
  // Called for each entry in order; false stops the walk.
  using Visit = std::function<bool(const Entry&)>;
  // The functions shown with their callees below them, in the order met.
  struct Expansion {
    std::int32_t function;
    std::int32_t number;
  };

  explicit CallTree(const FunctionTable& table);

  // Reads the call section that `trailer` locates (nothing when the table
  // is empty) and finds the top-level functions. `progress` is told each
  // record's 1-based position as the search goes.
  [[nodiscard]] bool load(File* data, const Trailer& trailer,
                          const std::function<void(std::int64_t)>& progress = {});
  // The top-level names, in name order, each once.
  const std::vector<std::string_view>& top_level() const { return top_level_; }
  // Makes `name` (a defined function) the only top-level function.
  void use_top_level(std::string_view name);
  // Keeps the call lines the trees follow; run once before the first walk,
  // in up to `threads` threads.
  void strip_references(int threads = 1);
  // The kept lines of call entry `entry`, each with its calling function.
  struct Kept {
    std::int32_t line;
    std::int32_t caller;
  };
  std::span<const Kept> kept_lines(std::size_t entry) const;
  const CallSection& calls() const { return *calls_; }
  // The call section load() read, for a later section to share; null when
  // it read none.
  std::shared_ptr<const CallSection> shared_calls() const { return loaded_ ? calls_ : nullptr; }

  // Walks the tree of the top-level function `root`, numbering on from the
  // last entry of the tree walked before.
  [[nodiscard]] bool walk(std::string_view root, const Visit& visit);
  const std::vector<Expansion>& expansions() const { return expansions_; }
  std::int32_t last_number() const { return last_number_; }

 private:
  // A call entry of a function's kept lines, with what the walk reads of
  // it, so that the walk reads one function's callees from one place.
  struct Callee {
    const char* name;
    std::uint32_t length;
    std::int32_t function;  // as called_
  };

  void name_functions();
  void list_callees(int threads);
  // The callees of `function`, in the order of the section.
  std::span<const Callee> callees_of(std::int32_t function) const;

  const FunctionTable& table_;
  std::shared_ptr<CallSection> calls_ = std::make_shared<CallSection>();
  bool loaded_ = false;
  std::vector<std::string_view> top_level_;
  std::vector<std::string_view> names_;  // of the records of the table
  std::vector<std::int32_t> canonical_;  // the first record of each record's name
  std::vector<std::int32_t> called_;     // for each call entry its function, or -1
  std::vector<Kept> kept_;
  std::vector<std::size_t> kept_start_;  // kept_[kept_start_[e] .. kept_start_[e + 1]) of entry e
  std::vector<Callee> callees_;
  std::vector<std::size_t> callee_start_;
  std::vector<std::int32_t> expanded_at_;  // by function, 0 until expanded
  std::vector<Expansion> expansions_;
  std::int32_t last_number_ = 0;
};

}  // namespace lx
