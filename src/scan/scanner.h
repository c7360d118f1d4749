// The C source scanner: turns one source into the four work files tmp1 to
// tmp4 and, at the end of a successful scan, into its object file.
// Reports under module scanf.
//
// The source is read in text mode, line by line; each line may hold 255
// characters, its newline included. The line rules live in scan_line.h;
// the object file is written by `build_object_file` while the work files
// are still open.
#pragma once

#include <string_view>

namespace lx {

// Scans `source` and writes its object file at `object`, using the work
// file names tmp1 to tmp4 of `temp_names`. All six files are closed when it
// returns. The object file is written under a temporary name and replaces
// the one before only when the scan succeeded: on failure the object file
// that stood at `object` is left as it was, and the failure has been
// reported, except for a failed write to a work file or a read error on
// the source, which have no report of their own.
[[nodiscard]] bool scan_source(std::string_view source, std::string_view object);

// True when `name` is a keyword of either list of keywords.h, exactly and
// case significant.
bool is_keyword(std::string_view name);
// True when `name` is a keyword of the later list, which is never a
// function name either.
bool is_later_keyword(std::string_view name);

}  // namespace lx
