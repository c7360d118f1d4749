#include "map/outputs.h"

#include <array>
#include <vector>

#include "base/errors.h"
#include "map/dot_writer.h"
#include "map/html/html_map.h"
#include "map/json_writer.h"
#include "map/map_frame.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/workers.h"
#include "project/project_file.h"
#include "query/call_graph.h"
#include "query/program.h"

namespace lx {

namespace {

struct OutputWriter {
  OutputFormat format;
  bool (*write)(OutputData& data);
  OwnFiles ours;  // the files of a folder of outputs; null for a file
};

bool write_text_map(OutputData&) {
  return generate_map();
}

bool write_pages(OutputData&) {
  return generate_html_map();
}

bool write_json(OutputData& data) {
  const Program* program = data.program();
  return program != nullptr && write_json_data(*program);
}

bool write_dot(OutputData& data) {
  CallGraph* graph = data.graph();
  return graph != nullptr && write_dot_graph(*graph);
}

// A row per format, in the order of kOutputFormats.
constexpr std::array<OutputWriter, kOutputFormatCount> kOutputWriters = {{
    {OutputFormat::kText, write_text_map, nullptr},
    {OutputFormat::kJson, write_json, nullptr},
    {OutputFormat::kDot, write_dot, nullptr},
    {OutputFormat::kHtml, write_pages, is_html_page_name},
}};

constexpr bool writers_follow_formats() {
  for (std::size_t i = 0; i < kOutputWriters.size(); ++i) {
    if (kOutputWriters[i].format != kOutputFormats[i].format) return false;
  }
  return true;
}
static_assert(writers_follow_formats());

}  // namespace

std::string output_file_name(std::string_view source, std::string_view extension) {
  return output_path_of(source, extension);
}

std::string output_file_of(OutputFormat format) {
  ProjectRecord first;
  if (!read_record(1, first)) return {};
  return output_file_name(first.source_path(),
                          kOutputFormats[static_cast<std::size_t>(format)].extension);
}

namespace {

constexpr std::size_t kHeldBytes = std::size_t{1} << 20;

}  // namespace

bool OutputFile::open(const std::string& path) {
  path_ = path;
  file_ = open_output_file(path, "wt");
  if (file_ == nullptr) report_error(kErrCreateMap, path, Module::kConv);
  return file_ != nullptr;
}

void OutputFile::write(std::string_view text) {
  if (held_.size() + text.size() < kHeldBytes) {
    held_ += text;
    return;
  }
  flush_held();
  if (!failed_ && !write_bytes(file_, text)) failed_ = true;
}

void OutputFile::flush_held() {
  if (!failed_ && !write_bytes(file_, held_)) failed_ = true;
  held_.clear();
}

bool OutputFile::close() {
  flush_held();
  // Only a complete file replaces the one before; a failed one is deleted.
  bool closed = failed_ ? close_file(file_) : commit_output_file(file_);
  file_ = nullptr;
  if (failed_ || !closed) {
    report_error(kErrWriteFile, path_, Module::kConv);
    return false;
  }
  return true;
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) (void)close_file(file_);
}

OutputData::OutputData() = default;
OutputData::~OutputData() = default;

const Program* OutputData::program() {
  if (!program_ && !failed_) {
    program_ = std::make_unique<Program>();
    failed_ = !program_->load();
  }
  return failed_ ? nullptr : program_.get();
}

CallGraph* OutputData::graph() {
  if (!graph_ && program() != nullptr) {
    graph_ = std::make_unique<CallGraph>();
    failed_ = !graph_->build(*program_);
  }
  return failed_ ? nullptr : graph_.get();
}

namespace {

// Writes the outputs after the text map side by side in worker processes
// where there are two or more of them, and the seam of the tests is not
// set (its counts are the process's own). Each reads the object files
// itself. Gives the number of the first output left to write here, one
// after the other (0 when the workers were not used): a writer that failed
// in a copy runs again here, so that the error report is this process's.
//
// The commits are held meanwhile (there are two outputs or more): a copy
// leaves its output complete under its temporary name, which this process
// watches while the copies run, and takes over for the commits of the run
// once its job is done. Whatever a copy left of an output written here
// again is deleted first.
std::size_t write_with_workers(const std::vector<const OutputWriter*>& writers) {
  if (writers.size() < 2 || faults_active() || worker_processes(true, writers.size()) < 2) {
    return 0;
  }
  std::vector<std::string> names;
  for (const OutputWriter* writer : writers) names.push_back(output_file_of(writer->format));
  std::vector<std::string_view> files, folders;
  for (std::size_t k = 0; k < writers.size(); ++k) {
    (writers[k]->ours ? folders : files).push_back(names[k]);
  }
  watch_unfinished_outputs(files);
  watch_unfinished_outputs(folders, true);
  WorkerJobs jobs;
  jobs.count = static_cast<int>(writers.size());
  jobs.processes = jobs.count;
  jobs.run = [&](int job, File*) {
    OutputData data;
    return writers[static_cast<std::size_t>(job)]->write(data);
  };
  int done = run_jobs(jobs);
  std::size_t written = done < 0 ? 0 : static_cast<std::size_t>(done);
  files.clear();
  folders.clear();
  for (std::size_t k = 0; k < writers.size(); ++k) {
    if (k < written) {
      adopt_held_output(names[k], writers[k]->ours);
    } else {
      (writers[k]->ours ? folders : files).push_back(names[k]);
    }
  }
  drop_unfinished_outputs(files, true);
  drop_unfinished_outputs(folders, true, true);
  return written;
}

bool write_outputs(const std::vector<const OutputWriter*>& writers) {
  OutputData data;
  std::vector<const OutputWriter*> after_text;
  for (const OutputWriter* writer : writers) {
    if (writer->format == OutputFormat::kText) {
      if (!writer->write(data)) return false;
    } else {
      after_text.push_back(writer);
    }
  }
  for (std::size_t i = write_with_workers(after_text); i < after_text.size(); ++i) {
    if (!after_text[i]->write(data)) return false;
  }
  return true;
}

}  // namespace

bool generate_outputs() {
  std::vector<const OutputWriter*> writers;
  for (const OutputWriter& writer : kOutputWriters) {
    if (long_settings.wants(writer.format)) writers.push_back(&writer);
  }
  if (long_settings.wants(OutputFormat::kHtml) && !check_html_folder()) return false;
  if (writers.size() < 2) return write_outputs(writers);
  // None replaces the output of the run before until all are complete: a
  // run that fails on the last leaves the first as it was too.
  hold_output_commits();
  if (!write_outputs(writers)) {
    drop_held_outputs();
    return false;
  }
  std::string failed;
  if (place_held_outputs(failed)) return true;
  report_error(kErrWriteFile, failed, Module::kConv);
  return false;
}

}  // namespace lx
