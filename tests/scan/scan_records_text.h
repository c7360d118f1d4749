// Short texts for the scanner's records, so that tests compare whole
// records against expectations written by hand.
#pragma once

#include <string>
#include <vector>

#include "format/records.h"

namespace lx::test {

// "depth/paren" then the set flags as letters, in the order c inComment,
// s inString, q inChar, b beganInComment, e isEmpty, k hasCode,
// m isCommentLine, p isPreprocessor. An empty line at depth 0: "0/0 e".
inline std::string line_text(const LineRecord& r) {
  std::string text = std::to_string(r.blockDepth) + "/" + std::to_string(r.parenDepth) + " ";
  const bool flags[] = {r.inComment, r.inString, r.inChar,        r.beganInComment,
                        r.isEmpty,   r.hasCode,  r.isCommentLine, r.isPreprocessor};
  const char letters[] = "csqbekmp";
  for (int i = 0; i < 8; ++i) {
    if (flags[i]) text += letters[i];
  }
  return text;
}

// "name@line"
inline std::string occurrence_text(const OccurrenceRecord& r) {
  return std::string(r.name_view()) + "@" + std::to_string(r.line);
}

// "name h<headerLine> b<bodyLine> n<lineCount> e<emptyLines>
// m<commentLines> k<codeLines> cb<commentBlocks> pp<preprocessorLines>
// calls<callCount>", with " closed" appended when bodyOpen is not 1.
inline std::string function_text(const FunctionRecord& r) {
  std::string text = std::string(r.name_view()) + " h" + std::to_string(r.headerLine) + " b" +
                     std::to_string(r.bodyLine) + " n" + std::to_string(r.lineCount) + " e" +
                     std::to_string(r.emptyLines) + " m" + std::to_string(r.commentLines) + " k" +
                     std::to_string(r.codeLines) + " cb" + std::to_string(r.commentBlocks) + " pp" +
                     std::to_string(r.preprocessorLines) + " calls" + std::to_string(r.callCount);
  if (r.bodyOpen != 1) text += " closed";
  return text;
}

// "lines empty comment code blocks functions pp calls ids", as numbers.
inline std::string totals_text(const TotalsRecord& t) {
  std::string text;
  for (int i = 0; i < TotalsRecord::kFieldCount; ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(t.field(i));
  }
  return text;
}

template <typename Record, typename Describe>
std::vector<std::string> texts_of(const std::vector<Record>& records, Describe describe) {
  std::vector<std::string> texts;
  for (const Record& record : records) texts.push_back(describe(record));
  return texts;
}

}  // namespace lx::test
