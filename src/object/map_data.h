// The map-data builder: merges the object files of a run with two or more
// sources into the map-data file tmp5, which has the object-file layout
// without the header and global line numbers (local line plus the lines of
// all preceding sources of the project).
//
//   T0 = 0  the field-wise sum of the sources' TotalsRecords
//   T1      every FunctionRecord, headerLine and bodyLine made global,
//           sorted over all 104 bytes
//   T2      call section, when asked for
//   T3      identifier section, when asked for
//   T4      the LineRecords of all sources in project order, when asked for
//
// The text map asks for the sections its options need (map_sections_wanted);
// the linked pages ask for all three.
//
// A section entry stands for a distinct name over all sources; its values
// are listed source after source in project order, each source's in the
// order of its object file.
//
// It works from what the caller hands it of each source: the object file,
// its totals and its trailer, as the refreshed project records hold them.
// Every failure is reported here (modules contf and sortf); the map-data
// file is then left incomplete.
#pragma once

#include <string>
#include <vector>

#include "format/object_format.h"
#include "format/records.h"

namespace lx {

// One source of the project, in project order.
struct MapDataSource {
  std::string object_path;
  TotalsRecord totals;
  Trailer trailer;
};

struct MapDataSections {
  bool calls = true;
  bool identifiers = true;
  bool lines = true;
};
// The sections the map's options need: calls when ilf, or csi, or both LLC
// and ili are on; identifiers when iil is on; lines when ili is on.
MapDataSections map_sections_wanted();

// Writes the map-data file at `path` from two or more sources (error 1,
// internal, with fewer).
[[nodiscard]] bool build_map_data_file(std::vector<MapDataSource> sources, const std::string& path,
                                       const MapDataSections& sections);

}  // namespace lx
