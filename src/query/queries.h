// The queries of lx: --callers, --callees, --uses, --defs and --tree answer
// from the object files of the project, with the exact lines of the
// sources, and write no map.
//
// Answers are printed one a line in the form editors read,
//   path:line: function: text of the line
// sorted by path and line (then function), each once. For --callers the
// function is the calling one, for --callees the called one, for --uses the
// one that holds the use, for --defs the function itself; a line outside
// every function shows "(file level)". --tree prints the tree from its root,
// one entry a line: "path:line: " and the name, indented two blanks a
// level, where path:line is the function's definition (for an external,
// the call); " ..." marks a function expanded above, " (external)" a name
// that no source defines.
#pragma once

#include <cstdint>

namespace lx {

// Answers the query of long_settings over the current project, whose object
// files are up to date. `answers` counts the lines printed. False after
// reporting.
[[nodiscard]] bool run_query(std::int64_t& answers);

}  // namespace lx
