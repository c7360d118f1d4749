/*
 * Maps lines and functions of the map data to page names and anchors, and writes the HTML page
 * files that carry them. A Site needs read_sources() before lines are looked up and a filled
 * tree_page before tree links appear. A Page runs from open() through text added to its buffer and
 * write_some() to close(), which adds the closing tags. Failures to create or write a page are
 * reported here, so callers only pass the false on.
 */
#include "map/html/html_site.h"

#include "base/errors.h"
#include "map/html/html_text.h"
#include "map/map_frame.h"
#include "map/map_layout.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "project/project_file.h"

namespace lx::html {

namespace {

constexpr std::string_view kNavigation =
    "<nav><a href=\"index.html\">Index</a><a href=\"t1.html\">Call trees</a>"
    "<a href=\"identifiers.html\">Identifiers</a></nav>\n<main>\n";
constexpr std::string_view kPageEnd = "</main>\n</body>\n</html>\n";

File* create_in_folder(const Site& site, std::string_view name, std::string& path) {
  // The path is set before the file is created, so the caller can name it in later errors too.
  path = site.folder + std::string(name);
  File* file = create_in_output_folder(path, "wb");
  if (!file) report_error(kErrCreateMap, path, Module::kConv);
  return file;
}

// A file that was written and whose last bytes did not reach the disk is a
// failed write.
bool close_written(File* file, const std::string& path) {
  // The write state is read while the file is still open; the file is then closed whatever that
  // state was.
  bool written = !write_failed(file);
  if (close_file(file) && written) return true;
  report_error(kErrWriteFile, path, Module::kConv);
  return false;
}

}  // namespace

Site::Site(MapContext& context, std::string folder_path)
    : map(context), folder(std::move(folder_path)), tree(context.functions) {}

bool Site::read_sources() {
  std::int64_t first = 1;
  for (std::int32_t i = 1; i <= project.count; ++i) {
    ProjectRecord record;
    if (!read_record(i, record)) return false;
    std::string_view path = record.source_path();
    sources.push_back({std::string(path), name_part(path), record.totals, first});
    first += record.totals.lines;
  }
  return source_lines_.load();
}

std::int32_t Site::source_of(std::int64_t line) const {
  // The range is checked before the narrowing cast; a line outside it belongs to no source.
  if (line < 1 || line > INT32_MAX) return -1;
  std::int32_t first = 0;
  return source_lines_.find(static_cast<std::int32_t>(line), first) - 1;
}

std::int64_t Site::local_line(std::int64_t line) const {
  std::int32_t source = source_of(line);
  return source < 0 ? line : line - sources[static_cast<std::size_t>(source)].first + 1;
}

std::string Site::source_page(std::int32_t source, std::int64_t local) const {
  std::string name = "s";
  append_number(name, std::int64_t{source} + 1);
  std::int64_t part = local > 0 ? (local - 1) / kLinesPerPage + 1 : 1;
  if (part > 1) {
    name += '-';
    append_number(name, part);
  }
  return name + ".html";
}

void Site::append_line_href(std::string& out, std::int64_t line, std::int32_t from_source,
                            std::int64_t from_page) const {
  std::int32_t source = source_of(line);
  if (source < 0) source = 0;
  std::int64_t local = line - sources[static_cast<std::size_t>(source)].first + 1;
  // from_page counts from 0, unlike the number in the page name. The defaults of -1 match no page,
  // so the name is then written.
  if (source != from_source || (local - 1) / kLinesPerPage != from_page)
    out += source_page(source, local);
  out += "#L";
  append_number(out, local);
}

void Site::append_reference(std::string& out, std::int64_t line) const {
  out += line_reference(map.line_letter(), line);
}

void Site::append_tree_href(std::string& out, std::int32_t number) const {
  if (number <= 0 || static_cast<std::size_t>(number) > tree_page.size()) return;
  out += 't';
  append_number(out, tree_page[static_cast<std::size_t>(number - 1)]);
  out += ".html#q";
  append_number(out, number);
}

Page::~Page() {
  // Reached with an open file only when a page is given up before close().
  if (file_) close_file(file_);
}

bool Page::open(const Site& site, std::string name, std::string_view title,
                const std::vector<std::string>& scripts) {
  file_ = create_in_folder(site, name, path_);
  if (!file_) return false;
  written_ = 0;
  out_ =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  append_escaped(out_, title);
  out_ +=
      "</title>\n<link rel=\"stylesheet\" href=\"lx.css\">\n<script src=\"lx.js\" "
      "defer></script>\n";
  for (const std::string& script : scripts)
    out_ += "<script src=\"" + script + "\" defer></script>\n";
  out_ += "</head>\n<body>\n";
  out_ += kNavigation;
  return true;
}

bool Page::write_out() {
  bool ok = write_bytes(file_, out_);
  // The count moves from the buffer to written_, so size() is unchanged by a flush.
  written_ += out_.size();
  out_.clear();
  if (!ok) report_error(kErrWriteFile, path_, Module::kConv);
  return ok;
}

bool Page::write_some() {
  return out_.size() < (std::size_t{1} << 16) || write_out();
}

bool Page::close() {
  out_ += kPageEnd;
  bool ok = write_out();
  File* file = file_;
  // Cleared first so that the destructor does not close the file again.
  file_ = nullptr;
  // close_written stands before ok so that the file is closed even after a failed write.
  return close_written(file, path_) && ok;
}

bool write_site_file(const Site& site, std::string_view name, std::string_view text) {
  std::string path;
  File* file = create_in_folder(site, name, path);
  if (!file) return false;
  if (!write_bytes(file, text)) {
    report_error(kErrWriteFile, path, Module::kConv);
    close_file(file);
    return false;
  }
  return close_written(file, path);
}

}  // namespace lx::html
