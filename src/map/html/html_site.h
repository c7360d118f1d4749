// The shared ground of the linked pages: the sources of the run with their
// pages, where each line and each function lives, and the writer of one
// page file.
//
// Folder NAME.html/, every file written by lx:
//   index.html        totals, the register with its filter, the top-level functions
//   totals1.html ...  the rows of the totals of a project of more than 1000 sources
//   r0.js, r1.js ...  the register as data for the filter (chunks of bounded size)
//   sK.html           the listing of source K (1-based, project order); a source
//                     of many lines goes on in sK-2.html, sK-3.html ...
//   cK.html, cK-2.html ...  every call of a function called from more places
//                     than its information block lists (K its first table record)
//   t1.html ...       the call trees, whole trees per page while a page has room
//   identifiers.html  the pages of identifiers with the names they begin and end with
//   i1.html ...       the identifiers with their uses
//   lx.css, lx.js     the stylesheet and the script
//
// Anchors: "L<n>" the local line n of a source, "i<k>" the information block
// of table record k, "q<n>" the entry with sequence line n of the trees,
// "v-<name>" an identifier.
//
// Page writers report their own failures: a page that cannot be created is
// error 22 with its path, a failed write error 3 with its path (module conv).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/records.h"
#include "map/call_tree.h"
#include "project/source_lines.h"

namespace lx {

class File;
struct MapContext;

namespace html {

// A page grows to about this size before the next one of its kind begins.
inline constexpr std::size_t kPageBytes = std::size_t{3} << 19;  // 1.5 MiB
// The lines of a source per page.
inline constexpr std::int64_t kLinesPerPage = 15000;

struct SourcePage {
  std::string path;  // as named in the project
  std::string name;  // file name and extension
  TotalsRecord totals;
  std::int64_t first;  // its first line in the numbering of the map data
};

class Site {
 public:
  Site(MapContext& map, std::string folder);

  MapContext& map;
  std::string folder;  // with a trailing "/"
  std::vector<SourcePage> sources;
  CallTree tree;
  // For each sequence line of the trees the page (1-based) that holds it.
  std::vector<std::int32_t> tree_page;

  // Fills `sources` from the project records.
  [[nodiscard]] bool read_sources();
  // The 0-based source that holds `line` of the map data, or -1.
  std::int32_t source_of(std::int64_t line) const;
  // The page of source `source` (0-based) that holds its local line `local`.
  std::string source_page(std::int32_t source, std::int64_t local) const;
  // "sK.html#Ln" for a line of the map data; `from_source` is the source
  // of the page that links, whose own lines need no page name.
  void append_line_href(std::string& out, std::int64_t line, std::int32_t from_source = -1,
                        std::int64_t from_page = -1) const;
  // The line reference of the map: "L-n" with one source, "G-n" with several.
  void append_reference(std::string& out, std::int64_t line) const;
  // "tK.html#qN" for sequence line N, "" when the trees do not show it.
  void append_tree_href(std::string& out, std::int32_t number) const;
  std::int64_t local_line(std::int64_t line) const;

 private:
  SourceLines source_lines_;
};

// One page file: the head, the body gathered in a buffer that is written
// whenever it passes a bound, the end.
class Page {
 public:
  Page() = default;
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Creates `name` in the folder and writes the head with `title`; the
  // scripts are loaded before the page's own script runs.
  [[nodiscard]] bool open(const Site& site, std::string name, std::string_view title,
                          const std::vector<std::string>& scripts = {});
  std::string& out() { return out_; }
  // The bytes of the page so far.
  std::size_t size() const { return written_ + out_.size(); }
  // Writes what was gathered once it is large.
  [[nodiscard]] bool write_some();
  // Writes the end and closes the file.
  [[nodiscard]] bool close();
  bool is_open() const { return file_ != nullptr; }

 private:
  [[nodiscard]] bool write_out();
  File* file_ = nullptr;
  std::string path_;
  std::string out_;
  std::size_t written_ = 0;
};

// Writes a whole small file (the assets, the register data) into the folder.
[[nodiscard]] bool write_site_file(const Site& site, std::string_view name, std::string_view text);

// The pages, each writer in its own file.
[[nodiscard]] bool write_tree_pages(Site& site);
[[nodiscard]] bool write_identifier_pages(Site& site);
[[nodiscard]] bool write_source_pages(Site& site);
[[nodiscard]] bool write_index_page(Site& site);

}  // namespace html
}  // namespace lx
