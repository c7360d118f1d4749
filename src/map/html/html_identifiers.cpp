// The identifiers with their uses, read from the identifier section of the
// map data entry by entry. The uses of one name are grouped by the source
// and the function that holds them (in the order of the section); each use
// links to its line, a line that holds several uses once. The pages are
// cut between entries when they are full, and inside an entry whose uses
// fill more than a page.
#include <string>
#include <vector>

#include "base/errors.h"
#include "map/function_table.h"
#include "map/html/html_site.h"
#include "map/html/html_text.h"
#include "map/map_frame.h"
#include "map/section_data.h"
#include "platform/files.h"

namespace lx::html {

namespace {

constexpr const char kTitle[] = "Identifiers";

// Carries one pass over the section: write reads an entry into name_, write_entry turns its lines
// into groups of links on page_, and pages_ gathers the name range of each page for write_index,
// which can run only when all pages are done.
class IdentifierPages {
 public:
  explicit IdentifierPages(Site& site) : site_(site), table_(site.map.functions) {}

  bool write(File* data, const Trailer& trailer);

 private:
  struct PageRange {
    std::string first, last;
  };
  bool start_page();
  bool end_page();
  void begin_entry(bool continued);
  void end_entry();
  bool write_entry(const std::vector<std::int32_t>& lines);
  void begin_group(std::int32_t source, std::int32_t function);
  bool write_index() const;

  Site& site_;
  const FunctionTable& table_;
  Page page_;
  std::vector<PageRange> pages_;
  std::string name_;
  std::vector<HeldLine> held_;  // the lines of the entry with their holders
};

bool IdentifierPages::write(File* data, const Trailer& trailer) {
  SectionReader reader(data, trailer.identifiers(), trailer.lines());
  std::vector<std::int32_t> lines;
  if (!start_page()) return false;
  bool any = false;
  while (reader.next(name_, lines)) {
    // The size is tested before an entry and not after it, so a full page gets a successor only
    // when another entry is there to fill it. The test of any keeps the first entry on the page
    // already opened.
    if (any && page_.size() > kPageBytes && !(end_page() && start_page())) return false;
    any = true;
    // The first name of a page is set once, while the last one moves on with each entry.
    if (pages_.back().first.empty()) pages_.back().first = name_;
    pages_.back().last = name_;
    if (!write_entry(lines)) return false;
  }
  // The loop ends in the same way at the end of the section and on a failed read; only this test
  // keeps a truncated list from passing as complete.
  if (reader.failed()) return false;
  if (!any) page_.out() += "<p>No identifiers.</p>\n";
  return end_page() && write_index();
}

bool IdentifierPages::start_page() {
  // The entry goes in first, so the size is the 1-based page number: the first page is i1.html.
  // write_index rebuilds the same names from the positions in pages_.
  pages_.push_back({});
  std::string title = std::string(kTitle) + " " + std::to_string(pages_.size());
  if (!page_.open(site_, 'i' + std::to_string(pages_.size()) + ".html", title)) return false;
  page_.out() += "<h1>" + title + "</h1>\n<dl class=\"ids\">\n";
  return true;
}

bool IdentifierPages::end_page() {
  page_.out() += "</dl>\n";
  return page_.close();
}

void IdentifierPages::begin_entry(bool continued) {
  std::string& out = page_.out();
  // Only the first part of an entry carries the id, so a link to the name has one target even when
  // the entry runs over several pages.
  out += continued ? "<dt>" : "<dt id=\"v-";
  if (!continued) {
    append_escaped(out, name_);
    out += "\">";
  }
  append_escaped(out, name_);
  if (continued) out += " (continued)";
  out += "</dt>\n<dd><ul>\n";
}

void IdentifierPages::end_entry() {
  page_.out() += "</li>\n</ul></dd>\n";
}

void IdentifierPages::begin_group(std::int32_t source, std::int32_t function) {
  std::string& out = page_.out();
  out += "<li>";
  // Either number may be negative, for a line outside every function or source; that part of the
  // heading is then left out and the colon still follows.
  if (function >= 0) {
    const FunctionRecord& record = table_.at(function);
    out += "<a href=\"";
    site_.append_line_href(out, record.headerLine);
    out += "\">";
    append_escaped(out, record.name_view());
    out += " ()</a> ";
  }
  if (source >= 0) append_escaped(out, site_.sources[static_cast<std::size_t>(source)].name);
  out += ':';
}

bool IdentifierPages::write_entry(const std::vector<std::int32_t>& lines) {
  begin_entry(false);
  std::int64_t previous_line = -1;
  // -2 means that no group is open yet. It differs from -1, the answer for no function, so the
  // first line always opens a group.
  std::int32_t group_source = -2, group_function = -2;
  held_.clear();
  hold_lines(table_, lines, held_);
  for (const HeldLine& held : held_) {
    std::int32_t line = held.line;
    if (line == previous_line) continue;
    previous_line = line;
    std::int32_t source = site_.source_of(line);
    std::int32_t function = held.function;
    if (source != group_source || function != group_function) {
      if (group_source != -2) {
        page_.out() += "</li>\n";
        // An entry is cut only between groups, where the list item is already closed, and only at
        // twice the usual size. An entry begun on a nearly full page thus has room to finish
        // there.
        if (page_.size() > 2 * kPageBytes) {
          page_.out() += "</ul></dd>\n";
          if (!end_page() || !start_page()) return false;
          // write has already set the range for this entry on the earlier page, so the new page
          // needs its range here; otherwise its row in the index would begin with an empty name.
          pages_.back().first = pages_.back().last = name_;
          begin_entry(true);
        }
      }
      group_source = source;
      group_function = function;
      begin_group(source, function);
    }
    std::string& out = page_.out();
    out += " <a href=\"";
    site_.append_line_href(out, line);
    out += "\">";
    append_number(out, site_.local_line(line));
    out += "</a>";
    if (!page_.write_some()) return false;
  }
  // Without any line no list item was opened, so end_entry, which closes one, must not be used.
  if (group_source == -2) {
    page_.out() += "</ul></dd>\n";
    return true;
  }
  end_entry();
  return true;
}

bool IdentifierPages::write_index() const {
  Page index;
  if (!index.open(site_, "identifiers.html", kTitle)) return false;
  std::string& out = index.out();
  out +=
      "<h1>Identifiers</h1>\n<table>\n<thead><tr><th>Page</th><th>From</th><th>To</th></tr></"
      "thead>\n<tbody>\n";
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    std::string page = 'i' + std::to_string(i + 1) + ".html";
    out += "<tr><td><a href=\"" + page + "\">" + page + "</a></td><td><code>";
    append_escaped(out, pages_[i].first);
    out += "</code></td><td><code>";
    append_escaped(out, pages_[i].last);
    out += "</code></td></tr>\n";
  }
  out += "</tbody>\n</table>\n";
  return index.close();
}

}  // namespace

bool write_identifier_pages(Site& site) {
  ScopedFile data;
  Trailer trailer;
  if (!open_map_data(site.map, Module::kIdlst, data, trailer)) return false;
  return IdentifierPages(site).write(data.get(), trailer);
}

}  // namespace lx::html
