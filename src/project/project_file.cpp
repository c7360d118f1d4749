#include "project/project_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "format/coding.h"
#include "options/long_options.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "project/source_lines.h"

namespace lx {

Project project;

namespace {

template <std::size_t N>
std::string_view view_of(const std::array<char, N>& field) {
  return std::string_view(field.data(), strnlen(field.data(), N));
}

template <std::size_t N>
void set_field(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  std::memcpy(field.data(), text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

// Keeps record i as written, for reading it back and for the break handler,
// which reads the map name from memory, and the object paths of the first
// project.count records while dtu is on (as it is whenever it holds the
// signals back here). The signals are held back only while the handler
// could see a change: a record written again with the same object path, as
// the refresh of every record writes it, changes nothing it reads, and nor
// does a new record, whose path the handler reads only once the count
// takes it in, unless the paths move to a larger block. Each guard is two
// system calls, three passes of a large project's records.
void remember_record(std::int32_t i, const ProjectRecord& record) {
  auto index = static_cast<std::size_t>(i - 1);
  std::string_view object = record.object_path();
  std::vector<std::string>& paths = project.object_paths;
  bool same_path = index < paths.size() && paths[index] == object;
  bool seen = index < static_cast<std::size_t>(std::max(project.count, 0));
  bool moves = index >= paths.capacity();
  std::optional<BreakGuard> guard;
  if (settings.dtu != 0 && ((seen && !same_path) || moves)) guard.emplace();
  if (paths.size() <= index) paths.resize(index + 1);
  if (!same_path) paths[index] = std::string(object);
  if (index < project.records.size()) {
    project.records[index] = record;
  } else if (index == project.records.size()) {
    project.records.push_back(record);
  }
}

std::int64_t record_offset(std::int32_t i) {
  return static_cast<std::int64_t>(kProjectHeader.size()) + 1 +
         (std::int64_t{i} - 1) * static_cast<std::int64_t>(kProjectRecordSize);
}

bool open_project_file() {
  if (project.file) return true;
  project.file = open_file(project.name, "r+b");
  if (!project.file) {
    report_error(kErrOpenProject, project.name, Module::kPrjct);
    return false;
  }
  return true;
}

void drop_project_file() {
  if (project.file) close_file(project.file);
  project.file = nullptr;
}

// A failed operation on the open project file: reported with its name,
// after which the file is given up.
bool project_file_failed(int code) {
  report_error(code, project.name, Module::kPrjct);
  drop_project_file();
  return false;
}

}  // namespace

std::string_view ProjectRecord::source_path() const {
  return view_of(source);
}
std::string_view ProjectRecord::object_path() const {
  return view_of(object);
}
void ProjectRecord::set_source(std::string_view path) {
  set_field(source, path);
}
void ProjectRecord::set_object(std::string_view path) {
  set_field(object, path);
}

void ProjectRecord::encode(unsigned char* out) const {
  std::memset(out, 0, kProjectRecordSize);
  std::memcpy(out, source.data(), source.size());
  std::memcpy(out + 81, object.data(), object.size());
  out[162] = refreshed;
  totals.encode(out + 164);
  trailer.encode(out + 200);
}

ProjectRecord ProjectRecord::decode(const unsigned char* in) {
  ProjectRecord record;
  std::memcpy(record.source.data(), in, record.source.size());
  std::memcpy(record.object.data(), in + 81, record.object.size());
  record.refreshed = in[162];
  record.totals = TotalsRecord::decode(in + 164);
  record.trailer = Trailer::decode(in + 200);
  return record;
}

void reset_project() {
  drop_project_file();
  BreakGuard guard;
  project = Project{};
}

bool create_project(std::string_view name) {
  if (project.valid) {
    project.valid = false;
    drop_project_file();
  }
  {
    BreakGuard guard;  // the break handler reads the name
    project.name = std::string(name);
  }
  project.file = open_file(name, "w+b");
  if (!project.file) {
    report_error(kErrCreateProject, name, Module::kPrjct);
    return false;
  }
  if (!write_text(project.file, "%s%c", std::string(kProjectHeader).c_str(), 26)) {
    drop_project_file();
    report_error(kErrWriteFile, name, Module::kPrjct);
    return false;
  }
  project.valid = true;
  return true;
}

bool append_record(const ProjectRecord& record) {
  if (!project.valid) {
    reset_project();
    if (temp_names.tmpprj.empty() && !draw_project_name()) return false;
    // The records are read back from memory (worker copies too): writing
    // each to the disk as it comes was a system call per record, three
    // times in a run, all the cost of a large project's file. Under the
    // test seam every write stays one that can be made to fail.
    if (!faults_active()) hold_in_memory(temp_names.tmpprj);
    if (!create_project(temp_names.tmpprj)) return false;
  }
  if (!open_project_file()) return false;
  unsigned char bytes[kProjectRecordSize];
  record.encode(bytes);
  if (!seek_file(project.file, record_offset(project.count + 1), 0) ||
      write_items(bytes, kProjectRecordSize, 1, project.file) != 1 || !flush_file(project.file)) {
    drop_project_file();
    report_error(kErrWriteFile, project.name, Module::kPrjct);
    return false;
  }
  remember_record(project.count + 1, record);
  // The break handler reads the paths of the first project.count records:
  // this one stands in place before the count takes it in.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ++project.count;
  return true;
}

bool read_record(std::int32_t i, ProjectRecord& record) {
  if (!project.valid || i < 1 || i > project.count) return false;
  if (static_cast<std::size_t>(i) <= project.records.size()) {
    record = project.records[static_cast<std::size_t>(i - 1)];
    return true;
  }
  if (!open_project_file()) return false;
  unsigned char bytes[kProjectRecordSize];
  if (!seek_file(project.file, record_offset(i), 0)) return project_file_failed(kErrSeek);
  if (read_items(bytes, kProjectRecordSize, 1, project.file) != 1) {
    return project_file_failed(kErrReadFile);
  }
  record = ProjectRecord::decode(bytes);
  return true;
}

bool write_record(std::int32_t i, const ProjectRecord& record) {
  if (!project.valid || i < 1) return false;
  if (!open_project_file()) return false;
  unsigned char bytes[kProjectRecordSize];
  record.encode(bytes);
  if (!seek_file(project.file, record_offset(i), 0)) return project_file_failed(kErrSeek);
  if (write_items(bytes, kProjectRecordSize, 1, project.file) != 1 || !flush_file(project.file)) {
    return project_file_failed(kErrWriteFile);
  }
  remember_record(i, record);
  return true;
}

void close_project() {
  drop_project_file();
}

void clear_record(ProjectRecord& record) {
  record = ProjectRecord{};
}

std::string object_path_of(std::string_view source) {
  std::string object = settings.pof;
  add_backslash(object);
  object += name_part(source);
  strip_extension(object);
  object += kObjectExtension;
  return object;
}

std::string output_path_of(std::string_view source, std::string_view extension) {
  std::string name = settings.pmf;
  add_backslash(name);
  name += name_part(source);
  strip_extension(name);
  name += extension;
  return name;
}

std::string map_path_of(std::string_view source) {
  return output_path_of(source, kMapExtension);
}

bool newer_stamp(const FileStamp& a, const FileStamp& b) {
  const int fields_a[] = {a.year(),   a.month(),   a.day(),       a.hour(),
                          a.minute(), a.seconds(), a.hundredths()};
  const int fields_b[] = {b.year(),   b.month(),   b.day(),       b.hour(),
                          b.minute(), b.seconds(), b.hundredths()};
  for (std::size_t i = 0; i < std::size(fields_a); ++i) {
    if (fields_a[i] != fields_b[i]) return fields_a[i] > fields_b[i];
  }
  return false;
}

bool find_source_of_line(std::int32_t g, std::int32_t& first, ProjectRecord& record) {
  SourceLines sources;
  if (!sources.load()) return false;
  std::int32_t i = sources.find(g, first);
  return i > 0 && read_record(i, record);
}

bool append_source(std::string_view source) {
  ProjectRecord record;
  clear_record(record);
  record.set_source(source);
  return append_record(record);
}

}  // namespace lx
