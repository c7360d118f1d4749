// The object-file builder: turns the scanner's four work files of one source
// into its object file. Reports under module contf.
#pragma once

#include <string_view>

#include "format/records.h"
#include "options/run_state.h"
#include "scan/scanner.h"

namespace lx {

class File;
class OccurrenceStore;

// The files of one scan (scan/scanner.h: tmp1 calls, tmp2 line records,
// tmp3 function records, tmp4 identifiers, each "w+b") and the object file,
// open for writing. The builder leaves them open. `held_calls` and
// `held_identifiers`, when not null, hold the records of tmp1 and tmp4 in
// memory; the builder then reads them there instead of reading the files
// back.
struct ScanFiles : ScannedFiles {
  File* object = nullptr;
  const OccurrenceStore* held_calls = nullptr;
  const OccurrenceStore* held_identifiers = nullptr;
};

// Writes the object file of `source_path` (format/object_format.h) from the
// work files, using tmp6 of `work` for the name lists (and the names of
// `work` for the files the table does not name). True on success,
// after the object file's data was handed to the system. On failure the
// error has been reported (module contf, or sortf / difid for the sorter and
// the distinct list) -- except after a spill-file failure of the distinct
// list, which has no report of its own -- and the object file is incomplete:
// the caller deletes it. The work files are left as they are.
[[nodiscard]] bool build_object_file(std::string_view source_path, const TotalsRecord& totals,
                                     const ScanFiles& files, const WorkFileNames& work);

}  // namespace lx
