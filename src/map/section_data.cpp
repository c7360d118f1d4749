/*
 * Turns lines of the map data into values the map's writers can print. Lines are first paired with
 * the table index of the function holding them, or -1, and those pairs are then reduced to
 * identifier references or to callers. Results are appended, so a caller that reuses a vector
 * clears it itself.
 */
#include "map/section_data.h"

#include "map/call_section.h"
#include "map/function_names.h"
#include "map/function_table.h"
#include "project/source_lines.h"

namespace lx {

void hold_lines(const FunctionTable& table, std::span<const std::int32_t> lines,
                std::vector<HeldLine>& out) {
  for (std::int32_t line : lines) out.push_back({line, table.index_containing_line(line)});
}

void hold_lines(const FunctionTable& table, std::span<const std::int32_t> lines,
                std::vector<HeldLine>& out, std::size_t& hint) {
  for (std::int32_t line : lines) out.push_back({line, table.index_containing_line(line, hint)});
}

void held_call_lines(const CallSection& calls, const FunctionTable& table, std::string_view name,
                     std::vector<HeldLine>& out) {
  std::span<const std::int32_t> holders = calls.holders();
  // Kept holders run parallel to all call lines of the section, so they are usable only when the
  // counts match; otherwise each line is looked up in the table.
  const bool kept = holders.size() == calls.line_count();
  for (std::int32_t e : calls.find(name)) {
    auto entry = static_cast<std::size_t>(e);
    std::span<const std::int32_t> lines = calls.entries()[entry].lines;
    if (!kept) {
      hold_lines(table, lines, out);
      continue;
    }
    const std::int32_t* holder = holders.data() + calls.first_line_of(entry);
    for (std::int32_t line : lines) out.push_back({line, *holder++});
  }
}

bool register_entry(const FunctionTable& table, const SourceLines* sources, std::int32_t function,
                    RegisterEntry& out) {
  std::int32_t header = table.at(function).headerLine;
  out = {function, 0, header};
  if (!sources) return true;
  std::int32_t first = 0;
  out.source = sources->find(header, first);
  // Both line numbers are 1-based: headerLine 120 in a source starting at 101 gives 20.
  out.local_line = static_cast<std::int32_t>(std::int64_t{header} - first + 1);
  return out.source > 0;
}

IdentifierUses::IdentifierUses(const FunctionTable& table)
    : first_of_name_(first_records_of_names(table)), mark_(first_of_name_.size()) {}

void IdentifierUses::references(std::span<const HeldLine> uses, std::vector<ListReference>& out) {
  // Marks start at 0 and the first identifier is 1, so a fresh mark never looks already listed.
  ++identifier_;
  for (const HeldLine& use : uses) {
    if (use.function < 0) {
      out.push_back({-1, use.line});
      continue;
    }
    auto slot = static_cast<std::size_t>(first_of_name_[static_cast<std::size_t>(use.function)]);
    if (mark_[slot] == identifier_) continue;
    mark_[slot] = identifier_;
    out.push_back({use.function, use.line});
  }
}

// Only neighbouring repeats collapse: holders A, A, B, A give A, B, A. A skipped call outside
// every function does not end a run, so A, -1, A gives A once.
void callers_of_calls(std::span<const HeldLine> calls,
                      const std::vector<std::int32_t>& first_of_name,
                      std::vector<std::int32_t>& out) {
  std::int32_t listed_last = -1;  // the first record of the name of the caller listed last
  for (const HeldLine& call : calls) {
    if (call.function < 0) continue;
    std::int32_t caller = first_of_name[static_cast<std::size_t>(call.function)];
    if (caller == listed_last) continue;
    out.push_back(call.function);
    listed_last = caller;
  }
}

}  // namespace lx
