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

#include "project/generation.h"
#include "query/query_files.h"

namespace lx {

// Answers the query of long_settings over the current project, whose object
// files are up to date (or unchanged, as `files` found them). `answers`
// counts the lines printed. `checked` holds the versions of the object
// files this run checked or made, recorded in the name index when one is
// made. False after reporting.
[[nodiscard]] bool run_query(std::int64_t& answers, const CheckedObjects* checked,
                             QueryFiles& files);

// The kept object files of the current project that an earlier run checked,
// from its name index (read_checked_objects). Reports nothing.
void read_earlier_checks(CheckedObjects& checked);

}  // namespace lx
