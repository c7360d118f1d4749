// Making one object file: the scan of its source (scan/scanner.h) handed to
// the object-file builder (object/object_builder.h).
#pragma once

#include <string_view>

#include "options/run_state.h"

namespace lx {

// Scans `source` with the work files of `work` and writes its object file
// at `object`. The object file is written under a temporary name and
// replaces the one before only when the scan and the build succeeded: on
// failure the object file that stood at `object` is left as it was, and
// the failure has been reported, except for a failed write to a work file
// or a read error on the source, which have no report of their own. All
// the files it opened are closed when it returns.
[[nodiscard]] bool make_object_file(std::string_view source, std::string_view object,
                                    const WorkFileNames& work);

}  // namespace lx
