// The pages of the sources: the annotated listing as the map has it (the
// line reference, the local line with several sources under lll, the block
// depth or "Comment", the bar), one element with the anchor "L<n>" per line.
// Before the line that opens a function's body stands its information
// block: its counts and its callers, each linked to the lines of its calls.
// In the code every call links to the definition of the function it calls
// (several definitions: a link to the first on the name, then a numbered
// link to each other one; none: marked external), and the
// name of each function where it is defined links to its block.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/errors.h"
#include "map/function_table.h"
#include "map/html/html_site.h"
#include "map/html/html_text.h"
#include "map/line_annotation.h"
#include "map/listing_readers.h"
#include "map/map_frame.h"
#include "map/map_layout.h"
#include "map/section_data.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/workers.h"
#include "project/project_file.h"

namespace lx::html {

namespace {

// The calls of a function its block lists; a callers page lists this many.
constexpr std::size_t kCallsInBlock = 100;
constexpr std::size_t kCallsPerPage = 20000;
// Below this many lines in all, worker processes cost more than they save.
constexpr std::int64_t kWorthWorkers = 30000;

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '$';
}

using annotation::append_kind_column;
using annotation::append_line_column;

struct Count {
  const char* label;
  std::int64_t value;
};

// "label value" for each count, separated by commas.
void append_counts(std::string& out, std::initializer_list<Count> counts) {
  const char* separator = "";
  for (const Count& count : counts) {
    out.append(separator).append(count.label).append(" ");
    append_number(out, count.value);
    separator = ", ";
  }
}

struct CallAt {
  std::int32_t line;
  std::int32_t entry;  // in the call section
};

class SourcePages {
 public:
  SourcePages(Site& site, File* data, const Trailer& trailer)
      : site_(site),
        table_(site.map.functions),
        calls_(site.tree.calls()),
        data_(data),
        trailer_(trailer) {}

  bool write();

 private:
  void index_lines();
  std::size_t written_by_workers();
  bool write_source(std::int32_t source);
  bool open_part(std::int32_t source, std::int64_t local);
  bool close_part(std::int32_t source, std::int64_t local, bool more);
  void append_totals(const SourcePage& source);
  void append_info(std::int32_t function);
  void append_callers(std::string& out, std::int32_t function);
  std::vector<HeldLine> call_lines_of(std::string_view name) const;
  void append_caller_items(std::string& out, std::span<const HeldLine> lines) const;
  static std::string callers_page(std::int32_t function, std::size_t part);
  bool write_callers_pages();
  void append_annotation(const LineRecord& record, int shown_depth, std::int64_t global,
                         std::int64_t local);
  void append_code(std::string_view text, bool in_comment, std::int64_t global);
  void append_name(std::string_view name, bool called, std::int64_t global);
  void append_definitions(std::string_view name);
  void append_href(std::string& out, std::int64_t line) const {
    site_.append_line_href(out, line, source_, part_);
  }

