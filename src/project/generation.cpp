#include "project/generation.h"

#include <algorithm>
#include <span>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "base/memory.h"
#include "format/object_format.h"
#include "object/object_check.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/side_by_side.h"
#include "platform/system.h"
#include "platform/workers.h"
#include "project/object_making.h"
#include "project/project_file.h"
#include "project/source_freshness.h"
#include "project/source_names.h"

namespace lx {

namespace {

constexpr const char* kGeneratingHeading = "Generating object file(s)";

// An object file that carries the hash of the bytes it was made with holds
// them still: a change that leaves every part consistent (a depth, a count
// of comment blocks, a letter of a name) is caught only so.
bool object_image_whole(File* object, std::string_view image) {
  std::uint64_t tag = 0;
  return !read_file_tag(object, tag) || tag == hash_bytes(image);
}

ObjectCheckRules object_check_rules() {
  ObjectCheckRules rules;
  rules.identifiers_rise = settings.iln != 0;
  return rules;
}

// A kept object file stands for its source only when it is whole and
// consistent and was made for that source: its header names the source as
// given, so that an object file copied over it, or left by a source that
// once had its path, is never taken for it. `recorded` gets what it
// records of the source.
bool object_fits_source(File* object, const ProjectRecord& record, SourceRecord& recorded) {
  std::string image;
  return read_object_image(object, image) && object_image_whole(object, image) &&
         object_image_fault(image, object_check_rules()) == nullptr &&
         check_object_source(object, record.source_path(), recorded);
}

// The version of a kept object file before it is read, so that a file
// changed while it is checked never counts as checked. A file that cannot
// be asked has none; the open that follows reports it.
FileVersion version_before_reading(std::string_view path) {
  FileVersion version;
  const int os_error = last_os_error;
  if (!file_version(path, version)) version = FileVersion{};
  last_os_error = os_error;
  return version;
}

bool checked_earlier(const CheckedObjects* checked, const ProjectRecord& record,
                     const FileVersion& version) {
  if (checked == nullptr || version.length < 0) return false;
  auto found = checked->earlier.find(std::string(record.object_path()));
  return found != checked->earlier.end() && found->second.version == version &&
         found->second.source == record.source_path();
}

// As object_fits_source, but a file of the version an earlier run checked
// only has its header compared. With `source` (the version of the source
// before its object file was checked), the source must still hold the bytes
// the file was made from (source_freshness.h); Link asks nothing of the
// source. A file that fits is noted as checked now.
bool kept_object_fits(File* object, const ProjectRecord& record, const FileVersion& version,
                      const FileVersion* source, CheckedObjects* checked) {
  SourceRecord recorded;
  bool fits = checked_earlier(checked, record, version)
                  ? check_object_source(object, record.source_path(), recorded)
                  : object_fits_source(object, record, recorded);
  FileVersion origin;
  const bool has_origin = fits && source != nullptr && read_output_origin(object, origin);
  fits = fits &&
         (source == nullptr || source_unchanged(record.source_path(), *source, record.object_path(),
                                                version, has_origin ? &origin : nullptr, recorded));
  if (fits && checked != nullptr && version.length >= 0) {
    checked->now[std::string(record.object_path())] = version;
  }
  return fits;
}

// What the test whether a record's object file is to be made found. Each
// record is tested once: a test that failed stays failed.
struct Examined {
  bool stamped = false;  // its source has a time stamp
  int os_error = 0;      // when not, the system's error number
  bool keep = false;     // its object file is kept
  std::int64_t length = 0;
  FileVersion source;  // the source's version as its stamp found it
  // A newer object file that could not be opened is made anew; its error
  // is recorded where the one after the other run meets it, just before
  // the file is made (note_examined), so that it stands first only where
  // it would there.
  bool unopened = false;
  int unopened_os_error = 0;
};

// Make keeps an object file only when it is newer than its source, object
// files are not deleted after use, and the file fits the source. The tests
// stop at the first that fails, so the file is opened only when the others
// hold: worth_checking asks the first two.
bool worth_checking(GenerationMode mode, const ProjectRecord& record,
                    const FileStamp& source_stamp) {
  if (mode != GenerationMode::kMake || settings.dtu != 0) return false;
  FileStamp object_stamp;  // all zero, older than any source, when missing
  (void)file_stamp(record.object_path(), object_stamp);
  return newer_stamp(object_stamp, source_stamp);
}

// The check of a kept object file that is worth it, with the version it had
// before it was read.
bool kept_object_checks(const ProjectRecord& record, CheckedObjects* checked, Examined& found,
                        FileVersion& version) {
  version = version_before_reading(record.object_path());
  ScopedFile object(record.object_path(), "r+b");
  if (!object) {
    found.unopened = true;
    found.unopened_os_error = last_os_error;
    return false;
  }
  return kept_object_fits(object.get(), record, version, &found.source, checked);
}

bool keep_object_file(GenerationMode mode, const ProjectRecord& record,
                      const FileStamp& source_stamp, CheckedObjects* checked, Examined& found) {
  FileVersion version;
  return worth_checking(mode, record, source_stamp) &&
         kept_object_checks(record, checked, found, version);
}

void note_examined(const Examined& found, const ProjectRecord& record) {
  if (!found.unopened) return;
  last_os_error = found.unopened_os_error;
  report_error(kErrOpenFile, record.object_path(), Module::kConv);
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
  if (!object_image_whole(object, image) ||
      object_image_fault(image, object_check_rules()) != nullptr) {
    last_os_error = 0;  // damage, not a failed system call
    return read_failed(record.object_path());
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
  record.trailer = Trailer::decode(bytes + image.size() - kTrailerSize);
  record.totals = TotalsRecord::decode(bytes + record.trailer.totals());
  return true;
}

// Link makes nothing: an object file that is damaged or made for another
// source ends the run. One that cannot be opened is left to the refresh,
// which reports it.
bool check_linked_objects(CheckedObjects* checked) {
  for (std::int32_t i = 1; i <= project.count; ++i) {
    ProjectRecord record;
    if (!read_record(i, record)) return false;
    const FileVersion version = version_before_reading(record.object_path());
    ScopedFile object(record.object_path(), "r+b");
    if (!object || kept_object_fits(object.get(), record, version, nullptr, checked)) continue;
    report_error(kErrForeignObject, record.object_path(), Module::kPrjct);
    return false;
  }
  return true;
}

// The totals and the trailer of the object files that worker copies made,
// by record (index i - 1), read here as each was delivered, while the
// copies made the rest: the refresh that follows takes them instead of
// opening each file again after the last was made. Only outside the test
// seam, which counts the reads in their usual order.
struct EarlyRead {
  bool read = false;
  std::string path;  // of the object file read
  TotalsRecord totals;
  Trailer trailer;
};
std::vector<EarlyRead> early_reads;

// Reads what the refresh of record i would read, when it can, without a
// report: whatever fails is left to the refresh, which reports it.
void read_made_object_early(std::int32_t i) {
  const auto k = static_cast<std::size_t>(i - 1);
  if (k >= project.records.size() || k >= early_reads.size()) return;
  EarlyRead& early = early_reads[k];
  early.path = std::string(project.records[k].object_path());
  const int os_error = last_os_error;
  {
    ScopedFile object(early.path, "r+b");
    early.read = object && read_totals(object.get(), early.totals) &&
                 read_trailer(object.get(), early.trailer);
  }
  last_os_error = os_error;
}

bool refresh_record(std::int32_t i, const std::string& object_path) {
  ProjectRecord record;
  if (!read_record(i, record)) return false;
  record.set_object(object_path);
  const auto k = static_cast<std::size_t>(i - 1);
  if (settings.met != 1 && k < early_reads.size() && early_reads[k].read &&
      early_reads[k].path == record.object_path()) {
    record.totals = early_reads[k].totals;
    record.trailer = early_reads[k].trailer;
  } else {
    ScopedFile object(record.object_path(), "r+b");
    if (!object) {
      report_error(kErrOpenFile, record.object_path(), Module::kPrjct);
      return false;
    }
    bool read = settings.met == 1 ? read_kept_object(object.get(), record)
                                  : read_made_object(object.get(), record);
    if (!read) return false;
    (void)object.close();
  }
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

// Below this many sources, threads for their stamps cost more than they save.
constexpr std::size_t kStampsWorthThreads = 256;

Examined examine(GenerationMode mode, const ProjectRecord& record, CheckedObjects* checked) {
  Examined found;
  FileStamp source_stamp;
  found.stamped = file_stamp(record.source_path(), source_stamp, &found.length, &found.source);
  if (!found.stamped) {
    found.os_error = last_os_error;
    return found;
  }
  found.keep = keep_object_file(mode, record, source_stamp, checked, found);
  return found;
}

Examined examined_stamp(const StampAnswer& stamp) {
  Examined found;
  found.stamped = stamp.stamped;
  found.length = stamp.length;
  found.source = stamp.version;
  found.os_error = stamp.os_error;
  return found;
}

// The stamps of the jobs' sources, up to and with the first that has none.
std::vector<StampAnswer> source_stamps(const std::vector<Job>& jobs) {
  std::vector<std::string_view> sources;
  sources.reserve(jobs.size());
  for (const Job& job : jobs) sources.push_back(job.record.source_path());
  return file_stamps(sources, side_by_side_threads(jobs.size() >= kStampsWorthThreads));
}

// Below this many kept object files to check, worker processes cost more
// than they save.
constexpr std::size_t kChecksWorthWorkers = 64;
constexpr std::size_t kChecksPerJob = 128;

// What a worker copy tells of the check of one kept object file, as a line:
// "K" and the version it had (kept), "N" (made anew), or "U" and the
// system's error number (it could not be opened).
std::string check_answer(const Examined& found, bool keep, const FileVersion& version) {
  if (found.unopened) return "U " + std::to_string(found.unopened_os_error) + "\n";
  if (!keep) return "N\n";
  return "K " + std::to_string(version.length) + " " + std::to_string(version.modified) + " " +
         std::to_string(version.changed) + " " + std::to_string(version.device) + " " +
         std::to_string(version.inode) + "\n";
}

// Takes what check_answer told into `found`, and notes a kept file as
// checked now.
bool take_check_answer(std::string_view line, const ProjectRecord& record, Examined& found,
                       CheckedObjects* checked) {
  std::istringstream in{std::string(line)};
  char code = 0;
  in >> code;
  if (code == 'U') {
    found.unopened = true;
    return static_cast<bool>(in >> found.unopened_os_error);
  }
  if (code == 'N') return true;
  FileVersion version;
  if (code != 'K' || !(in >> version.length >> version.modified >> version.changed >>
                       version.device >> version.inode)) {
    return false;
  }
  found.keep = true;
  if (version.length >= 0) checked->now[std::string(record.object_path())] = version;
  return true;
}

// With kept object files (dtu off, and a `checked` to note them in), the
// sources are stamped first, one after another, up to the first that has no
// stamp; then the object files worth it are checked, in worker processes
// when there are many: each is read whole, so on a large project the
// checks cost more than all the rest of a run that makes nothing.
void examine_kept(GenerationMode mode, const std::vector<Job>& jobs,
                  std::vector<Examined>& examined, CheckedObjects* checked) {
  std::vector<std::size_t> wanted;
  std::vector<StampAnswer> stamps = source_stamps(jobs);
  for (std::size_t k = 0; k < stamps.size(); ++k) {
    const Examined& found = examined.emplace_back(examined_stamp(stamps[k]));
    if (found.stamped && worth_checking(mode, jobs[k].record, stamps[k].stamp)) {
      wanted.push_back(k);
    }
  }
  auto check_here = [&](std::size_t k) {
    FileVersion version;
    Examined& found = examined[k];
    found.keep = kept_object_checks(jobs[k].record, checked, found, version);
  };
  const std::size_t job_count = (wanted.size() + kChecksPerJob - 1) / kChecksPerJob;
  int workers = worker_processes(wanted.size() >= kChecksWorthWorkers, job_count);
  if (workers < 2) {
    for (std::size_t k : wanted) check_here(k);
    return;
  }
  WorkerJobs work;
  work.count = static_cast<int>(job_count);
  work.processes = workers;
  auto share = [&](int job) {
    std::size_t first = static_cast<std::size_t>(job) * kChecksPerJob;
    return std::span<const std::size_t>(wanted).subspan(
        first, std::min(kChecksPerJob, wanted.size() - first));
  };
  work.run = [&](int job, File*) {
    std::string answers;
    for (std::size_t k : share(job)) {
      Examined found = examined[k];
      FileVersion version;
      bool keep = kept_object_checks(jobs[k].record, checked, found, version);
      answers += check_answer(found, keep, version);
    }
    write_stdout(answers);
    return true;
  };
  int answered = 0;
  work.deliver = [&](std::string_view text) {
    std::span<const std::size_t> records = share(answered);
    for (std::size_t k : records) {
      std::size_t end = text.find('\n');
      if (end == std::string_view::npos ||
          !take_check_answer(text.substr(0, end), jobs[k].record, examined[k], checked)) {
        return false;
      }
      text.remove_prefix(end + 1);
    }
    ++answered;
    return text.empty();
  };
  (void)run_jobs(work);
  // What the copies did not answer is checked here.
  for (int job = std::max(answered, 0); job < work.count; ++job) {
    for (std::size_t k : share(job)) {
      Examined& found = examined[k];  // what the stamp found stays
      found.keep = found.unopened = false;
      found.unopened_os_error = 0;
      checked->now.erase(std::string(jobs[k].record.object_path()));
      check_here(k);
    }
  }
}

// Makes the object files of the first records side by side in worker
// processes, where that ends as making them one after another would: the
// console shows what it would show for one source after another, and the
// report and the exit code of a failure are those of the first source that
// fails, made again here, where it is reported. Those the workers did not
// make, from the first that failed on, are made here. Not when two records
// share an object file (only a source named twice does, source_names.h).
//
// The object files a failed run leaves: each is the one it replaces, or
// complete, since every object file is written whole before it is renamed
// into place, and one that a stopped copy left unfinished is deleted.
// Those that the workers finished after the one that failed stay (with
// dtu on the clean-up deletes them with the others); they are what a run
// that succeeds makes.
//
// Gives the number of the first record left to make one after another (1
// when the workers were not used, the record after those they were given
// when they were), or 0 after reporting a failure. `made` tells whether the
// heading was shown; `examined` gets the tests of the first records, up to
// the first whose source has no stamp, which is left to the loop that
// reports it.
std::int32_t make_with_workers(GenerationMode mode, bool& made, std::vector<Examined>& examined,
                               CheckedObjects* checked) {
  if (project.count < 2) return 1;
  std::vector<Job> jobs;
  for (std::int32_t i = 1; i <= project.count; ++i) {
    if (static_cast<std::size_t>(i) > project.records.size()) break;
    jobs.push_back({i, project.records[static_cast<std::size_t>(i - 1)]});
  }
  std::unordered_set<std::string_view> objects;
  objects.reserve(jobs.size());
  for (const Job& job : jobs) {
    if (!objects.insert(job.record.object_path()).second) return 1;
  }

  std::vector<Job> to_make;
  std::int64_t bytes = 0;
  std::int32_t next = 1;
  if (checked != nullptr) {
    examine_kept(mode, jobs, examined, checked);
  } else if (faults_active()) {
    // The test seam numbers the calls: each record is examined in turn.
    for (const Job& job : jobs) {
      if (!examined.emplace_back(examine(mode, job.record, checked)).stamped) break;
    }
  } else {
    std::vector<StampAnswer> stamps = source_stamps(jobs);
    for (std::size_t k = 0; k < stamps.size(); ++k) {
      Examined& found = examined.emplace_back(examined_stamp(stamps[k]));
      if (found.stamped) {
        found.keep = keep_object_file(mode, jobs[k].record, stamps[k].stamp, checked, found);
      }
    }
  }
  for (std::size_t k = 0; k < examined.size(); ++k) {
    const Job& job = jobs[k];
    const Examined& found = examined[k];
    if (!found.stamped) break;
    next = job.index + 1;
    if (found.keep) continue;
    to_make.push_back(job);
    bytes += std::max<std::int64_t>(found.length, 0);
  }
  int workers = worker_processes(bytes >= kWorthWorkers, to_make.size());
  if (workers < 2 || to_make.size() < 2) return 1;

  say(3, "%s:\n", kGeneratingHeading);
  made = true;
  const std::int64_t budget = memory_budget();
  // The work files of the jobs: those of the run here, and files of its own
  // in each copy, which have no names in the ptf folder, so that whenever
  // and however the copy ends nothing of them is left there.
  WorkFileNames job_work = temp_names;
  WorkerJobs work;
  work.count = static_cast<int>(to_make.size());
  work.processes = workers;
  work.start = [&](int) {
    for (std::string& name : job_work.tmp) {
      if (!make_unnamed_file(settings.ptf, name)) return false;
      hold_in_memory(name);
    }
    set_memory_budget(budget / workers);
    return true;
  };
  work.run = [&](int k, File*) {
    const ProjectRecord& record = to_make[static_cast<std::size_t>(k)].record;
    return make_object_file(record.source_path(), record.object_path(), job_work);
  };
  int delivered = 0;
  if (!faults_active() && settings.met != 1) {
    early_reads.assign(project.records.size(), EarlyRead{});
    work.deliver = [&](std::string_view text) {
      write_stdout_soon(text);
      read_made_object_early(to_make[static_cast<std::size_t>(delivered++)].index);
      return true;
    };
  }
  // A copy stopped half-way leaves what it wrote of an object file under
  // its temporary name, which only this process can delete.
  std::vector<std::string_view> outputs;
  for (const Job& job : to_make) outputs.push_back(job.record.object_path());
  watch_unfinished_outputs(outputs);
  int done = run_jobs(work);
  drop_unfinished_outputs(outputs, static_cast<std::size_t>(done) != outputs.size());
  if (done < 0) return to_make.front().index;
  for (int k = 0; k < work.count; ++k) {
    const Job& job = to_make[static_cast<std::size_t>(k)];
    note_examined(examined[static_cast<std::size_t>(job.index - 1)], job.record);
    if (k >= done && !run_job_here(work, k, nullptr)) return 0;
  }
  return next;
}

// The object files this run made count as checked, with the version they
// have now.
bool note_made_objects(CheckedObjects* checked) {
  if (checked == nullptr) return true;
  for (std::int32_t i = 1; i <= project.count; ++i) {
    ProjectRecord record;
    if (!read_record(i, record)) return false;
    std::string path(record.object_path());
    if (checked->now.count(path) != 0) continue;
    FileVersion version = version_before_reading(path);
    if (version.length >= 0) checked->now.emplace(std::move(path), version);
  }
  return true;
}

// With dtu on, the object files of a project live only as long as the run:
// they are kept in memory rather than made and deleted on disk, one by one
// (on a large project that cost more than all the rest). An object file
// that does not fit goes to the disk, into the store's file there without
// a name, so that a run killed outright leaves none of them.
void open_object_store(GenerationMode mode) {
  if (settings.dtu == 0 || project.count < 2 || mode == GenerationMode::kLink) return;
  auto outputs = static_cast<std::size_t>(project.count);
  std::string first = project.object_paths.empty() ? std::string() : project.object_paths[0];
  (void)open_run_store(2 * outputs + 64, memory_budget() / 2, first);
}

}  // namespace

std::int32_t checked_rules() {
  return object_check_rules().identifiers_rise ? 3 : 1;
}

bool generate_objects(GenerationMode mode, CheckedObjects* checked) {
  if (!project.valid) {
    report_error(kErrInternal, Module::kPrjct);
    return false;
  }
  close_run_store();  // what an earlier project kept is no longer wanted
  early_reads.clear();
  if (mode == GenerationMode::kLink) return check_linked_objects(checked);
  open_object_store(mode);
  bool made = false;
  std::vector<Examined> examined;
  std::int32_t first = make_with_workers(mode, made, examined, checked);
  if (first == 0) return false;
  for (std::int32_t i = first; i <= project.count; ++i) {
    ProjectRecord record;
    if (!read_record(i, record)) return false;
    auto k = static_cast<std::size_t>(i - 1);
    Examined found = k < examined.size() ? examined[k] : examine(mode, record, checked);
    if (!found.stamped) {
      last_os_error = found.os_error;
      report_error(kErrTimeStamp, record.source_path(), Module::kPrjct);
      return false;
    }
    note_examined(found, record);
    if (found.keep) continue;
    if (!made) say(3, "%s:\n", kGeneratingHeading);
    made = true;
    if (!make_object_file(record.source_path(), record.object_path(), temp_names)) return false;
  }
  if (made && settings.dis > 0) write_stdout("\n");
  return note_made_objects(checked);
}

bool refresh_project_records() {
  if (!project.valid) return false;
  std::vector<std::string> objects;
  if (!project_object_paths(objects)) return false;
  // What was read early stands for this refresh only: a later one reads
  // the files as they stand then.
  bool refreshed = true;
  for (std::int32_t i = 1; i <= project.count && refreshed; ++i) {
    refreshed = refresh_record(i, objects[static_cast<std::size_t>(i - 1)]);
  }
  early_reads.clear();
  return refreshed;
}

}  // namespace lx
