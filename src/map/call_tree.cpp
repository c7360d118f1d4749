#include "map/call_tree.h"

#include <algorithm>

#include "map/function_names.h"
#include "map/function_table.h"
#include "platform/side_by_side.h"

namespace lx {

CallTree::CallTree(const FunctionTable& table) : table_(table) {}

bool CallTree::load(File* data, const Trailer& trailer,
                    const std::function<void(std::int64_t)>& progress) {
  std::int32_t count = table_.function_count();
  if (count > 0 && !calls_->load(data, trailer)) return false;
  loaded_ = count > 0;
  name_functions();
  std::vector<bool> named(static_cast<std::size_t>(count), false);  // by some call entry
  for (std::int32_t function : called_) {
    if (function >= 0) named[static_cast<std::size_t>(function)] = true;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    if (progress) progress(std::int64_t{i} + 1);
    auto record = static_cast<std::size_t>(i);
    if (!named[static_cast<std::size_t>(canonical_[record])]) top_level_.push_back(names_[record]);
  }
  // In table order, which is name order in every file the builders write.
  if (!std::is_sorted(top_level_.begin(), top_level_.end())) {
    std::sort(top_level_.begin(), top_level_.end());
  }
  top_level_.erase(std::unique(top_level_.begin(), top_level_.end()), top_level_.end());
  expanded_at_.assign(static_cast<std::size_t>(count), 0);
  return true;
}

void CallTree::use_top_level(std::string_view name) {
  top_level_.assign(1, name);
}

// Gives each record of the table and each call entry the function it
// names: the first record of that name. Both lists are in name order in
// every file the builders write, so they are walked in step; the name
// index of the table answers when one of them is not.
void CallTree::name_functions() {
  auto count = static_cast<std::size_t>(table_.function_count());
  canonical_ = first_records_of_names(table_);
  names_.resize(count);
  for (std::size_t i = 0; i < count; ++i) names_[i] = table_.name(static_cast<std::int32_t>(i));
  std::span<const CallSection::Entry> entries = calls_->entries();
  bool in_step = std::is_sorted(names_.begin(), names_.end()) &&
                 std::is_sorted(entries.begin(), entries.end(),
                                [](const auto& a, const auto& b) { return a.name < b.name; });
  called_.resize(entries.size());
  std::size_t j = 0;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    std::string_view name = entries[e].name;
    if (!in_step) {
      called_[e] = table_.index_of_name(name);
      continue;
    }
    while (j < count && names_[j] < name) ++j;
    called_[e] = j < count && names_[j] == name ? static_cast<std::int32_t>(j) : -1;
  }
}

void CallTree::strip_references(int threads) {
  std::span<const CallSection::Entry> entries = calls_->entries();
  // The entries in parts, side by side: a first pass counts the lines each
  // entry keeps, a second puts them in their place, so that nothing is
  // held twice. The holder of each line is found in the first pass and
  // kept, for the second and for the information blocks of the listing.
  std::size_t parts = threads > 1 ? std::min<std::size_t>(entries.size(), 16 * threads) : 1;
  auto first_of = [&](std::size_t part) { return entries.size() * part / parts; };
  std::vector<std::int32_t> holders(calls_->line_count());
  auto keep_lines = [&](std::size_t e, auto&& holder_of, auto&& take) {
    std::int32_t previous = -1;
    std::int32_t* holder_at = holders.data() + calls_->first_line_of(e);
    for (std::int32_t line : entries[e].lines) {
      std::int32_t holder = holder_of(*holder_at++, line);
      if (holder < 0) continue;
      std::int32_t caller = canonical_[static_cast<std::size_t>(holder)];
      if (caller == called_[e] || caller == previous) continue;
      take(Kept{line, caller});
      previous = caller;
    }
  };
  kept_start_.assign(entries.size() + 1, 0);
  compute_side_by_side(parts, threads, [&](std::size_t part) {
    std::size_t hint = 0;
    auto find = [&](std::int32_t& holder, std::int32_t line) {
      return holder = table_.index_containing_line(line, hint);
    };
    for (std::size_t e = first_of(part); e < first_of(part + 1); ++e) {
      keep_lines(e, find, [&](const Kept&) { ++kept_start_[e + 1]; });
    }
  });
  for (std::size_t e = 1; e < kept_start_.size(); ++e) kept_start_[e] += kept_start_[e - 1];
  kept_.resize(kept_start_.back());
  auto found = [](std::int32_t holder, std::int32_t) { return holder; };
  compute_side_by_side(parts, threads, [&](std::size_t part) {
    for (std::size_t e = first_of(part); e < first_of(part + 1); ++e) {
      Kept* out = kept_.data() + kept_start_[e];
      keep_lines(e, found, [&](const Kept& kept) { *out++ = kept; });
    }
  });
  calls_->keep_holders(std::move(holders));
  list_callees(threads);
}