  Site& site_;
  const FunctionTable& table_;
  const CallSection& calls_;
  File* data_;
  Trailer trailer_;
  Page page_;
  std::int32_t source_ = -1;
  std::int64_t part_ = -1;  // 0-based page of the source being written
  std::vector<CallAt> calls_by_line_;
  std::size_t next_call_ = 0;
  std::vector<std::int32_t> by_header_;  // table indexes by headerLine
  std::size_t next_header_ = 0;
  std::vector<std::int32_t> line_calls_, line_headers_;  // of the line being written
  std::vector<bool> header_linked_;
  std::int64_t column_ = 0;
  std::string text_;
};

void SourcePages::index_lines() {
  std::span<const CallSection::Entry> entries = calls_.entries();
  for (std::size_t e = 0; e < entries.size(); ++e) {
    for (std::int32_t line : entries[e].lines)
      calls_by_line_.push_back({line, static_cast<std::int32_t>(e)});
  }
  std::stable_sort(calls_by_line_.begin(), calls_by_line_.end(),
                   [](const CallAt& a, const CallAt& b) { return a.line < b.line; });
  by_header_.resize(static_cast<std::size_t>(table_.function_count()));
  for (std::size_t i = 0; i < by_header_.size(); ++i) by_header_[i] = static_cast<std::int32_t>(i);
  std::stable_sort(by_header_.begin(), by_header_.end(), [this](std::int32_t a, std::int32_t b) {
    return table_.at(a).headerLine < table_.at(b).headerLine;
  });
}

bool SourcePages::write() {
  index_lines();
  for (auto i = static_cast<std::int32_t>(written_by_workers());
       i < static_cast<std::int32_t>(site_.sources.size()); ++i) {
    if (!write_source(i)) return false;
  }
  return write_callers_pages();
}

// Writes the pages of the sources side by side in worker processes, when
// the project is large enough for that to pay. Gives the number of sources
// whose pages are written; the rest, from the first whose job failed, are
// written here, where a failure is reported.
std::size_t SourcePages::written_by_workers() {
  std::size_t count = site_.sources.size();
  if (faults_active() || count < 2) return 0;
  std::int64_t lines = site_.sources.back().first + site_.sources.back().totals.lines - 1;
  int workers = worker_processes(lines > kWorthWorkers, count);
  if (workers < 2) return 0;
  WorkerJobs jobs;
  jobs.count = static_cast<int>(count);
  jobs.processes = workers;
  jobs.run = [this](int job, File*) { return write_source(job); };
  int done = run_jobs(jobs);
  return done < 0 ? 0 : static_cast<std::size_t>(done);
}

bool SourcePages::write_source(std::int32_t source) {
  const SourcePage& page = site_.sources[static_cast<std::size_t>(source)];
  source_ = source;
  ScopedFile file(page.path, "rt");
  if (!file) {
    report_error(kErrOpenSource, page.path, Module::kLinf);
    return false;
  }
  LineRecordReader records;
  if (!records.start(data_, trailer_, page.first)) return false;
  next_call_ = static_cast<std::size_t>(
      std::partition_point(calls_by_line_.begin(), calls_by_line_.end(),
                           [&](const CallAt& call) { return call.line < page.first; }) -
      calls_by_line_.begin());
  next_header_ = static_cast<std::size_t>(
      std::partition_point(by_header_.begin(), by_header_.end(),
                           [&](std::int32_t k) { return table_.at(k).headerLine < page.first; }) -
      by_header_.begin());
  SourceReader reader(file.get());
  if (!open_part(source, 1)) return false;
  int previous_depth = 0;
  std::int32_t lines = page.totals.lines;
  for (std::int64_t local = 1; local <= lines; ++local) {
    std::int64_t global = page.first + local - 1;
    if (local > 1 && (local - 1) % kLinesPerPage == 0 &&
        !(close_part(source, local - 1, true) && open_part(source, local))) {
      return false;
    }
    for (std::int32_t function : table_.functions_opening_on(global)) append_info(function);
    LineRecord record;
    if (!records.next(record)) return false;
    SourceReader::Result read = reader.next(text_);
    if (read == SourceReader::Result::kError) {
      report_error(kErrReadFile, page.path, Module::kLinf);
      return false;
    }
    if (read == SourceReader::Result::kEnd) text_ = "\n";
    int depth = record.blockDepth;
    int shown = depth > previous_depth ? depth - 1 : depth;
    previous_depth = depth;
    append_annotation(record, shown, global, local);
    if (!text_.empty() && text_.back() == '\n') text_.pop_back();
    append_code(text_, record.beganInComment, global);
    page_.out() += "</span>\n";
    if (!page_.write_some()) return false;
  }
  return close_part(source, lines, false);
}

bool SourcePages::open_part(std::int32_t source, std::int64_t local) {
  const SourcePage& page = site_.sources[static_cast<std::size_t>(source)];
  part_ = (local - 1) / kLinesPerPage;
  std::string title = page.name;
  if (part_ > 0) title += " (" + std::to_string(part_ + 1) + ")";
  if (!page_.open(site_, site_.source_page(source, local), title)) return false;
  std::string& out = page_.out();
  out += "<h1>";
  append_escaped(out, title);
  out += "</h1>\n";
  if (part_ == 0) {
    append_totals(page);
  } else {
    out += "<p class=\"hint\"><a href=\"" + site_.source_page(source, local - kLinesPerPage) +
           "\" rel=\"prev\">lines before</a></p>\n";
  }
  out += "<pre class=\"src\">\n";
  return true;
}

bool SourcePages::close_part(std::int32_t source, std::int64_t local, bool more) {
  page_.out() += "</pre>\n";
  if (more) {
    page_.out() += "<p class=\"hint\"><a href=\"" + site_.source_page(source, local + 1) +
                   "\" rel=\"next\">lines after</a></p>\n";
  }
  return page_.close();
}

void SourcePages::append_totals(const SourcePage& source) {
  std::string& out = page_.out();
  const TotalsRecord& t = source.totals;
  out += "<p><code>";
  append_escaped(out, source.path);
  out += "</code>: ";
  append_counts(out, {{"Total number of lines", t.lines},
                      {"Empty lines", t.emptyLines},
                      {"Comment lines", t.commentLines},
                      {"Lines with code", t.codeLines},
                      {"Functions", t.functions},
                      {"Blocks of comment", t.commentBlocks}});
  if (site_.map.several) {
    out += ", first line ";
    site_.append_reference(out, source.first);
  }
  out += ".</p>\n";
}

void SourcePages::append_info(std::int32_t function) {
  const FunctionRecord& record = table_.at(function);
  std::string& out = page_.out();
  out += "</pre>\n<aside class=\"info\" id=\"i" + std::to_string(function) + "\">\n<h2>";
  append_escaped(out, record.name_view());
  out += " ()</h2>\n<p>";
  site_.append_reference(out, record.headerLine);
  out += ": ";
  append_counts(out, {{"Total number of lines", record.lineCount},
                      {"Empty lines", record.emptyLines},
                      {"Comment lines", record.commentLines},
                      {"Lines with code", record.codeLines},
                      {"Blocks of comment", record.commentBlocks}});
  out += ".</p>\n";
  append_callers(out, function);
  out += "</aside>\n<pre class=\"src\">\n";
}

// The call lines of `name` with their holders, in the order of the call
// section.
std::vector<HeldLine> SourcePages::call_lines_of(std::string_view name) const {
  std::vector<HeldLine> lines;
  held_call_lines(calls_, table_, name, lines);
  return lines;
}

// The callers of the call lines given, each once per run of lines it
// holds: its name links to its first call, then every call line.
void SourcePages::append_caller_items(std::string& out, std::span<const HeldLine> lines) const {
  std::int32_t holder = -2;
  for (const HeldLine& held : lines) {
    std::int32_t line = held.line;
    std::int32_t caller = held.function;
    if (caller != holder) {
      if (holder != -2) out += "</li>\n";
      holder = caller;
      out += "<li>";
      if (caller >= 0) {
        out += "<a href=\"";
        append_href(out, line);
        out += "\">";
        append_escaped(out, table_.at(caller).name_view());
        out += " ()</a> ";
      } else {
        out += "outside functions ";
      }
      std::int32_t source = site_.source_of(line);
      if (source >= 0) append_escaped(out, site_.sources[static_cast<std::size_t>(source)].name);
      out += ':';
    }
    out += " <a href=\"";
    append_href(out, line);
    out += "\">";
    site_.append_reference(out, line);
    out += "</a>";
  }
  if (holder != -2) out += "</li>\n";
}

// A block lists the first calls of a name called from many places; the
// callers page of the name (cK.html, K the first record of the name) lists
// them all.
void SourcePages::append_callers(std::string& out, std::int32_t function) {
  std::vector<HeldLine> lines = call_lines_of(table_.at(function).name_view());
  if (lines.empty()) {
    out += "<p>No caller</p>\n";
    return;
  }
  std::span<const HeldLine> shown(lines.data(), std::min(lines.size(), kCallsInBlock));
  out += "<p>Callers:</p>\n<ul>\n";
  append_caller_items(out, shown);
  out += "</ul>\n";
  if (shown.size() == lines.size()) return;
  std::int32_t first = table_.index_of_name(table_.at(function).name_view());
  out += "<p><a href=\"" + callers_page(first, 1) + "\">All " + std::to_string(lines.size()) +
         " calls</a></p>\n";
}

std::string SourcePages::callers_page(std::int32_t function, std::size_t part) {
  std::string name(1, 'c');
  name.append(std::to_string(function));
  if (part > 1) name.append("-").append(std::to_string(part));
  return name.append(".html");
}

// The callers pages of every name with more calls than a block shows.
bool SourcePages::write_callers_pages() {
  source_ = -1;
  part_ = -1;
  for (std::int32_t k = 0; k < table_.function_count(); ++k) {
    std::string_view name = table_.at(k).name_view();
    if (k > 0 && table_.at(k - 1).name_view() == name) continue;
    std::vector<HeldLine> lines = call_lines_of(name);
    if (lines.size() <= kCallsInBlock) continue;
    std::size_t parts = (lines.size() + kCallsPerPage - 1) / kCallsPerPage;
    for (std::size_t part = 1; part <= parts; ++part) {
      std::string title = "Callers of " + std::string(name) + " ()";
      if (part > 1) title += " (" + std::to_string(part) + ")";
      Page page;
      if (!page.open(site_, callers_page(k, part), title)) return false;
      std::string& out = page.out();
      out += "<h1>";
      append_escaped(out, title);
      out += "</h1>\n<ul>\n";
      std::size_t begin = (part - 1) * kCallsPerPage;
      append_caller_items(out, std::span<const HeldLine>(lines).subspan(
                                   begin, std::min(kCallsPerPage, lines.size() - begin)));
      out += "</ul>\n";
      if (part < parts)
        out += "<p class=\"hint\"><a href=\"" + callers_page(k, part + 1) +
               "\" rel=\"next\">more</a></p>\n";
      if (!page.close()) return false;
    }
  }
  return true;
}

void SourcePages::append_annotation(const LineRecord& record, int shown_depth, std::int64_t global,
                                    std::int64_t local) {
  std::string& out = page_.out();
  out += "<span id=\"L";
  append_number(out, local);
  out += record.isCommentLine    ? "\" class=\"c\"><i>"
         : record.isPreprocessor ? "\" class=\"p\"><i>"
                                 : "\"><i>";
  append_line_column(out, site_.map.line_letter(), global);
  if (site_.map.several && settings.lll != 0) append_line_column(out, 'L', local);
  append_kind_column(out, record, shown_depth, settings.rbi != 0, settings.lcl != 0);
  out += "| </i>";
}

// The text of one line, with the names of calls and definitions linked.
// Comments and literals are passed over; a literal ends with its line.
void SourcePages::append_code(std::string_view text, bool in_comment, std::int64_t global) {
  line_calls_.clear();
  line_headers_.clear();
  while (next_call_ < calls_by_line_.size() && calls_by_line_[next_call_].line < global)
    ++next_call_;
  for (std::size_t k = next_call_; k < calls_by_line_.size() && calls_by_line_[k].line == global;
       ++k) {
    line_calls_.push_back(calls_by_line_[k].entry);
  }
  while (next_header_ < by_header_.size() &&
         table_.at(by_header_[next_header_]).headerLine < global) {
    ++next_header_;
  }
  for (std::size_t k = next_header_;
       k < by_header_.size() && table_.at(by_header_[k]).headerLine == global; ++k) {
    line_headers_.push_back(by_header_[k]);
  }
  std::string& out = page_.out();
  column_ = 0;
  if (line_calls_.empty() && line_headers_.empty()) {
    append_expanded_escaped(out, text, settings.tab, column_);
    return;
  }
  header_linked_.assign(line_headers_.size(), false);
  std::size_t plain = 0, i = 0;
  char quote = 0;
  auto pass = [&](std::size_t to) {
    append_expanded_escaped(out, text.substr(plain, to - plain), settings.tab, column_);
    plain = to;
  };
  while (i < text.size()) {
    char c = text[i];
    if (in_comment) {
      if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
        in_comment = false;
        ++i;
      }
      ++i;
    } else if (quote != 0) {
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
      ++i;
    } else if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
      if (text[i + 1] == '/') break;
      in_comment = true;
      i += 2;
    } else if (c == '"' || c == '\'') {
      quote = c;
      ++i;
    } else if (is_name_start(c)) {
      std::size_t end = i + 1;
      while (end < text.size() && is_name_char(text[end])) ++end;
      std::size_t next = end;
      while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
      pass(i);
      append_name(text.substr(i, end - i), next == text.size() || text[next] == '(', global);
      column_ += static_cast<std::int64_t>(end - i);
      plain = i = end;
    } else {
      ++i;
    }
  }
  pass(text.size());
}

