/*
 * Builds work-file records as byte strings and runs one object build on them. build_from points
 * the global temp_names at a test directory, opens the four input files and the object file, calls
 * build_object_file, closes what was opened, and then reads the results back.
 */
#include "object/work_files.h"

#include <cstdlib>

#include "base/memory.h"
#include "object/object_builder.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"

namespace lx::test {

std::string occurrence(std::string_view name, std::int32_t line) {
  return Bytes().name(name, 80).i32(line);
}

std::string occurrences(std::initializer_list<std::pair<std::string_view, std::int32_t>> list) {
  std::string bytes;
  for (const auto& [name, line] : list) bytes += occurrence(name, line);
  return bytes;
}

std::string name_record(std::string_view name) {
  return Bytes().name(name, 79);
}

std::string function_record(const FunctionRecord& record) {
  std::string bytes(kFunctionRecordSize, '\0');
  record.encode(reinterpret_cast<unsigned char*>(bytes.data()));
  return bytes;
}

FunctionRecord make_function(std::string_view name, std::int32_t header_line,
                             std::int32_t body_line, std::uint16_t line_count) {
  FunctionRecord record;
  record.set_name(name);
  record.bodyOpen = 1;
  record.headerLine = header_line;
  record.bodyLine = body_line;
  record.lineCount = line_count;
  return record;
}

std::string line_records(int count) {
  std::string bytes;
  for (int n = 1; n <= count; ++n) {
    // The values wrap after 16 records: n = 5 gives the bytes 05 00 01 00, and n = 17 gives the
    // same bytes as n = 1.
    bytes += Bytes().u16(static_cast<unsigned>(n) & 0x0f).u8(n % 2).u8(0).str();
  }
  return bytes;
}

ScopedBudget::ScopedBudget(std::int64_t bytes) {
  if (bytes > 0) {
    ::setenv("LX_MEMORY", std::to_string(bytes).c_str(), 1);
  } else {
    ::unsetenv("LX_MEMORY");
  }
  // Must follow the change of the environment, or the old budget would stay in force.
  reset_memory_budget();
}

// Unsets the variable instead of bringing back an earlier value, so scopes must not be nested.
ScopedBudget::~ScopedBudget() {
  ::unsetenv("LX_MEMORY");
  reset_memory_budget();
}

void use_work_names(const TempDir& dir) {
  for (int n = 1; n <= 7; ++n) {
    temp_names.tmp[static_cast<std::size_t>(n - 1)] = dir.file("tmp" + std::to_string(n));
  }
}

namespace {

File* open_work(const std::string& path, const std::string& bytes, const char* mode) {
  // Opening with w+b empties the file, so in that mode the contents go in after the open. In other
  // modes they must be there first, since the handle may be unable to write.
  if (std::string_view(mode) != "w+b") {
    write_file(path, bytes);
    return open_file(path, mode);
  }
  File* file = open_file(path, "w+b");
  if (file && !bytes.empty()) write_bytes(file, bytes);
  return file;
}

}  // namespace

BuildResult build_from(const TempDir& dir, const std::string& source, const TotalsRecord& totals,
                       const WorkData& work, const BuildOptions& options) {
  use_work_names(dir);
  ScanFiles files;
  files.calls = open_work(temp_names.work(1), work.calls, options.modes[0]);
  files.lines = open_work(temp_names.work(2), work.lines, options.modes[1]);
  files.functions = open_work(temp_names.work(3), work.functions, options.modes[2]);
  files.identifiers = open_work(temp_names.work(4), work.identifiers, options.modes[3]);
  std::string object = options.object_path.empty() ? dir.file("out.lxo") : options.object_path;
  files.object = open_file(object, "wb");
  BuildResult result;
  // The && chain calls the builder only if all five files opened; otherwise ok becomes false.
  result.ok = files.calls && files.lines && files.functions && files.identifiers && files.object &&
              build_object_file(source, totals, files, temp_names);
  // Closing comes before reading so that buffered bytes are in the files. Files that opened are
  // closed even if another did not.
  for (File* file : {files.calls, files.lines, files.functions, files.identifiers, files.object}) {
    if (file) close_file(file);
  }
  // A path given by the caller may be a device, so only the default file is read back.
  if (options.object_path.empty()) result.object = read_file(object);
  result.names = read_file(temp_names.work(6));
  return result;
}

}  // namespace lx::test
