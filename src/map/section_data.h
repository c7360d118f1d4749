// What the derived sections of the map show, as values: the register of
// functions, the references of the list of function calls and of the list
// of identifiers, and the callers of a function's information block. The
// call trees are the entries of CallTree (call_tree.h), with their depth
// and back-reference. The map's text writers
// (function_register.cpp, call_list.cpp, identifier_list.cpp,
// function_info.cpp) render them; the linked pages render the same values
// their own way.
//
// Every function here reads only what it is handed and changes nothing
// else, so the values of many functions or entries may be made side by
// side, each maker with its own output (and its own IdentifierUses).
// Nothing is reported.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lx {

class CallSection;
class FunctionTable;
class SourceLines;

// A line of the map data and the function that holds it: the first record
// in table order whose lines hold the line, or -1.
struct HeldLine {
  std::int32_t line;
  std::int32_t function;
};
// Appends `lines`, in their order, each with its holder.
void hold_lines(const FunctionTable& table, std::span<const std::int32_t> lines,
                std::vector<HeldLine>& out);
// The same with a last answer of the caller's own (FunctionTable's line
// lookup), for threads side by side.
void hold_lines(const FunctionTable& table, std::span<const std::int32_t> lines,
                std::vector<HeldLine>& out, std::size_t& hint);
// Appends every call line of `name` with its holder, in the order of the
// call section (the lines of each entry of the name in turn). The holders
// the section keeps (CallSection::holders) are taken when it keeps them.
void held_call_lines(const CallSection& calls, const FunctionTable& table, std::string_view name,
                     std::vector<HeldLine>& out);

// One line of the register of functions.
struct RegisterEntry {
  std::int32_t function;    // its table index; the register numbers it function + 1
  std::int32_t source;      // the 1-based record whose lines hold its headerLine, 0 with one source
  std::int32_t local_line;  // its headerLine within that source
};
// The entry of table record `function`, with `sources` in a map of several
// sources and null in a map of one. False when no source holds the
// function's headerLine.
[[nodiscard]] bool register_entry(const FunctionTable& table, const SourceLines* sources,
                                  std::int32_t function, RegisterEntry& out);

// One reference of an entry of the list of function calls or the list of
// identifiers: a function, shown with its headerLine, or (function -1) a
// line outside every function, shown by itself.
struct ListReference {
  std::int32_t function;
  std::int32_t line;  // the line of the use; the list of function calls keeps none (0)
};
// The users of one identifier, from its lines: each function once
// (functions of one name count as one, known by the first of them in the
// table order), and each use outside every function by its own line.
class IdentifierUses {
 public:
  explicit IdentifierUses(const FunctionTable& table);
  // Appends the references of one identifier to `out`.
  void references(std::span<const HeldLine> uses, std::vector<ListReference>& out);

 private:
  std::vector<std::int32_t> first_of_name_;
  // The identifier that last listed each first record, so that nothing
  // needs clearing between identifiers.
  std::vector<std::uint64_t> mark_;
  std::uint64_t identifier_ = 0;
};

// The callers of one called name, from its call lines, as the list of
// function calls and a function's information block show them: the holder
// of each call once per run of calls, where a call held by a function of
// the same name as the caller listed last continues the run; calls outside
// every function are left out. `first_of_name` is first_records_of_names
// of the table (function_names.h). Appends table indexes to `out`.
void callers_of_calls(std::span<const HeldLine> calls,
                      const std::vector<std::int32_t>& first_of_name,
                      std::vector<std::int32_t>& out);

}  // namespace lx
