/*
 * Builds a folder of linked HTML pages for the project, named after its first source. Map data and
 * the function table are prepared first, then the folder is opened, filled through one site object
 * that the page writers share, and committed. A failure while the pages are being written discards
 * the folder instead of committing it. The same name test is passed to the check, the opening and
 * the commit of the folder, so it must accept each name the writers produce.
 */
#include "map/html/html_map.h"

#include "base/console.h"
#include "base/errors.h"
#include "map/html/html_assets.h"
#include "map/html/html_site.h"
#include "map/map_frame.h"
#include "map/outputs.h"
#include "object/map_data.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/system.h"
#include "project/generation.h"
#include "project/project_file.h"

namespace lx {

namespace {

constexpr const char kGeneratingPages[] = "Generating linked pages";

// The map data with every section, the refreshed records, the table.
bool prepare_data(MapContext& map, const ProjectRecord& first) {
  // Set before the table is loaded, because load_function_table picks its error for a source that
  // cannot be opened by this flag. One source is read from its own object file, two or more from
  // the project data built in work file 5.
  map.several = project.count >= 2;
  if (map.several) {
    if (!build_project_map_data(MapDataSections{})) return false;
    map.data_path = temp_names.work(5);
  } else {
    if (!refresh_project_records()) return false;
    map.data_path = std::string(first.object_path());
  }
  return load_function_table(map);
}

bool write_pages(html::Site& site) {
  if (!site.read_sources()) return false;
  ScopedFile data;
  Trailer trailer;
  if (!open_map_data(site.map, Module::kFlow, data, trailer) ||
      !site.tree.load(data.get(), trailer)) {
    return false;
  }
  // The call tree has been loaded by now, so the handle on the map data is given up before the
  // first page is written.
  data = ScopedFile();
  for (const html::Asset& asset : html::assets()) {
    if (!html::write_site_file(site, asset.name, asset.text)) return false;
  }
  say(2, "%s", "Writing the call trees");
  if (!html::write_tree_pages(site)) return false;
  say(2, "%s", "Writing the identifiers");
  if (!html::write_identifier_pages(site)) return false;
  say(2, "%s", "Writing the sources");
  if (!html::write_source_pages(site)) return false;
  say(2, "%s", "Writing the index");
  return html::write_index_page(site);
}

}  // namespace

std::string make_html_folder_name(std::string_view source) {
  return output_file_name(source,
                          kOutputFormats[static_cast<std::size_t>(OutputFormat::kHtml)].extension);
}

bool generate_html_map() {
  ProjectRecord first;
  if (!read_record(1, first)) return false;
  std::string folder = make_html_folder_name(first.source_path());
  say(3, "%s:\n%s\n", kGeneratingPages, folder.c_str());
  MapContext map;
  map.map_path = folder;
  if (!prepare_data(map, first)) return false;
  if (!open_output_folder(folder, is_html_page_name)) {
    report_error(kErrCreateMap, folder, Module::kConv);
    return false;
  }
  bool ok = false;
  {
    // The site is built on the map, so its scope ends before the function table is cleared below.
    html::Site site(map, folder + "/");
    ok = write_pages(site);
  }
  // The writers report no failed read of their own: any failure that was
  // not reported is one of reading the map-data source.
  if (!ok) report_error(kErrReadFile, map.data_path, Module::kConv);
  map.functions.clear();
  if (!ok) {
    discard_output_folder(folder);
    return false;
  }
  if (!commit_output_folder(folder, is_html_page_name)) {
    report_error(kErrWriteFile, folder, Module::kConv);
    return false;
  }
  erase_line();
  return true;
}

bool check_html_folder() {
  ProjectRecord first;
  if (!read_record(1, first)) return false;
  std::string folder = make_html_folder_name(first.source_path());
  if (check_output_folder(folder, is_html_page_name)) return true;
  report_error(kErrCreateMap, folder, Module::kConv);
  return false;
}

namespace {

bool is_number(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// NUMBER, or NUMBER-NUMBER where a page goes on (`parts`).
bool is_page_number(std::string_view text, bool parts) {
  // With parts, "12-3" splits into "12" and "3". Only the first dash splits, so "1-2-3" leaves
  // "2-3", which is no number. Without parts, a dash fails the digit test.
  std::size_t dash = parts ? text.find('-') : std::string_view::npos;
  if (dash == std::string_view::npos) return is_number(text);
  return is_number(text.substr(0, dash)) && is_number(text.substr(dash + 1));
}

struct PageKind {
  std::string_view prefix;
  std::string_view extension;
  bool parts;
};

// The numbered files of the folder, as html_site.h lists them.
constexpr PageKind kNumberedPages[] = {
    {"s", ".html", true},  {"c", ".html", true},       {"t", ".html", false},
    {"i", ".html", false}, {"totals", ".html", false}, {"r", ".js", false},
};

}  // namespace

bool is_html_page_name(std::string_view name) {
  if (name == "index.html" || name == "identifiers.html") return true;
  for (const html::Asset& asset : html::assets()) {
    if (name == asset.name) return true;
  }
  for (const PageKind& kind : kNumberedPages) {
    // The strict comparison leaves at least one character for the number and keeps the length
    // passed to substr from wrapping below zero. For "s12-3.html", 10 characters less 1 and 5
    // leave the four of "12-3".
    if (name.size() > kind.prefix.size() + kind.extension.size() && name.starts_with(kind.prefix) &&
        name.ends_with(kind.extension)) {
      std::string_view number =
          name.substr(kind.prefix.size(), name.size() - kind.prefix.size() - kind.extension.size());
      // A failed number goes on to the next kind: "totals4.html" also starts with "t", where
      // "otals4" is refused, and then matches "totals" with "4".
      if (is_page_number(number, kind.parts)) return true;
    }
  }
  return false;
}

}  // namespace lx
