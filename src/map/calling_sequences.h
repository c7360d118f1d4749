// The list of calling sequences (option csi) and its index (option cir).
//
// The list draws the call tree from every top-level function (a defined
// function that no call names), in name order. Each function lists the
// functions it calls, in the order of the called names, one level deeper;
// a defined function is expanded the first time it is met, later it only
// points back to that line ("... [L-n]"); a name that is not defined is
// "External". Every printed entry gets the next sequence line number, shown
// as an L reference, across all trees of the section.
//
// Work files, as their roles give them: tmp6 the top-level list (79-byte
// name records, sorted), tmp4 the stripped references (for each entry of
// the call section: the name, the first call line of each other calling
// function, 0), tmp1 the sequence index (84-byte records: name in 80 bytes,
// the signed 32-bit sequence line). The work itself is done on indexes in
// memory, built once per section: nothing is read back per function.
//
// The section entry is write_calling_sequences (sections.h). Its reports
// carry the module flow; the opening of a work list reports as the
// distinct list does (error 11, module difid).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "map/call_tree.h"

namespace lx {

class File;

// The eleven chart characters: 0 the vertical line of an indent level,
// 1 to 3 the branch to a box (start, line, arrow head), 4 the left side of
// a box below depth 0, 5 the other sides, 6 and 8 the top corners, 7 the
// edges, 9 and 10 the bottom corners. Each is one character; the graphic
// set holds the UTF-8 bytes of box-drawing characters.
using ChartSet = std::array<std::string_view, 11>;
const ChartSet& chart_set(bool graphic);

struct SequenceStyle {
  SequenceStyle(bool flowchart_form, int indent_width, const ChartSet& chart_characters);

  bool flowchart;  // csf 2; else the list form of csf 1
  int indent;      // cwi: the width of one level, 1 to 32
  const ChartSet* chart;
  std::string level;  // one indent level: the vertical line and W - 1 blanks
  static constexpr int kLevelRun = 64;
  std::string levels;  // kLevelRun of them
};
// The style the settings ask for (csf, cwi, csg).
SequenceStyle sequence_style();

// Appends one entry with sequence line `number` at `depth`: in the list
// form one line, in the flowchart form a box of three lines, with the
// vertical lines leading down to it above when the depth is above 0.
void append_sequence_line(std::string& out, const SequenceStyle& style, std::int32_t number,
                          std::int64_t depth, std::string_view text);

// The text of one entry of a call tree, as append_sequence_line shows it:
// "name ()", then " ... [L-n]" for a function expanded before on sequence
// line n, or " External" for a name that is not defined.
void tree_entry_text(const CallTree::Entry& entry, std::string& text);

// A record of the sequence index file.
inline constexpr std::size_t kSequenceRecordSize = 84;
inline constexpr std::size_t kSequenceNameField = 80;
void encode_sequence_record(unsigned char* out, std::string_view name, std::int32_t line);

// The index of calling sequences: sorts the sequence index file at
// `index_path` in place and writes it, numbered, into the map, ending the
// comment of the section under gcb. Reports errors 11 and 12 (module flow).
[[nodiscard]] bool write_calling_sequence_index(File* map, const std::string& index_path);
// The same index made from its entries in memory, given in any order and
// left sorted as their records would sort.
struct SequenceIndexEntry {
  std::string_view name;
  std::int32_t line;
};
[[nodiscard]] bool write_calling_sequence_index(File* map,
                                                std::vector<SequenceIndexEntry>& entries);

}  // namespace lx
