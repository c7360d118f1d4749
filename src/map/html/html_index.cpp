// The first page: the totals of every source with a link to its page, the
// register of functions with its filter, the top-level functions with their
// trees. The register comes as data in scripts of bounded size (r0.js the
// source names, r1.js ... the functions in table order), which the page's
// script renders and filters as one types; "/" or the access key F reaches
// the filter.
#include <algorithm>
#include <string>
#include <vector>

#include "map/function_table.h"
#include "map/html/html_site.h"
#include "map/html/html_text.h"
#include "map/map_frame.h"
#include "map/map_layout.h"

namespace lx::html {

namespace {

// Beyond this many top-level functions the index names the tree pages only.
constexpr std::size_t kListedRoots = 2000;
// Beyond this many sources their rows stand on pages of this many.
constexpr std::size_t kListedSources = 1000;
// Used only once there are more than kListedSources sources: 1001 sources give one page of rows,
// 9000 give three, the last with 1000 rows.
constexpr std::size_t kSourcesPerPage = 4000;

struct TotalsColumn {
  const char* head;
  std::int32_t TotalsRecord::*counter;
};

// Heads, rows and sums all run through this list, so a column added or moved here stays aligned in
// all three. The member pointers pick the counter from whichever record is at hand.
constexpr TotalsColumn kTotalsColumns[] = {
    {"Lines", &TotalsRecord::lines},
    {"Empty", &TotalsRecord::emptyLines},
    {"Comment lines", &TotalsRecord::commentLines},
    {"Lines with code", &TotalsRecord::codeLines},
    {"Functions", &TotalsRecord::functions},
    {"Blocks of comment", &TotalsRecord::commentBlocks},
};

// The steps share two results: scripts_, filled by write_register_data and needed when the page is
// opened, and expanded_, filled by find_expansions and read by the register and the list of
// top-level functions.
class IndexPage {
 public:
  explicit IndexPage(Site& site) : site_(site), table_(site.map.functions) {}

  bool write();

 private:
  bool write_register_data();
  void append_totals(std::string& out, std::size_t first, std::size_t last, bool sums) const;
  [[nodiscard]] bool append_totals_pages(std::string& out) const;
  void append_register(std::string& out) const;
  void append_roots(std::string& out) const;
  // The sequence line at which each record's function is expanded, or 0.
  void find_expansions();

