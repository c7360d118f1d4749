#include "project/generation.h"

#include <string>

#include "driver/console.h"
#include "driver/errors.h"
#include "object/object_format.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/system.h"
#include "project/project_file.h"
#include "scan/scanner.h"

namespace lx {

namespace {

constexpr const char* kGeneratingHeading = "Generating object file(s)";

// Make keeps an object file only when it is newer than its source, object
// files are not deleted after use, and the file is intact. The tests stop at
// the first that fails, so the file is opened only when the others hold.
bool keep_object_file(GenerationMode mode, const ProjectRecord& record,
                      const FileStamp& source_stamp) {
  if (mode != GenerationMode::kMake) return false;
  FileStamp object_stamp;  // all zero, older than any source, when missing
  (void)file_stamp(record.object_path(), object_stamp);
  return newer_stamp(object_stamp, source_stamp) && settings.dtu == 0 &&
         object_file_usable(record.object_path());
}

bool refresh_record(std::int32_t i) {
  ProjectRecord record;
  if (!read_record(i, record)) return false;
  record.set_object(object_path_of(record.source_path()));
  ScopedFile object(record.object_path(), "r+b");
  if (!object) {
    report_error(kErrOpenFile, record.object_path(), Module::kPrjct);
    return false;
  }
  if (!read_totals(object.get(), record.totals) || !read_trailer(object.get(), record.trailer)) {
    return false;
  }
  (void)object.close();
  record.refreshed = 1;
  return write_record(i, record);
}

}  // namespace

bool generate_objects(GenerationMode mode) {
  if (!project.valid) {
    report_error(kErrInternal, Module::kPrjct);
    return false;
  }
  if (mode == GenerationMode::kLink) return true;
  bool made = false;
  for (std::int32_t i = 1; i <= project.count; ++i) {
    ProjectRecord record;
    if (!read_record(i, record)) return false;
    FileStamp source_stamp;
    if (!file_stamp(record.source_path(), source_stamp)) {
      report_error(kErrTimeStamp, record.source_path(), Module::kPrjct);
      return false;
    }
    if (keep_object_file(mode, record, source_stamp)) continue;
    if (!made) say(3, "%s:\n", kGeneratingHeading);
    made = true;
    if (!scan_source(record.source_path(), record.object_path())) return false;
  }
  if (made && settings.dis > 0) write_stdout("\n");
  return true;
}

bool refresh_project_records() {
  if (!project.valid) return false;
  for (std::int32_t i = 1; i <= project.count; ++i) {
    if (!refresh_record(i)) return false;
  }
  return true;
}

}  // namespace lx
