#include "query/program.h"

#include <algorithm>

#include "base/errors.h"
#include "platform/files.h"
#include "project/project_file.h"
#include "scan/byte_order_mark.h"

namespace lx {

namespace {

const std::vector<std::int32_t> kNoFunctions;
constexpr std::size_t kLongestLine = std::size_t{1} << 20;

bool damaged(const std::string& object) {
  report_error(kErrReadFile, object, Module::kConv);
  return false;
}

ScopedFile open_object(const std::string& object) {
  ScopedFile file(object, "rb");
  if (!file) report_error(kErrOpenFile, object, Module::kConv);
  return file;
}

}  // namespace

bool Program::load_sources() {
  sources_.clear();
  functions_.clear();
  by_name_.clear();
  named_ = 0;
  for (std::int32_t i = 1; i <= project.count; ++i) {
    ProjectRecord record;
    if (!read_record(i, record)) return false;
    SourceInfo source;
    source.path = record.source_path();
    source.object = record.object_path();
    sources_.push_back(std::move(source));
  }
  loaded_.assign(sources_.size(), false);
  return true;
}

bool Program::load() {
  if (!load_sources()) return false;
  for (std::size_t s = 0; s < sources_.size(); ++s) {
    if (!load_source(static_cast<std::int32_t>(s))) return false;
  }
  return true;
}

bool Program::load_source(std::int32_t s) {
  if (loaded_[static_cast<std::size_t>(s)]) return true;
  SourceInfo& source = sources_[static_cast<std::size_t>(s)];
  ScopedFile object = open_object(source.object);
  if (!object) return false;
  std::vector<FunctionRecord> records;
  if (!read_trailer(object.get(), source.trailer) || !read_totals(object.get(), source.totals) ||
      !read_function_records(object.get(), source.trailer, source.totals.functions, records)) {
    return damaged(source.object);
  }
  source.first_function = static_cast<std::int32_t>(functions_.size());
  for (const FunctionRecord& record : records) {
    functions_.push_back({std::string(record.name_view()), s, record});
  }
  loaded_[static_cast<std::size_t>(s)] = true;
  return true;
}

const std::vector<std::int32_t>& Program::definitions(std::string_view name) const {
  for (; named_ < functions_.size(); ++named_) {
    by_name_[functions_[named_].name].push_back(static_cast<std::int32_t>(named_));
  }
  auto found = by_name_.find(name);
  return found == by_name_.end() ? kNoFunctions : found->second;
}

std::vector<std::int32_t> Program::resolve(std::string_view name, std::int32_t s) const {
  const std::vector<std::int32_t>& all = definitions(name);
  if (all.size() == 1) return all;  // one definition: it is either this source's or the only one
  std::vector<std::int32_t> local;
  for (std::int32_t f : all) {
    if (functions_[static_cast<std::size_t>(f)].source == s) local.push_back(f);
  }
  return local.empty() ? all : local;
}

namespace {

bool section_bounds(const SourceInfo& source, OccurrenceKind kind, std::int64_t& begin,
                    std::int64_t& end) {
  begin = kind == OccurrenceKind::kCall ? source.trailer.calls() : source.trailer.identifiers();
  end = kind == OccurrenceKind::kCall ? source.trailer.identifiers() : source.trailer.lines();
  return begin <= end;
}

}  // namespace

// Hands each entry of a section of source s to `visit` in name order, until
// `visit` returns false. False when the object file cannot be read.
template <typename Visit>
bool Program::visit_entries(std::int32_t s, OccurrenceKind kind, Visit visit) const {
  const SourceInfo& source = sources_[static_cast<std::size_t>(s)];
  std::int64_t begin = 0, end = 0;
  if (!section_bounds(source, kind, begin, end)) return damaged(source.object);
  if (begin == end) return true;
  ScopedFile object = open_object(source.object);
  if (!object) return false;
  SectionReader reader(object.get(), begin, end);
  std::string name;
  std::vector<std::int32_t> values;
  while (reader.next(name, values)) {
    if (!visit(name, values)) return true;
  }
  if (reader.failed()) return damaged(source.object);
  return true;
}

bool Program::read_occurrences(std::int32_t s, OccurrenceKind kind, SourceOccurrences& out) const {
  out.names.clear();
  out.occurrences.clear();
  bool read =
      visit_entries(s, kind, [&](const std::string& name, const std::vector<std::int32_t>& values) {
        std::int32_t index = static_cast<std::int32_t>(out.names.size());
        out.names.push_back(name);
        for (std::int32_t line : values) out.occurrences.push_back({index, line});
        return true;
      });
  if (!read) return false;
  std::stable_sort(out.occurrences.begin(), out.occurrences.end(),
                   [](const Occurrence& a, const Occurrence& b) { return a.line < b.line; });
  return true;
}

bool Program::read_lines_of(std::int32_t s, OccurrenceKind kind, std::string_view name,
                            std::vector<std::int32_t>& lines) const {
  lines.clear();
  // Entries are in name order: the walk stops at the name or past it.
  return visit_entries(s, kind,
                       [&](const std::string& entry, const std::vector<std::int32_t>& values) {
                         if (entry == name) lines = values;
                         return entry < name;
                       });
}

LineOwners::LineOwners(const Program& program, std::int32_t source) {
  const SourceInfo& info = program.sources()[static_cast<std::size_t>(source)];
  std::int32_t lines = std::max(info.totals.lines, 0);
  owner_.assign(static_cast<std::size_t>(lines), -1);
  // The first function in number order wins: fill from the last one.
  for (std::int32_t f = info.first_function + info.totals.functions - 1; f >= info.first_function;
       --f) {
    const FunctionRecord& record = program.functions()[static_cast<std::size_t>(f)].record;
    std::int32_t first = std::max(record.headerLine, 1);
    std::int32_t last = std::min(record.last_line(), lines);
    for (std::int32_t line = first; line <= last; ++line) {
      owner_[static_cast<std::size_t>(line - 1)] = f;
    }
  }
}

std::int32_t LineOwners::at(std::int32_t line) const {
  if (line < 1 || static_cast<std::size_t>(line) > owner_.size()) return -1;
  return owner_[static_cast<std::size_t>(line - 1)];
}

namespace {

constexpr std::size_t kReadChunk = std::size_t{1} << 16;

// Appends the next chunk of an open file to `bytes`. `at_end` tells whether
// the file ended within it. False (with last_os_error set) when a read fails.
bool read_chunk(File* file, std::string& bytes, bool& at_end) {
  std::size_t at = bytes.size();
  bytes.resize(at + kReadChunk);
  last_os_error = 0;
  std::size_t got = read_items(bytes.data() + at, 1, kReadChunk, file);
  bytes.resize(at + got);
  at_end = got < kReadChunk;
  return !at_end || last_os_error == 0;
}

}  // namespace

bool SourceText::enough(std::int32_t last) const {
  return last >= 0 && lines_.size() >= static_cast<std::size_t>(last);
}

// Lines as read in text mode: an LF ends one, and a CR just before it is
// left out. A line too long for the line reader, which gives it in pieces,
// is left to read_lines.
bool SourceText::read(std::string_view path, std::int32_t last) {
  bytes_.clear();
  lines_.clear();
  ScopedFile file(path, "rb");
  if (!file) return false;
  std::size_t at = 0;  // where the first line not taken begins
  bool at_end = false;
  while (!enough(last) && !(at_end && at == bytes_.size())) {
    if (!at_end && !read_chunk(file.get(), bytes_, at_end)) return false;
    if (!take_lines(at, at_end, last)) return read_lines(path, last);
  }
  return true;
}

bool SourceText::take(std::string bytes, std::string_view path, std::int32_t last) {
  bytes_ = std::move(bytes);
  lines_.clear();
  std::size_t at = 0;
  return take_lines(at, true, last) || read_lines(path, last);
}

// Takes the lines of bytes_ from `at` on, up to line `last`, but not a last
// one without its LF before `at_end`. False at a line too long to take.
bool SourceText::take_lines(std::size_t& at, bool at_end, std::int32_t last) {
  while (!enough(last) && at < bytes_.size()) {
    std::size_t end = bytes_.find('\n', at);
    if (end == std::string::npos && !at_end) break;
    std::size_t next = end == std::string::npos ? bytes_.size() : end + 1;
    if (next - at >= kLongestLine - 1) return false;
    if (end == std::string::npos) end = bytes_.size();
    if (end < next && end > at && bytes_[end - 1] == '\r') --end;
    lines_.push_back({at, end - at});
    at = next;
  }
  return bytes_.size() - at < kLongestLine - 1;
}

bool SourceText::read_lines(std::string_view path, std::int32_t last) {
  bytes_.clear();
  lines_.clear();
  ScopedFile file(path, "rt");
  if (!file) return false;
  std::string line;
  while (!enough(last)) {
    if (!read_line(line, kLongestLine, file.get())) return last_os_error == 0;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines_.push_back({bytes_.size(), line.size()});
    bytes_ += line;
  }
  return true;
}

std::string_view SourceText::line(std::int32_t n) const {
  if (n < 1 || static_cast<std::size_t>(n) > lines_.size()) return {};
  const auto& [start, length] = lines_[static_cast<std::size_t>(n - 1)];
  std::string_view text = std::string_view(bytes_).substr(start, length);
  return n == 1 ? without_byte_order_mark(text) : text;
}

}  // namespace lx
