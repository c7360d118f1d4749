// The open conditionals of a scan (#if ... #endif), kept so that the
// branches of one conditional do not add up their nesting.
//
// `#if`, `#ifdef` and `#ifndef` push the brace and parenthesis depths.
// `#elif`, `#else`, `#elifdef` and `#elifndef` set them back to those
// pushed; the first of them also remembers the depths at the end of the
// first branch. `#endif` pops and, when the conditional had such a branch,
// sets the depths to those at the end of its first branch. So a file whose
// branches do not balance is read as if its first branches were the ones
// compiled; where every branch balances nothing changes. A directive with
// no conditional open changes nothing.
//
// The caller decides what a directive is (a "#" that is the first
// non-blank character of its line, outside comments and literals) and
// passes the text after its "#".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "format/records.h"

namespace lx {

class ConditionalStack {
 public:
  // Applies the directive to the depths of `line`.
  void directive(std::string_view after_hash, LineRecord& line);

  struct Depths {
    std::uint8_t block = 0;
    std::uint8_t paren = 0;
  };

 private:
  struct Open {
    Depths at_if;
    Depths end_of_first;
    bool branched = false;  // an #elif or #else was met
  };

  std::vector<Open> open_;
};

}  // namespace lx
