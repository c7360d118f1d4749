// Header with total information: counts of lines, comments and functions,
// as a block of labelled values for one source, or as a table with a row
// per source, a row of sums and each source's first global line.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "base/console.h"
#include "map/map_frame.h"
#include "map/map_layout.h"
#include "map/sections.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "project/project_file.h"
#include "project/source_names.h"

namespace lx {

namespace {

// Labels the source name in the one-source block and column A in the legend of the table.
constexpr const char kSourceLabel[] = "Sourcefile";

// One count of the header: the option that turns it on, its label, and the field of a TotalsRecord
// that holds it. Pointers to members let the same row serve one source's record and the running
// sums. percentage matters only in the block, where the count is also shown as a share of the
// lines.
struct TotalsRow {
  std::int16_t Settings::*option;
  const char* label;
  std::int32_t TotalsRecord::*counter;
  bool percentage;
};

// Rows always come in this order, whatever the order of the counters.
constexpr TotalsRow kRows[] = {
    {&Settings::clt, "Total number of lines", &TotalsRecord::lines, false},
    {&Settings::cel, "Empty lines", &TotalsRecord::emptyLines, true},
    {&Settings::coc, "Commentlines", &TotalsRecord::commentLines, true},
    {&Settings::clc, "Lines with code", &TotalsRecord::codeLines, true},
    {&Settings::cfu, "Functions", &TotalsRecord::functions, false},
    {&Settings::cco, "Blocks of comment", &TotalsRecord::commentBlocks, false},
};

// The block, the legend and the count columns filter kRows through this same test, so a column's
// letter always matches its legend line.
bool enabled(const TotalsRow& row) {
  return settings.*row.option != 0;
}

// The longest label that will be printed; labels of options that are off do not widen the block.
// With clt on it is 21, so "Sourcefile" is followed by 11 dots.
int label_width() {
  auto width = static_cast<int>(std::strlen(kSourceLabel));
  for (const TotalsRow& row : kRows) {
    if (enabled(row)) width = std::max(width, static_cast<int>(std::strlen(row.label)));
  }
  return width;
}

// Written as write_text writes it, one write, without its formatting: a
// table of many sources writes a few of these per source.
bool write_reference(File* map, char letter, std::int64_t number, std::string_view end = {}) {
  // The letter, the dash and the longest 64-bit number take 22 of the 40 bytes, so `end` may hold
  // at most 18 characters.
  char text[40] = {letter, '-'};
  char* last = std::to_chars(text + 2, text + 24, number).ptr;
  last = std::copy(end.begin(), end.end(), last);
  return write_bytes(map, std::string_view(text, static_cast<std::size_t>(last - text)));
}

// The number, then blanks up to `width` characters (none when it is wider).
bool write_padded(File* map, std::int64_t number, int width) {
  char text[24];
  char* end = std::to_chars(text, text + sizeof text, number).ptr;
  if (!write_bytes(map, std::string_view(text, static_cast<std::size_t>(end - text)))) return false;
  // The width can be smaller than the number, hence the max with 0 in the compare: a negative
  // count of blanks is expected to write none.
  int blanks = width - digits_of(number);
  return write_repeated(map, blanks, ' ') == std::max(blanks, 0);
}

bool write_dotted_label(File* map, const char* label, int width) {
  int dots = width - static_cast<int>(std::strlen(label));
  return write_text(map, "%s", label) && write_repeated(map, dots, '.') == std::max(dots, 0);
}

// Starts with the line end of the line before it and leaves its own line open, so the caller must
// end the last row.
bool write_block_row(File* map, const TotalsRow& row, const TotalsRecord& totals, int width) {
  std::int32_t count = totals.*row.counter;
  if (!write_text(map, "\n") || !write_dotted_label(map, row.label, width) ||
      !write_text(map, ": %ld", static_cast<long>(count))) {
    return false;
  }
  if (!row.percentage) return true;
  // Pads the count to six characters so that the percentages of the rows line up.
  int blanks = 6 - digits_of(count);
  if (write_repeated(map, blanks, ' ') != std::max(blanks, 0)) return false;
  // A source without lines gets no percentage, which also keeps the division below from dividing
  // by zero.
  if (totals.lines <= 0) return true;
  // Multiplied in 64 bits, since a count above 21474836 times 100 would overflow 32. The division
  // truncates: 25 of 200 lines gives 12%.
  std::int64_t percent = std::int64_t{count} * 100 / totals.lines;
  return write_text(map, "(%lld%%)", static_cast<long long>(percent));
}

// Gives each enabled row the next letter after A and hands back the last one used: three enabled
// rows give D. With none enabled nothing is written and the letter stays A, which the caller takes
// as a table without count columns.
bool write_legend(File* map, char& last_letter) {
  last_letter = 'A';
  if (std::none_of(std::begin(kRows), std::end(kRows), enabled)) return true;
  if (!write_text(map, "%c = %s\n", last_letter, kSourceLabel)) return false;
  for (const TotalsRow& row : kRows) {
    if (!enabled(row)) continue;
    ++last_letter;
    const char* format = row.option == &Settings::cco ? "%c = %s\n\n" : "%c = %s\n";
    if (!write_text(map, format, last_letter, row.label)) return false;
  }
  return true;
}

// The heads must match the widths of write_source_row: 7 for the ordinal and 14 for the name put
// the first count at column 21, and each count takes 8, as "B:" and 6 blanks do here.
bool write_column_heads(File* map, char last_letter) {
  if (write_repeated(map, 7, ' ') != 7 || !write_text(map, "%c:", 'A') ||
      write_repeated(map, 12, ' ') != 12) {
    return false;
  }
  for (char letter = 'B'; letter <= last_letter; ++letter) {
    if (!write_text(map, "%c:", letter) || write_repeated(map, 6, ' ') != 6) return false;
  }
  return write_text(map, "%s:\n", "Glob.lin.") && write_thin_rule(map);
}

bool write_counts(File* map, const TotalsRecord& totals) {
  for (const TotalsRow& row : kRows) {
    if (enabled(row) && !write_padded(map, totals.*row.counter, 8)) return false;
  }
  return true;
}

// `sums` must hold the totals of exactly the sources before this one when it is called, so rows
// have to be written in project order.
bool write_source_row(File* map, std::int32_t i, TotalsRecord& sums) {
  ProjectRecord record;
  if (!read_record(i, record)) return false;
  std::string name = map_name_of(i, record);
  if (!write_reference(map, kOrdinalLetter, i)) return false;
  // With the letter and dash the ordinal fills 7 characters: F-12 is followed by 3 blanks.
  int blanks = 5 - digits_of(i);
  if (write_repeated(map, blanks, ' ') != std::max(blanks, 0)) return false;
  int name_blanks = 14 - static_cast<int>(name.size());
  // An empty name is still one write, as write_text made it.
  if (!(name.empty() ? write_text(map, "%s", "") : write_bytes(map, name)) ||
      write_repeated(map, name_blanks, ' ') != std::max(name_blanks, 0) ||
      !write_counts(map, record.totals) ||
      !write_reference(map, kGlobalLetter, static_cast<std::int64_t>(sums.lines) + 1, "\n")) {
    return false;
  }
  // Added only after the row is written, because the first global line is the sum so far plus one:
  // sources of 100 and 50 lines start at G-1 and G-101, and a third at G-151.
  sums.add(record.totals);
  return true;
}

// 7 blanks, the 6 letters of the label and 8 blanks make 21, which puts the sums under the counts
// of the rows.
bool write_sums_row(File* map, const TotalsRecord& sums) {
  return write_thin_rule(map) && write_repeated(map, 7, ' ') == 7 &&
         write_text(map, "%s", "Totaly") && write_repeated(map, 8, ' ') == 8 &&
         write_counts(map, sums) && write_text(map, "\n");
}

}  // namespace

// The record is read before the opening rule, so a failed read writes nothing.
bool write_totals_block(File* map, std::int32_t i) {
  ProjectRecord record;
  if (!read_record(i, record) || !write_open_rule(map)) return false;
  int width = label_width();
  std::string name = map_name_of(i, record);
  if (!write_dotted_label(map, kSourceLabel, width) || !write_text(map, ": %s", name.c_str()))
    return false;
  for (const TotalsRow& row : kRows) {
    if (enabled(row) && !write_block_row(map, row, record.totals, width)) return false;
  }
  // No closing rule here: the comment mark goes straight after the last row, whose line is still
  // open.
  return write_close_line_if_on(map) && write_section_end(map);
}

bool write_totals_table(File* map) {
  char last_letter;
  if (!write_open_rule(map) || !write_legend(map, last_letter)) return false;
  // Without count columns the heads and the sums are left out, but each source still gets its
  // ordinal, name and first global line.
  if (last_letter != 'A' && !write_column_heads(map, last_letter)) return false;
  TotalsRecord sums;
  for (std::int32_t i = 1; i <= project.count; ++i) {
    if (!write_source_row(map, i, sums)) return false;
  }
  if (last_letter != 'A' && !write_sums_row(map, sums)) return false;
  return write_close_rule(map) && write_section_end(map);
}

// Takes its counts from the project records alone and opens no map-data source, so the records
// must be refreshed before this runs.
bool write_total_information(MapContext& map) {
  if (!project.valid) return false;
  say(2, "%s", "Including total information");
  return project.count == 1 ? write_totals_block(map.map, 1) : write_totals_table(map.map);
}

}  // namespace lx
