// The call trees as branches that open and close. An entry with callees
// below it is a <details> whose <summary> is the entry; the top-level
// function's branch stands open, the others closed. A page holds whole
// trees while it has room; a tree too large for one page goes on on the
// next, below its open branches repeated as "continued".
#include <string>
#include <vector>

#include "map/function_table.h"
#include "map/html/html_site.h"
#include "map/html/html_text.h"
#include "map/map_frame.h"
#include "map/map_layout.h"
#include "options/settings.h"

namespace lx::html {

namespace {

constexpr const char kTitle[] = "Call trees";
// Branches nest this deep at most: a browser's parser stops nesting
// elements a few hundred levels down. Deeper entries stand in the list of
// the deepest branch, indented by their depth, and open and close with it.
constexpr std::int64_t kDeepestBranch = 120;

class TreePages {
 public:
  explicit TreePages(Site& site) : site_(site), table_(site.map.functions) {}

  bool write();

 private:
  bool start_page();
  bool end_page(bool more);
  bool visit(const CallTree::Entry& entry);
  // Writes the entry waiting for its successor, now that the successor's
  // depth tells whether it has callees.
  void flush_waiting(std::int64_t next_depth);
  void close_branches(std::int64_t depth);
  void append_entry(const CallTree::Entry& entry);
  bool break_page();

  Site& site_;
  const FunctionTable& table_;
  Page page_;
  std::int32_t page_number_ = 0;
  bool waiting_ = false;
  CallTree::Entry entry_{};
  std::string summary_;  // of the waiting entry
  struct Open {
    std::int32_t number;
    std::string summary;
  };
  std::vector<Open> open_;  // the branches open around the next entry
};

bool TreePages::write() {
  CallTree& tree = site_.tree;
  if (tree.top_level().empty() && table_.is_defined_function(settings.cdt))
    tree.use_top_level(settings.cdt);
  tree.strip_references();
  if (!start_page()) return false;
  if (tree.top_level().empty())
    page_.out() += "<p>No function is called from nowhere: there is no tree.</p>\n";
  for (std::string_view root : tree.top_level()) {
    if (page_.size() > kPageBytes && !(end_page(true) && start_page())) return false;
    page_.out() += "<ul class=\"tree\">\n";
    if (!tree.walk(root, [this](const CallTree::Entry& entry) { return visit(entry); }))
      return false;
    flush_waiting(0);
    close_branches(0);
    page_.out() += "</ul>\n";
  }
  return end_page(false);
}

bool TreePages::start_page() {
  std::string name = "t";
  append_number(name, ++page_number_);
  name += ".html";
  std::string title = kTitle;
  if (page_number_ > 1) title += ' ' + std::to_string(page_number_);
  if (!page_.open(site_, name, title)) return false;
  page_.out() += "<h1>";
  page_.out() += title;
  page_.out() += "</h1>\n";
  return true;
}

bool TreePages::end_page(bool more) {
  if (page_number_ > 1 || more) {
    page_.out() += "<p class=\"hint\">";
    if (page_number_ > 1) {
      page_.out() += "<a href=\"t" + std::to_string(page_number_ - 1) +
                     ".html\" rel=\"prev\">previous page</a> ";
    }
    if (more)
      page_.out() +=
          "<a href=\"t" + std::to_string(page_number_ + 1) + ".html\" rel=\"next\">next page</a>";
    page_.out() += "</p>\n";
  }
  return page_.close();
}

bool TreePages::visit(const CallTree::Entry& entry) {
  if (waiting_) flush_waiting(entry.depth);
  if (page_.size() > 2 * kPageBytes && !break_page()) return false;
  site_.tree_page.push_back(page_number_);
  entry_ = entry;
  waiting_ = true;
  append_entry(entry);
  return page_.write_some();
}

void TreePages::append_entry(const CallTree::Entry& entry) {
  summary_.clear();
  summary_ += "<span class=\"q\">";
  summary_ += line_reference(kLocalLetter, entry.number);
  summary_ += "</span> ";
  if (entry.function >= 0) {
    summary_ += "<a href=\"";
    site_.append_line_href(summary_, table_.at(entry.function).headerLine);
    summary_ += "\">";
    append_escaped(summary_, entry.name);
    summary_ += "</a> ()";
  } else {
    append_escaped(summary_, entry.name);
    summary_ += " ()";
  }
  if (entry.expanded != 0) {
    summary_ += " ... <a href=\"";
    site_.append_tree_href(summary_, entry.expanded);
    summary_ += "\">[" + line_reference(kLocalLetter, entry.expanded) + "]</a>";
  } else if (entry.function < 0) {
    summary_ += " <span class=\"x\">External</span>";
  }
}

void TreePages::flush_waiting(std::int64_t next_depth) {
  if (!waiting_) return;
  waiting_ = false;
  std::string& out = page_.out();
  out += "<li id=\"q" + std::to_string(entry_.number) + "\"";
  if (entry_.depth > kDeepestBranch) {
    out += " style=\"margin-left: calc(1.6em * " + std::to_string(entry_.depth - kDeepestBranch) +
           ")\"";
  }
  out += '>';
  if (next_depth > entry_.depth && entry_.depth < kDeepestBranch) {
    out += entry_.depth == 0 ? "<details open><summary>" : "<details><summary>";
    out += summary_;
    out += "</summary>\n<ul>\n";
    open_.push_back({entry_.number, summary_});
    return;
  }
  out += "<span>";
  out += summary_;
  out += "</span></li>\n";
  close_branches(next_depth);
}

// Closes the branches down to those that hold an entry at `depth`.
void TreePages::close_branches(std::int64_t depth) {
  while (static_cast<std::int64_t>(open_.size()) > depth) {
    page_.out() += "</ul>\n</details></li>\n";
    open_.pop_back();
  }
}

// Ends the page inside a tree and opens the same branches on the next.
bool TreePages::break_page() {
  std::string reopened;
  for (const Open& open : open_) {
    reopened += "<li><details open><summary>" + open.summary + " <a href=\"";
    site_.append_tree_href(reopened, open.number);
    reopened += "\">(continued)</a></summary>\n<ul>\n";
  }
  std::vector<Open> kept = open_;
  close_branches(0);
  page_.out() += "</ul>\n";
  if (!end_page(true) || !start_page()) return false;
  page_.out() += "<ul class=\"tree\">\n" + reopened;
  open_ = std::move(kept);
  return true;
}

}  // namespace

bool write_tree_pages(Site& site) {
  return TreePages(site).write();
}

}  // namespace lx::html
