// The map generator frame: names and creates the map file, loads the
// function table and writes the enabled sections in their fixed order.
#pragma once

#include <string>
#include <string_view>

namespace lx {

// pmf, then the source's file name without extension, then ".lx".
std::string make_map_file_name(std::string_view source);
// Writes the map of the current project. False after reporting.
[[nodiscard]] bool generate_map();

}  // namespace lx
