// The source with line information: every source of the project reprinted
// line by line behind an annotation, with the information about each
// function before the line of its opening brace.
//
// The annotation of a line, column by column (each column only as listed):
//
//   "/* "    gcb; 3 blanks when the line began inside a comment
//   G-g      the global line (L in a map of one source), blanks to 9
//   L-l      the local line, blanks to 9 (several sources, lll)
//   kind     "Comment", a depth such as B--3, or blanks to 9 (rbi or lcl)
//   "|"
//   " */"    gcb; 3 blanks when the line began inside a comment
//
// With gcb on, what stands before a line keeps the map valid C: a line
// that began inside a comment gets its annotation, and the information
// blocks before it their mark lines, with blanks in place of the comment
// marks; before a line that began inside a string or character literal
// (the line before escaped its line end there) nothing is written at all,
// neither annotation nor new-page character nor information block.
//
// The line records of the map-data source are read in step with the
// source lines, both in bulk, and the listed lines are written in blocks.
// In a large project the sources are listed side by side in worker
// processes, each into memory, and their listings written in order.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "map/function_info.h"
#include "map/line_annotation.h"
#include "map/listing_readers.h"
#include "map/map_frame.h"
#include "map/map_layout.h"
#include "map/sections.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/workers.h"
#include "project/project_file.h"

namespace lx {

namespace {

constexpr const char kTitle[] = "Source with lineinfo";
constexpr const char kListing[] = "Source code and line information";
constexpr std::size_t kMarkWidth = 3;
constexpr char kBar = '|';
constexpr unsigned char kNewPage = 12;
constexpr std::size_t kFlushSize = std::size_t{1} << 16;

using annotation::kColumn;
using annotation::kLongestAnnotation;
using annotation::put_kind_column;
using annotation::put_line_column;

// The columns the settings ask for, fixed for one listing.
struct Layout {
  bool marks = comment_marks_on();
  bool local_column = false;
  bool depths = settings.rbi != 0;
  bool comments = settings.lcl != 0;
  bool kinds = depths || comments;
  char letter = kLocalLetter;
  std::string new_page = settings.NPS != 0 ? settings.NPs : std::string();
  int tab = settings.tab;
  std::string blank;

  explicit Layout(const MapContext& map) {
    local_column = map.several && settings.lll != 0;
    letter = map.line_letter();
    if (marks) blank.append(kMarkWidth, ' ');
    blank.append(kColumn, ' ');
    if (local_column) blank.append(kColumn, ' ');
    if (kinds) blank.append(kColumn, ' ');
    blank += ' ';
    if (marks) blank.append(kMarkWidth, ' ');
  }
};

// Where a listed line begins in the C text of the map (with gcb on).
enum class LineStart { kCode, kComment, kLiteral };

class SourceListing {
 public:
  SourceListing(MapContext& map, File* data, const Trailer& trailer)
      : map_(map),
        out_(map.map),
        data_(data),
        trailer_(trailer),
        layout_(map),
        info_(map.functions, layout_.letter, layout_.blank, map.calls) {
    order_blocks();
  }

  [[nodiscard]] bool start() { return records_.start(data_, trailer_); }
  // Reads now what the blocks read at their first use.
  [[nodiscard]] bool preload() { return settings.lfi == 0 || info_.preload(data_, trailer_); }
  // Goes on with the source of `lines` lines whose first line is global
  // line `global`, writing to `out`.
  [[nodiscard]] bool start_at(std::int64_t global, std::int64_t lines, File* out) {
    global_ = global;
    const FunctionTable& table = map_.functions;
    next_block_ = static_cast<std::size_t>(
        std::partition_point(blocks_.begin(), blocks_.end(),
                             [&](std::int32_t k) { return table.at(k).bodyLine < global; }) -
        blocks_.begin());
    out_ = out;
    return records_.start(data_, trailer_, global, lines);
  }
  [[nodiscard]] bool list_source(File* source, std::int32_t lines);

 private:
  void order_blocks();
  LineStart start_of(const LineRecord& record, bool in_literal) const;
  bool write_blocks_before_line(LineStart start);
  // The annotation and the text of one line, gathered for the next flush.
  void append_listed_line(std::string_view text, const LineRecord& record, LineStart start,
                          int shown_depth, std::int64_t local);
  bool flush();
  bool stop(File* file);