  Site& site_;
  const FunctionTable& table_;
  std::vector<std::string> scripts_;
  std::vector<std::int32_t> expanded_;
};

// Works in two passes because several records may share a name while the tree expands a function
// under one of them. If records 3 and 7 are both named "init" and an expansion gives function 3
// the number 40, the first pass sets by_first[3] to 40; the second finds index 3 for both names
// and sets expanded_[3] and expanded_[7] to 40.
void IndexPage::find_expansions() {
  std::vector<std::int32_t> by_first(static_cast<std::size_t>(table_.function_count()), 0);
  for (const CallTree::Expansion& expansion : site_.tree.expansions()) {
    by_first[static_cast<std::size_t>(expansion.function)] = expansion.number;
  }
  expanded_.resize(by_first.size());
  for (std::size_t i = 0; i < by_first.size(); ++i) {
    std::int32_t first = table_.index_of_name(table_.at(static_cast<std::int32_t>(i)).name_view());
    // A function without an expansion keeps the 0 that by_first started with.
    expanded_[i] = first < 0 ? 0 : by_first[static_cast<std::size_t>(first)];
  }
}

bool IndexPage::write_register_data() {
  std::string names = "lxSourceNames([";
  for (std::size_t i = 0; i < site_.sources.size(); ++i) {
    names += i > 0 ? ",\"" : "\"";
    append_script_string(names, site_.sources[i].name);
    names += '"';
  }
  names += "]);\n";
  // r0.js takes position 0 of the list, so that the size of the list is the number of the next
  // register script, beginning with r1.js.
  scripts_.push_back("r0.js");
  if (!write_site_file(site_, "r0.js", names)) return false;
  std::string chunk, text;
  auto write_chunk = [&]() {
    std::string name = 'r' + std::to_string(scripts_.size()) + ".js";
    scripts_.push_back(name);
    std::string script = "lxRegister(\"";
    // The chunk is collected as plain text and escaped as a whole only here, so its tabs and line
    // ends come back as separators when the browser reads the string.
    append_script_string(script, chunk);
    script += "\");\n";
    chunk.clear();
    return write_site_file(site_, name, script);
  };
  for (std::int32_t i = 0; i < table_.function_count(); ++i) {
    const FunctionRecord& record = table_.at(i);
    std::int32_t source = site_.source_of(record.headerLine);
    chunk.append(record.name_view()).append("\t");
    // The page's script uses this field as a position in the list of source names, so a line
    // without a source falls back to 0 instead of giving a negative position.
    append_number(chunk, source < 0 ? 0 : source);
    chunk += '\t';
    append_number(chunk, site_.local_line(record.headerLine));
    chunk += '\t';
    site_.append_line_href(chunk, record.headerLine);
    chunk += '\t';
    // The last field decides about the tree link: the page's script makes one only when the field
    // is not empty. The tab before it is written in either case, so every line has five fields.
    site_.append_tree_href(chunk, expanded_[static_cast<std::size_t>(i)]);
    chunk += '\n';
    // The test comes after a whole line, so a function is never split between two scripts; a chunk
    // may pass the limit by part of its last line.
    if (chunk.size() > kPageBytes && !write_chunk()) return false;
  }
  // Writes the remainder that never reached the limit. With no functions at all, r0.js is the only
  // script.
  return chunk.empty() || write_chunk();
}

// The table of the sources first to last (0-based, last not included),
// with the row of sums over all sources when `sums` is true.
void IndexPage::append_totals(std::string& out, std::size_t first, std::size_t last,
                              bool sums) const {
  out += "<table>\n<thead><tr><th>No.</th><th>Source</th>";
  for (const TotalsColumn& column : kTotalsColumns)
    out += std::string("<th class=\"n\">") + column.head + "</th>";
  if (site_.map.several) out += "<th>First line</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (std::size_t i = first; i < last; ++i) {
    const SourcePage& source = site_.sources[i];
    // The printed number counts from 1 over all sources, while source_page takes the 0-based
    // index. On the second page of rows first is 4000, so its numbering begins at F-4001.
    out += "<tr><td>F-" + std::to_string(i + 1) + "</td><td><a href=\"" +
           site_.source_page(static_cast<std::int32_t>(i), 1) + "\">";
    append_escaped(out, source.name);
    out += "</a></td>";
    for (const TotalsColumn& column : kTotalsColumns) {
      out += "<td class=\"n\">" + std::to_string(source.totals.*column.counter) + "</td>";
    }
    if (site_.map.several) {
      out += "<td>";
      site_.append_reference(out, source.first);
      out += "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody>\n";
  // With a single source the sums would only repeat its row. The sums run over all sources and not
  // over first to last, which lets append_totals_pages ask for them with an empty range.
  if (sums && site_.sources.size() > 1) {
    TotalsRecord sum;
    for (const SourcePage& source : site_.sources) sum.add(source.totals);
    out += "<tfoot><tr><td></td><td>Totaly</td>";
    for (const TotalsColumn& column : kTotalsColumns) {
      out += "<td class=\"n\">" + std::to_string(sum.*column.counter) + "</td>";
    }
    out += "<td></td></tr></tfoot>\n";
  }
  out += "</table>\n";
}

// The totals of a project of many sources: the sums here, the rows on
// pages of their own.
bool IndexPage::append_totals_pages(std::string& out) const {
  std::size_t count = site_.sources.size();
  append_totals(out, 0, 0, true);
  out += "<p>The sources:";
  // For 9000 sources the steps are 1 to 4000 on totals1.html, 4001 to 8000 on totals2.html and
  // 8001 to 9000 on totals3.html. The min keeps the last page within the list.
  for (std::size_t first = 0, page = 1; first < count; first += kSourcesPerPage, ++page) {
    std::size_t last = std::min(count, first + kSourcesPerPage);
    std::string name = "totals" + std::to_string(page) + ".html";
    std::string title = "Sources " + std::to_string(first + 1) + " to " + std::to_string(last);
    out += " <a href=\"" + name + "\">" + std::to_string(first + 1) + " to " +
           std::to_string(last) + "</a>";
    Page rows;
    if (!rows.open(site_, name, title)) return false;
    rows.out() += "<h1>" + title + "</h1>\n";
    append_totals(rows.out(), first, last, false);
    if (!rows.close()) return false;
  }
  out += ".</p>\n";
  return true;
}

// The table body is left empty for the page's script to fill. The ids must stay the ones it looks
// up: without the filter field or the body it builds no register.
void IndexPage::append_register(std::string& out) const {
  out +=
      "<h2 id=\"register\">Register of functions</h2>\n<div class=\"filter\"><label "
      "for=\"filter\">Filter "
      "</label><input id=\"filter\" type=\"search\" accesskey=\"f\" autocomplete=\"off\" "
      "spellcheck=\"false\" "
      "placeholder=\"part of a name (press /)\"> <span id=\"register-count\" class=\"count\" "
      "aria-live=\"polite\"></span></div>\n<noscript><p>The register is shown by the page's "
      "script; the "
      "source pages and the trees work without it.</p></noscript>\n<table>\n<thead><tr><th>No.</th>"
      "<th>Function</th><th>Source</th><th>Line</th><th>Tree</th></tr></thead>\n"
      "<tbody id=\"register-rows\"></tbody>\n</table>\n";
}

void IndexPage::append_roots(std::string& out) const {
  const std::vector<std::string_view>& roots = site_.tree.top_level();
  out += "<h2 id=\"top-level\">Top-level functions</h2>\n";
  if (roots.empty()) {
    out += "<p>None: every function is called by some function.</p>\n";
    return;
  }
  // Exactly kListedRoots functions are still listed; one more replaces the whole list by a
  // sentence with a link.
  if (roots.size() > kListedRoots) {
    out += "<p>" + std::to_string(roots.size()) +
           " functions are called by no function; their trees begin on "
           "<a href=\"t1.html\">the first page of the call trees</a>.</p>\n";
    return;
  }
  out += "<ul>\n";
  for (std::string_view root : roots) {
    // Each root must be a name of the table, since the index is used unchecked below. Where
    // records share the name, the entry points at the first of them.
    std::int32_t function = table_.index_of_name(root);
    out += "<li><a href=\"";
    site_.append_tree_href(out, expanded_[static_cast<std::size_t>(function)]);
    out += "\">";
    append_escaped(out, root);
    out += " ()</a>, defined at <a href=\"";
    site_.append_line_href(out, table_.at(function).headerLine);
    out += "\">";
    std::int32_t source = site_.source_of(table_.at(function).headerLine);
    if (source >= 0) append_escaped(out, site_.sources[static_cast<std::size_t>(source)].name);
    out += ' ';
    site_.append_reference(out, table_.at(function).headerLine);
    out += "</a></li>\n";
  }
  out += "</ul>\n";
}

bool IndexPage::write() {
  // Must come before the register data and the list of top-level functions, which both read
  // expanded_.
  find_expansions();
  if (!write_register_data()) return false;
  std::string title =
      "Map of " + (site_.sources.empty() ? std::string() : site_.sources.front().name);
  Page page;
  // Opened only after the register data is written, because scripts_ must already name every
  // register script that the page is to load.
  if (!page.open(site_, "index.html", title, scripts_)) return false;
  std::string& out = page.out();
  out += "<h1>";
  append_escaped(out, title);
  out += "</h1>\n<p>Sources " + std::to_string(site_.sources.size()) + ", functions " +
         std::to_string(table_.function_count()) +
         ". <a href=\"t1.html\">Call trees</a>, "
         "<a href=\"identifiers.html\">identifiers</a>.</p>\n";
  out += "<h2 id=\"totals\">Totals</h2>\n";
  // Up to the limit the rows stand on this page; above it only the sums do, and a failure on one
  // of the row pages ends the index as well.
  if (site_.sources.size() <= kListedSources) {
    append_totals(out, 0, site_.sources.size(), true);
  } else if (!append_totals_pages(out)) {
    return false;
  }
  append_register(out);
  append_roots(out);
  return page.close();
}

}  // namespace

bool write_index_page(Site& site) {
  return IndexPage(site).write();
}

}  // namespace lx::html