// The callees of each function, in the order of the section: the entries in
// a few runs side by side, each counting the callees of every function it
// holds, then putting them in place after those of the runs before it.
void CallTree::list_callees(int threads) {
  std::span<const CallSection::Entry> entries = calls_->entries();
  std::size_t functions = canonical_.size();
  std::size_t runs = threads > 1 ? std::min<std::size_t>(entries.size(), threads) : 1;
  auto first_of = [&](std::size_t run) { return entries.size() * run / runs; };
  auto kept_of = [&](std::size_t run, auto&& take) {
    for (std::size_t e = first_of(run); e < first_of(run + 1); ++e) {
      for (std::size_t k = kept_start_[e]; k < kept_start_[e + 1]; ++k) take(e, kept_[k].caller);
    }
  };
  // at[run][function]: first the run's count of the function's callees, then
  // where the run puts the first of them (the section's 32-bit offsets bound
  // the count of its lines).
  std::vector<std::vector<std::uint32_t>> at(runs, std::vector<std::uint32_t>(functions, 0));
  compute_side_by_side(runs, threads, [&](std::size_t run) {
    std::vector<std::uint32_t>& count = at[run];
    kept_of(run,
            [&](std::size_t, std::int32_t caller) { ++count[static_cast<std::size_t>(caller)]; });
  });
  // The callees of each function in all (side by side over the functions),
  // where each function's begin (one after another), and where each run's
  // begin within them (side by side again).
  callee_start_.assign(functions + 1, 0);
  std::size_t blocks = threads > 1 ? std::min<std::size_t>(functions, 4 * threads) : 1;
  auto each_function = [&](auto&& step) {
    compute_side_by_side(blocks, threads, [&](std::size_t block) {
      for (std::size_t f = functions * block / blocks; f < functions * (block + 1) / blocks; ++f) {
        step(f);
      }
    });
  };
  each_function([&](std::size_t f) {
    std::size_t n = 0;
    for (const std::vector<std::uint32_t>& count : at) n += count[f];
    callee_start_[f + 1] = n;
  });
  for (std::size_t f = 0; f < functions; ++f) callee_start_[f + 1] += callee_start_[f];
  each_function([&](std::size_t f) {
    std::size_t next = callee_start_[f];
    for (std::vector<std::uint32_t>& count : at) {
      std::size_t n = count[f];
      count[f] = static_cast<std::uint32_t>(next);
      next += n;
    }
  });
  callees_.resize(callee_start_[functions]);
  compute_side_by_side(runs, threads, [&](std::size_t run) {
    std::vector<std::uint32_t>& fill = at[run];
    kept_of(run, [&](std::size_t e, std::int32_t caller) {
      callees_[fill[static_cast<std::size_t>(caller)]++] = {
          entries[e].name.data(), static_cast<std::uint32_t>(entries[e].name.size()), called_[e]};
    });
  });
}

std::span<const CallTree::Kept> CallTree::kept_lines(std::size_t entry) const {
  return {kept_.data() + kept_start_[entry], kept_start_[entry + 1] - kept_start_[entry]};
}

std::span<const CallTree::Callee> CallTree::callees_of(std::int32_t function) const {
  auto f = static_cast<std::size_t>(function);
  return {callees_.data() + callee_start_[f], callee_start_[f + 1] - callee_start_[f]};
}

namespace {

// Asks for the memory at `address` ahead of its use.
void fetch_ahead(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// How far ahead among a function's callees the walk asks for their state:
// the walk is bound by the time memory takes to answer, not by its work.
constexpr std::size_t kFetchAhead = 4;

}  // namespace

// The expansion keeps its own stack of the functions being expanded, so a
// long chain of calls cannot exhaust the program's stack; the depth of a
// callee is the height of the stack.
bool CallTree::walk(std::string_view root, const Visit& visit) {
  std::int32_t number = ++last_number_;
  std::int32_t root_function = table_.index_of_name(root);
  expansions_.push_back({root_function, number});
  expanded_at_[static_cast<std::size_t>(root_function)] = number;
  if (!visit({number, 0, root, root_function, 0})) return false;
  std::vector<std::span<const Callee>> stack{callees_of(root_function)};
  while (!stack.empty()) {
    std::span<const Callee>& rest = stack.back();
    if (rest.empty()) {
      stack.pop_back();
      continue;
    }
    if (rest.size() > kFetchAhead && rest[kFetchAhead].function >= 0) {
      auto ahead = static_cast<std::size_t>(rest[kFetchAhead].function);
      fetch_ahead(&expanded_at_[ahead]);
      fetch_ahead(&callee_start_[ahead]);
    }
    const Callee callee = rest.front();
    rest = rest.subspan(1);
    std::int32_t function = callee.function;
    std::int32_t expanded = function < 0 ? 0 : expanded_at_[static_cast<std::size_t>(function)];
    number = ++last_number_;
    if (!visit({number, static_cast<std::int64_t>(stack.size()),
                std::string_view(callee.name, callee.length), function, expanded})) {
      return false;
    }
    if (function < 0 || expanded != 0) continue;
    expansions_.push_back({function, number});
    expanded_at_[static_cast<std::size_t>(function)] = number;
    stack.push_back(callees_of(function));
  }
  return true;
}

}  // namespace lx
