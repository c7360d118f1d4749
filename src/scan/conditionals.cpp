/*
 * Classifies a directive by its first word and moves the nesting depths between the line record
 * and a stack of open conditionals, the innermost on top.
 */
#include "scan/conditionals.h"

#include <array>

#include "scan/char_class.h"

namespace lx {

namespace {

enum class Kind { kOther, kOpen, kBranch, kClose };

struct DirectiveWord {
  std::string_view word;
  Kind kind;
};

constexpr std::array<DirectiveWord, 8> kDirectiveWords = {{
    {"if", Kind::kOpen},
    {"ifdef", Kind::kOpen},
    {"ifndef", Kind::kOpen},
    {"elif", Kind::kBranch},
    {"else", Kind::kBranch},
    {"elifdef", Kind::kBranch},
    {"elifndef", Kind::kBranch},
    {"endif", Kind::kClose},
}};

// The word after the "#" and optional blanks.
Kind kind_of(std::string_view after_hash) {
  std::size_t at = 0;
  while (at < after_hash.size() && is_blank(after_hash[at])) ++at;
  std::size_t end = at;
  while (end < after_hash.size() && is_identifier_char(after_hash[end])) ++end;
  // Whole words are compared, so "if(" gives "if" but "iffy" matches nothing, nor does an empty
  // word.
  std::string_view word = after_hash.substr(at, end - at);
  for (const DirectiveWord& entry : kDirectiveWords) {
    if (entry.word == word) return entry.kind;
  }
  return Kind::kOther;
}

void set_depths(LineRecord& line, ConditionalStack::Depths depths) {
  line.blockDepth = depths.block;
  line.parenDepth = depths.paren;
}

}  // namespace

void ConditionalStack::directive(std::string_view after_hash, LineRecord& line) {
  Kind kind = kind_of(after_hash);
  if (kind == Kind::kOpen) {
    open_.push_back(Open{{line.blockDepth, line.parenDepth}, {}, false});
    return;
  }
  if (open_.empty() || kind == Kind::kOther) return;
  Open& open = open_.back();
  if (kind == Kind::kBranch) {
    // Only the first branch directive records the depths. With block depth 1 at #if and one "{" in
    // each of two branches, 2 is kept here, #else returns to 1, and #endif sets 2, not 3.
    if (!open.branched) open.end_of_first = {line.blockDepth, line.parenDepth};
    open.branched = true;
    set_depths(line, open.at_if);
    return;
  }
  // Without a second branch the depths stay as the text left them, as end_of_first was never
  // filled.
  if (open.branched) set_depths(line, open.end_of_first);
  open_.pop_back();
}

}  // namespace lx
