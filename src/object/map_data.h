// The map-data builder: merges the object files of a run with two or more
// sources into the map-data file tmp5, which has the object-file layout
// without the header and global line numbers (local line plus the lines of
// all preceding sources of the project).
//
//   T0 = 0  the field-wise sum of the sources' TotalsRecords
//   T1      every FunctionRecord, headerLine and bodyLine made global,
//           sorted over all 104 bytes
//   T2      call section, when ilf, or csi, or both LLC and ili are on
//   T3      identifier section, when iil is on
//   T4      the LineRecords of all sources in project order, when ili is on
//
// A section entry stands for a distinct name over all sources; its values
// are listed source after source in project order, each source's in the
// order of its object file.
//
// It works from the project records, which it refreshes first. Every
// failure is reported here (modules contf and sortf); tmp5 is then left
// incomplete.
#pragma once

namespace lx {

[[nodiscard]] bool build_map_data_file();

}  // namespace lx
