#include "query/query_files.h"

#include <string_view>

#include "options/long_options.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/file_batch.h"
#include "platform/system.h"
#include "project/project_file.h"
#include "project/source_freshness.h"
#include "query/program.h"

namespace lx {

namespace {

bool keeps_object_files() {
  // A count above zero also guarantees ask a first object path to derive the index path from.
  return long_settings.is_query() && settings.dtu == 0 && settings.met == 2 && !faults_active() &&
         project.valid && project.count > 0 &&
         project.records.size() == static_cast<std::size_t>(project.count);
}

// Make keeps an object file only when its stamp is newer than its source's.
bool objects_newer(const std::vector<FileVersion>& sources,
                   const std::vector<FileVersion>& objects) {
  // Both lists must run parallel, one entry a record, since s indexes both.
  for (std::size_t s = 0; s < sources.size(); ++s) {
    if (!newer_stamp(stamp_of_time(objects[s].modified), stamp_of_time(sources[s].modified))) {
      return false;
    }
  }
  return true;
}

// The versions of the sources as the index may record them: one whose times
// could stay as they are through a later write (not settled when it was
// asked, or on a file system without status-change times) is recorded as
// unknown, so that the next query checks its object file, hashing the
// source where its times cannot tell, instead of taking the index's word.
std::vector<FileVersion> recordable_versions(const std::vector<std::string_view>& paths,
                                             const std::vector<FileVersion>& versions,
                                             std::int64_t asked_at) {
  std::vector<FileVersion> recordable = versions;
  for (std::size_t s = 0; s < recordable.size(); ++s) {
    FileVersion& version = recordable[s];
    if (version.length < 0) continue;
    if (!version_settled(version, asked_at) ||
        !device_keeps_change_times(paths[s], version.device)) {
      version.changed = -1;
    }
  }
  return recordable;
}

}  // namespace

void QueryFiles::ask(OutputCheck no_outputs) {
  if (!keeps_object_files()) return;
  const int os_error = last_os_error;
  asked_ = true;
  std::vector<std::string_view> source_paths, object_paths;
  for (const ProjectRecord& record : project.records) {
    source_paths.push_back(record.source_path());
    object_paths.push_back(record.object_path());
  }
  const std::int64_t asked_at = clock_time();
  sources_ = file_versions(source_paths);
  recordable_ = recordable_versions(source_paths, sources_, asked_at);
  std::vector<FileVersion> objects = file_versions(object_paths);
  unchanged_ = index_.open_unchanged(index_path_of(object_paths.front()), source_paths,
                                     object_paths, sources_, objects) &&
               objects_newer(sources_, objects) && no_outputs(sources_);
  last_os_error = os_error;
}

bool QueryFiles::open_index(const Program& program, const CheckedObjects* checked,
                            const NameIndex*& index) {
  index = nullptr;
  if (settings.dtu != 0 || program.sources().empty()) return true;
  if (unchanged_) {
    index = &index_;
    return true;
  }
  bool usable = false;
  if (!index_.open(program, index_path_of(program.sources()[0].object), usable, checked,
                   asked_ ? &recordable_ : nullptr)) {
    return false;
  }
  if (usable) index = &index_;
  return true;
}

}  // namespace lx
