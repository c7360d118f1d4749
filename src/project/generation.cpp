#include "project/generation.h"

#include <algorithm>
#include <string>
#include <vector>

#include "driver/console.h"
#include "driver/errors.h"
#include "driver/memory.h"
#include "object/object_format.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/workers.h"
#include "project/project_file.h"
#include "scan/scanner.h"

namespace lx {

namespace {

constexpr const char* kGeneratingHeading = "Generating object file(s)";

ObjectCheckRules object_check_rules() {
  ObjectCheckRules rules;
  rules.identifiers_rise = settings.iln != 0;
  return rules;
}

// Make keeps an object file only when it is newer than its source, object
// files are not deleted after use, and the file is intact. The tests stop at
// the first that fails, so the file is opened only when the others hold.
bool keep_object_file(GenerationMode mode, const ProjectRecord& record,
                      const FileStamp& source_stamp) {
  if (mode != GenerationMode::kMake) return false;
  FileStamp object_stamp;  // all zero, older than any source, when missing
  (void)file_stamp(record.object_path(), object_stamp);
  return newer_stamp(object_stamp, source_stamp) && settings.dtu == 0 &&
         object_file_usable(record.object_path(), object_check_rules());
}

bool read_failed(std::string_view path) {
  report_error(kErrReadFile, path, Module::kPrjct);
  return false;
}

// The totals and the trailer of an object file this run made or found
// whole.
bool read_made_object(File* object, ProjectRecord& record) {
  if (read_totals(object, record.totals) && read_trailer(object, record.trailer)) return true;
  return read_failed(record.object_path());
}

// A Link run takes object files that no run has looked at: each is read
// whole and used only when it is whole and consistent.
bool read_kept_object(File* object, ProjectRecord& record) {
  std::string image;
  if (!read_object_image(object, image)) return read_failed(record.object_path());
  if (object_image_fault(image, object_check_rules()) != nullptr) {
    last_os_error = 0;  // damage, not a failed system call
    return read_failed(record.object_path());
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
  record.trailer = Trailer::decode(bytes + image.size() - kTrailerSize);
  record.totals = TotalsRecord::decode(bytes + record.trailer.totals());
  return true;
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
  bool read = settings.met == 1 ? read_kept_object(object.get(), record)
                                : read_made_object(object.get(), record);
  if (!read) return false;
  (void)object.close();
  record.refreshed = 1;
  return write_record(i, record);
}

// Below this many bytes of sources to make, worker processes cost more
// than they save.
constexpr std::int64_t kWorthWorkers = std::int64_t{1} << 20;

struct Job {
  std::int32_t index;  // of the project record
  ProjectRecord record;
};

// Makes the object files of the first records side by side in worker
// processes, where that ends as making them one after another would:
// with dtu on, which deletes every object file when the run ends, so that a
// run that fails part-way leaves the same files; with no two sources
// sharing an object file; and with no fault of the test seam set, whose
// counts are the process's own. The console shows what it would show for
// one source after another. Gives the number of the first record left to
// make one after another (1 when the workers were not used, count + 1 when
// they made everything), or 0 after reporting a failure. `made` tells
// whether the heading was shown.
std::int32_t make_with_workers(GenerationMode mode, bool& made) {
  if (settings.dtu == 0 || faults_active() || project.count < 2) return 1;
  std::vector<Job> jobs;
  std::vector<std::string_view> objects;
  for (std::int32_t i = 1; i <= project.count; ++i) {
    if (static_cast<std::size_t>(i) > project.records.size()) break;
    jobs.push_back({i, project.records[static_cast<std::size_t>(i - 1)]});
  }
  for (const Job& job : jobs) objects.push_back(job.record.object_path());
  std::sort(objects.begin(), objects.end());
  if (std::adjacent_find(objects.begin(), objects.end()) != objects.end()) return 1;

  // The records whose object files are to be made, up to the first whose
  // source has no stamp, which is left to the loop that reports it.
  std::vector<Job> to_make;
  std::int64_t bytes = 0;
  std::int32_t next = 1;
  for (const Job& job : jobs) {
    FileStamp source_stamp;
    std::int64_t length = 0;
    if (!file_stamp(job.record.source_path(), source_stamp, &length)) break;
    next = job.index + 1;
    if (keep_object_file(mode, job.record, source_stamp)) continue;
    to_make.push_back(job);
    bytes += std::max<std::int64_t>(length, 0);
  }
  int workers = worker_processes(bytes >= kWorthWorkers, to_make.size());
  if (workers < 2 || to_make.size() < 2) return 1;
  if (!make_worker_file_names(workers)) return 0;

  say(3, "%s:\n", kGeneratingHeading);
  made = true;
  const std::int64_t budget = memory_budget();
  WorkerJobs work;
  work.count = static_cast<int>(to_make.size());
  work.processes = workers;
  work.start = [&](int copy) {
    std::size_t first = static_cast<std::size_t>(copy) * temp_names.tmp.size();
    for (std::size_t k = 0; k < temp_names.tmp.size(); ++k) {
      temp_names.tmp[k] = temp_names.worker_names[first + k];
      hold_in_memory(temp_names.tmp[k]);
    }
    set_memory_budget(budget / workers);
  };
  work.run = [&](int k, File*) {
    const ProjectRecord& record = to_make[static_cast<std::size_t>(k)].record;
    return scan_source(record.source_path(), record.object_path());
  };
  int done = run_jobs(work);
  if (done < 0) return to_make.front().index;
  if (static_cast<std::size_t>(done) == to_make.size()) return next;
  // The first that failed is made again here, where its report is made.
  return to_make[static_cast<std::size_t>(done)].index;
}

}  // namespace

bool generate_objects(GenerationMode mode) {
  if (!project.valid) {
    report_error(kErrInternal, Module::kPrjct);
    return false;
  }
  if (mode == GenerationMode::kLink) return true;
  bool made = false;
  std::int32_t first = make_with_workers(mode, made);
  if (first == 0) return false;
  for (std::int32_t i = first; i <= project.count; ++i) {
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