void SourcePages::append_name(std::string_view name, bool called, std::int64_t global) {
  std::string& out = page_.out();
  for (std::size_t k = 0; k < line_headers_.size(); ++k) {
    std::int32_t function = line_headers_[k];
    if (header_linked_[k] || table_.at(function).name_view() != name) continue;
    header_linked_[k] = true;
    std::int64_t body = site_.local_line(table_.at(function).bodyLine);
    out += "<a class=\"d\" href=\"";
    std::int32_t source = site_.source_of(global);
    if ((body - 1) / kLinesPerPage != part_) out += site_.source_page(source, body);
    out += "#i" + std::to_string(function) + "\" title=\"callers\">";
    out += name;
    out += "</a>";
    return;
  }
  for (std::int32_t entry : line_calls_) {
    if (!called) break;
    if (calls_.entries()[static_cast<std::size_t>(entry)].name != name) continue;
    append_definitions(name);
    return;
  }
  out += name;
}

void SourcePages::append_definitions(std::string_view name) {
  std::string& out = page_.out();
  std::int32_t first = table_.index_of_name(name);
  if (first < 0) {
    out += "<span class=\"x\" title=\"external\">";
    out += name;
    out += "</span>";
    return;
  }
  out += "<a href=\"";
  append_href(out, table_.at(first).headerLine);
  out += "\">";
  out += name;
  out += "</a>";
  std::int32_t last = first + 1;
  while (last < table_.function_count() && table_.at(last).name_view() == name) ++last;
  if (last == first + 1) return;
  // The numbers of the other definitions come from the stylesheet, so that
  // the text of the line stays the source's own.
  for (std::int32_t k = first + 1; k < last; ++k) {
    std::string number = std::to_string(k - first + 1);
    out += "<a class=\"alt\" href=\"";
    append_href(out, table_.at(k).headerLine);
    out += "\" data-n=\"" + number + "\" aria-label=\"definition " + number + "\"></a>";
  }
}

}  // namespace

bool write_source_pages(Site& site) {
  ScopedFile data;
  Trailer trailer;
  if (!open_map_data(site.map, Module::kLinf, data, trailer)) return false;
  return SourcePages(site, data.get(), trailer).write();
}

}  // namespace lx::html
