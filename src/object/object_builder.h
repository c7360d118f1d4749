// The object-file builder: turns the scanner's four work files of one source
// into its object file. Reports under module contf.
#pragma once

#include <string_view>

#include "scan/records.h"

namespace lx {

class File;

// The files the scanner hands over, all open: tmp1 (calls), tmp2 (line
// records), tmp3 (function records), tmp4 (identifiers), each "w+b", and
// the object file, open for writing. The builder leaves them open.
struct ScanFiles {
  File* calls = nullptr;
  File* lines = nullptr;
  File* functions = nullptr;
  File* identifiers = nullptr;
  File* object = nullptr;
};

[[nodiscard]] bool build_object_file(std::string_view source_path, const TotalsRecord& totals,
                                     const ScanFiles& files);

}  // namespace lx
