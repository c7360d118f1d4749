// The C source scanner: turns one source into the four work files tmp1 to
// tmp4 and hands them, with the totals, to a consumer. Reports under module
// scanf.
//
// The source is read in text mode, line by line; each line may hold 255
// characters, its newline included. The line rules live in scan_line.h.
// The scanner knows nothing of what the consumer makes of its records (the
// object file, in generation control).
#pragma once

#include <string_view>

#include "format/object_format.h"
#include "format/records.h"
#include "options/run_state.h"
#include "scan/scan_line.h"

namespace lx {

class File;

// The work files of a finished scan, open "w+b", each cut to what the scan
// wrote and positioned at its end: tmp1 (calls), tmp2 (line records), tmp3
// (function records), tmp4 (identifiers); and what the scan found of the
// source itself: the hash of the bytes it read (0 when it did not read them
// whole, in order), and the moment it opened it (the system clock).
struct ScannedFiles {
  File* calls = nullptr;
  File* lines = nullptr;
  File* functions = nullptr;
  File* identifiers = nullptr;
  SourceRecord source;
  std::int64_t opened_at = 0;
};

// What the scan of one source is handed to. The scanner calls, in this
// order: `begin` once the source is open, before the work files are;
// `take_call` and `take_identifier` for each record as it is written to
// tmp1 and tmp4; `finish` at the end of a successful scan, the source
// closed and the work files open; and `end` once, after the source is
// closed and before the work files are, whenever `begin` succeeded. Each
// returns false after reporting its own failure.
class ScanConsumer {
 public:
  virtual ~ScanConsumer() = default;
  [[nodiscard]] virtual bool begin() = 0;
  virtual void take_call(const ScannedName& call) = 0;
  virtual void take_identifier(const ScannedName& identifier) = 0;
  [[nodiscard]] virtual bool finish(std::string_view source, const TotalsRecord& totals,
                                    const ScannedFiles& files) = 0;
  // `scanned`: the scan and `finish` succeeded.
  [[nodiscard]] virtual bool end(bool scanned) = 0;
};

// Scans `source` into the work files tmp1 to tmp4 of `work` and hands them
// to `consumer`. All of them are closed when it returns. On failure the
// failure has been reported, except for a failed write to a work file or a
// read error on the source, which have no report of their own.
[[nodiscard]] bool scan_source(std::string_view source, const WorkFileNames& work,
                               ScanConsumer& consumer);

// True when `name` is a keyword of either list of keywords.h, exactly and
// case significant.
bool is_keyword(std::string_view name);
// True when `name` is a keyword of the later list, which is never a
// function name either.
bool is_later_keyword(std::string_view name);

}  // namespace lx
