// The map data of the project as JSON (NAME.json beside the map), for
// programs and editors: the sources with their totals, the functions, every
// call and every identifier occurrence, with the exact lines of each source,
// and the top-level functions. docs/lx-map-data-1.schema.json describes
// every field; "version" changes whenever a field changes its meaning.
//
// A path is bytes and need not be UTF-8, which every JSON string is: such a
// source's "path" shows it with U+FFFD for each byte that is no UTF-8, and
// "path_bytes" holds the path itself in base64. Every other file is as
// before that field was added, so version 1 still holds: no field changed
// its meaning, and version 1 could not name such a file at all. Names are
// C names, plain ASCII, always exact.
//
// The file is written as it is made, source after source, one record a
// line, so that its size never has to fit in memory.
//
// Reports error 22 with the path when the file cannot be created and error
// 3 with the path when a write fails (module conv).
#pragma once

#include <string>
#include <string_view>

namespace lx {

inline constexpr int kJsonDataVersion = 1;

// `text` as a JSON string, quotes included; bytes that are no UTF-8 become
// U+FFFD.
std::string json_string(std::string_view text);
class Program;

// Writes NAME.json. False after reporting.
[[nodiscard]] bool write_json_data(const Program& program);

}  // namespace lx
