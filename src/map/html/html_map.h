// The map as linked pages: a folder NAME.html/ beside the map (NAME.lx) of
// static pages that open from the disk with nothing fetched from elsewhere.
// html_site.h draws the folder.
//
// The pages are made from the same map data as the map, with every section
// of it (calls, identifiers, lines) whatever options the text map reads;
// with several sources the map-data file is built for them. The project's
// object files must be up to date, as for the map.
//
// The pages are written into a new folder beside NAME.html/, which takes
// its place whole when every page is complete (files.h: output folders):
// a folder there that holds anything lx does not write is refused.
//
// Reports its own failures: the folder or a page cannot be created (22 with
// its path), a write fails or the folder cannot be put in place (3 with the
// path), and whatever building the map data and loading the function table
// report.
#pragma once

#include <string>
#include <string_view>

namespace lx {

// pmf, then the source's file name without extension, then ".html".
std::string make_html_folder_name(std::string_view source);
// Writes the pages of the current project. False after reporting.
[[nodiscard]] bool generate_html_map();
// Refuses (22 with the folder) a folder of the pages that holds files lx
// does not write, before anything is written. False after reporting.
[[nodiscard]] bool check_html_folder();
// Whether lx writes a file of this name into the folder (html_site.h
// lists them).
bool is_html_page_name(std::string_view file_name);

}  // namespace lx