  MapContext& map_;
  File* out_;
  File* data_;
  Trailer trailer_;
  Layout layout_;
  FunctionInfo info_;
  LineRecordReader records_;
  std::int64_t global_ = 1;
  // Table indexes by bodyLine, then headerLine, then table order; the
  // blocks before global line g are those of every function whose body
  // opens on g. Empty without lfi.
  std::span<const std::int32_t> blocks_;
  std::size_t next_block_ = 0;
  std::string pending_;  // listed lines not yet written
  std::string text_;
};

void SourceListing::order_blocks() {
  if (settings.lfi != 0) blocks_ = map_.functions.by_body_line();
}

LineStart SourceListing::start_of(const LineRecord& record, bool in_literal) const {
  if (!layout_.marks) return LineStart::kCode;
  if (in_literal) return LineStart::kLiteral;
  return record.beganInComment ? LineStart::kComment : LineStart::kCode;
}

bool SourceListing::write_blocks_before_line(LineStart start) {
  const FunctionTable& table = map_.functions;
  while (next_block_ < blocks_.size() && table.at(blocks_[next_block_]).bodyLine < global_)
    ++next_block_;
  while (next_block_ < blocks_.size() && table.at(blocks_[next_block_]).bodyLine == global_) {
    const FunctionRecord& function = table.at(blocks_[next_block_]);
    ++next_block_;
    if (start == LineStart::kLiteral) continue;  // it would stand inside the literal
    if (!flush() || !info_.write(out_, data_, trailer_, function, start == LineStart::kComment)) {
      return false;
    }
  }
  return true;
}

bool SourceListing::list_source(File* source, std::int32_t lines) {
  const char* opened_as = file_name_of(source);
  std::string name = name_part(opened_as ? opened_as : "");
  say(2, "%s: %s", kListing, name.c_str());
  SourceReader reader(source);
  const bool shows_lines = say_shows(1);
  int previous_depth = 0;
  bool in_literal = false;  // the line before ended inside a literal that goes on
  for (std::int64_t local = 1; local <= lines; ++local, ++global_) {
    LineRecord record;
    bool have_record = records_.next(record);
    LineStart start = start_of(record, in_literal);
    if (!write_blocks_before_line(start)) return false;
    if (shows_lines && local % 10 == 0) {
      say(1, "%s: %s (%ld)", kListing, name.c_str(), static_cast<long>(local));
    }
    if (!have_record) return stop(data_);
    std::string_view line;
    SourceReader::Result read = reader.next(line, text_);
    if (read == SourceReader::Result::kError) return stop(source);
    if (read == SourceReader::Result::kEnd)
      line = "\n";  // fewer lines than the object file recorded
    int depth = record.blockDepth;
    int shown = depth > previous_depth ? depth - 1 : depth;
    previous_depth = depth;
    append_listed_line(line, record, start, shown, local);
    in_literal = continues_literal(record, line);
    if (pending_.size() >= kFlushSize && !flush()) return false;
  }
  if (!flush()) return false;
  erase_line();
  return write_section_end(out_);
}

bool SourceListing::flush() {
  bool ok = write_bytes(out_, pending_);
  pending_.clear();
  return ok;
}

// A failed read of `file` ends the listing; what was listed so far stays in
// the map.
bool SourceListing::stop(File* file) {
  report_error(kErrReadFile, file, Module::kLinf);
  static_cast<void>(flush());
  return false;
}

void SourceListing::append_listed_line(std::string_view text, const LineRecord& record,
                                       LineStart start, int shown_depth, std::int64_t local) {
  if (start == LineStart::kLiteral) {
    append_expanded(pending_, text, layout_.tab);
    return;
  }
  if (!layout_.new_page.empty() && text.starts_with(layout_.new_page)) {
    pending_ += static_cast<char>(kNewPage);
  }
  if (record.isPreprocessor && layout_.marks) {
    pending_ += layout_.blank;
  } else {
    // Made in a buffer and appended at once: a listing has a line of this
    // for every line of the sources.
    char annotation[kLongestAnnotation];
    char* out = annotation;
    bool inside = start == LineStart::kComment;
    if (layout_.marks) out = std::copy_n(inside ? "   " : kCommentOpen, kMarkWidth, out);
    out = put_line_column(out, layout_.letter, global_);
    if (layout_.local_column) out = put_line_column(out, kLocalLetter, local);
    out = put_kind_column(out, record, shown_depth, layout_.depths, layout_.comments);
    *out++ = kBar;
    if (layout_.marks) out = std::copy_n(inside ? "   " : kCommentClose, kMarkWidth, out);
    pending_.append(annotation, out);
  }
  append_expanded(pending_, text, layout_.tab);
}

bool write_one_source_heading(File* map) {
  return write_open_rule(map) && write_text(map, "%s:", kTitle) && write_close_mark_if_on(map) &&
         write_text(map, "\n\n");
}

// Opens the source of `record` for reading text; error 23 when it cannot.
bool open_source(const ProjectRecord& record, ScopedFile& source) {
  source = ScopedFile(record.source_path(), "rt");
  if (source) return true;
  report_error(kErrOpenSource, record.source_path(), Module::kLinf);
  return false;
}

bool list_one_source(MapContext& map) {
  ProjectRecord record;
  if (!read_record(1, record)) return false;
  ScopedFile data;
  Trailer trailer;
  if (!open_map_data(map, Module::kLinf, data, trailer)) return false;
  SourceListing listing(map, data.get(), trailer);
  if (!listing.start() || !write_one_source_heading(map.map)) return false;
  ScopedFile source;
  if (!open_source(record, source)) return false;
  return listing.list_source(source.get(), record.totals.lines);
}

// The totals block and the listing of source i.
bool list_numbered_source(SourceListing& listing, File* out, std::int32_t i) {
  if (!write_totals_block(out, i)) return false;
  ProjectRecord record;
  if (!read_record(i, record)) return false;
  ScopedFile source;
  if (!open_source(record, source)) return false;
  return listing.list_source(source.get(), record.totals.lines);
}

// Below this many lines in all, worker processes cost more than they save.
constexpr std::int64_t kWorthWorkers = 30000;

// Lists the sources side by side in worker processes, and writes their
// listings and console text in order; those the workers did not list, from
// the first that failed on, are listed here, where a failure is reported.
// Gives the number of the first source left to list one after another (1
// when no workers were used, count + 1 when all are listed), or 0 after a
// failure.
std::int32_t list_with_workers(MapContext& map, SourceListing& listing) {
  if (project.count < 2 || project.records.size() < static_cast<std::size_t>(project.count)) {
    return 1;
  }
  std::vector<std::int64_t> first_lines;
  std::int64_t global = 1;
  for (std::int32_t i = 1; i <= project.count; ++i) {
    first_lines.push_back(global);
    global += project.records[static_cast<std::size_t>(i - 1)].totals.lines;
  }
  int workers = worker_processes(global > kWorthWorkers, static_cast<std::size_t>(project.count));
  if (workers < 2) return 1;
  // What the copies share is read here once; a failure to read it is one of
  // the listing.
  if (!listing.preload()) return 0;
  // A job lists a run of sources: a few bytes more each time cost the
  // appending of every job's listing to the map more than their making.
  // Under the test seam each job is one source, numbered as the seam counts.
  const std::int32_t run =
      faults_active() ? 1 : std::max<std::int32_t>(1, project.count / (64 * workers));
  WorkerJobs jobs;
  jobs.count = (project.count + run - 1) / run;
  jobs.processes = workers;
  jobs.output = map.map;
  jobs.run = [&](int job, File* spool) {
    std::int32_t last = std::min(project.count, (job + 1) * run);
    for (std::int32_t i = job * run; i < last; ++i) {
      auto k = static_cast<std::size_t>(i);
      if (!listing.start_at(first_lines[k], project.records[k].totals.lines, spool) ||
          !list_numbered_source(listing, spool, i + 1)) {
        return false;
      }
    }
    return true;
  };
  int done = run_jobs(jobs);
  if (done < 0) return 1;
  if (write_failed(map.map)) return 0;  // reported with the map file
  for (int job = done; job < jobs.count; ++job) {
    if (!run_job_here(jobs, job, map.map)) return 0;
  }
  return project.count + 1;
}

bool list_several_sources(MapContext& map) {
  ScopedFile data;
  Trailer trailer;
  if (!open_map_data(map, Module::kLinf, data, trailer)) return false;
  SourceListing listing(map, data.get(), trailer);
  if (!listing.start()) return false;
  std::int32_t first = list_with_workers(map, listing);
  if (first == 0) return false;
  for (std::int32_t i = first; i <= project.count; ++i) {
    if (!list_numbered_source(listing, map.map, i)) return false;
  }
  return true;
}

}  // namespace

bool write_line_info_section(MapContext& map) {
  if (!project.valid) return false;
  return map.several ? list_several_sources(map) : list_one_source(map);
}

}  // namespace lx
