// The entries of the map sections, in the order the frame calls them
// (map_frame.h gives the contract they share). Each is defined in its own
// file under src/map/.
#pragma once

#include <cstdint>

namespace lx {

struct MapContext;
class File;

// Header with total information (map_header.cpp): the one-source block or
// the several-source table.
[[nodiscard]] bool write_total_information(MapContext& map);
// The block of labelled counts of project record `record` (1-based); also
// written before each source's listing in a map of several sources.
[[nodiscard]] bool write_totals_block(File* map, std::int32_t record);
// The table of all sources with a row of sums.
[[nodiscard]] bool write_totals_table(File* map);

// Register of functions, "Index of functions" (function_register.cpp).
[[nodiscard]] bool write_function_register(MapContext& map);
// List of function calls, option slf (call_list.cpp).
[[nodiscard]] bool write_call_list(MapContext& map);
// List of identifiers, option sli (identifier_list.cpp).
[[nodiscard]] bool write_identifier_list(MapContext& map);
// List of calling sequences, followed by its index under cir
// (calling_sequences.cpp).
[[nodiscard]] bool write_calling_sequences(MapContext& map);
// Source with line information, with the information about each function
// under lfi (source_listing.cpp).
[[nodiscard]] bool write_line_info_section(MapContext& map);

}  // namespace lx
