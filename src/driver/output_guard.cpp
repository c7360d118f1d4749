#include "driver/output_guard.h"

#include <set>
#include <utility>

#include "base/errors.h"
#include "map/map_frame.h"
#include "options/option_file.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/side_by_side.h"
#include "platform/system.h"
#include "project/project_file.h"

namespace lx {

std::vector<std::string> run_file_names() {
  std::vector<std::string> names;
  for (const std::string& name : temp_names.tmp) {
    if (!name.empty()) names.push_back(name);
  }
  if (!project.name.empty()) names.push_back(project.name);
  for (const std::string& name : temp_names.drawn_project_names) names.push_back(name);
  for (const std::string& name : written_option_files()) names.push_back(name);
  return names;
}

namespace {

FileSet run_files() {
  FileSet files;
  for (const std::string& name : run_file_names()) files.add(name);
  return files;
}

// Below this many sources, threads to ask the system cost more than they save.
constexpr std::size_t kWorthThreads = 256;

int guard_threads(std::size_t sources) {
  return side_by_side_threads(sources >= kWorthThreads);
}

// A refused run forgets its project, so that the clean-up deletes none of
// the object files (one of which is a source).
bool refuse_outputs(const std::vector<std::string>& sources, const FileSet& outputs) {
  std::size_t first = outputs.first_contained(sources, guard_threads(sources.size()));
  if (first == sources.size()) return true;
  report_error(kErrSourceIsOutput, sources[first], Module::kMain);
  reset_project();
  return false;
}

}  // namespace

bool check_project_outputs() {
  FileSet outputs = run_files();
  std::vector<std::string> sources, objects;
  for (std::int32_t i = 1; i <= project.count; ++i) {
    ProjectRecord record;
    if (!read_record(i, record)) return false;
    sources.emplace_back(record.source_path());
    objects.emplace_back(record.object_path());
  }
  // The map is named after the first source; an interrupt deletes it even
  // when no map is made.
  if (!sources.empty()) objects.push_back(make_map_file_name(sources.front()));
  outputs.add_each(objects, guard_threads(sources.size()));
  return refuse_outputs(sources, outputs);
}

bool no_source_is_a_run_file(const std::vector<FileVersion>& sources) {
  const int os_error = last_os_error;
  std::vector<std::string> names = run_file_names();
  if (!project.records.empty()) {
    names.push_back(make_map_file_name(project.records.front().source_path()));
  }
  std::set<std::pair<std::int64_t, std::int64_t>> outputs;
  for (const std::string& name : names) {
    FileVersion version;
    // A file that is not there is no existing source (the map, mostly).
    if (file_version(name, version)) outputs.insert({version.device, version.inode});
  }
  last_os_error = os_error;
  for (const FileVersion& source : sources) {
    if (source.inode < 0 || outputs.count({source.device, source.inode}) != 0) return false;
  }
  return true;
}

bool check_match_outputs(const std::vector<std::string>& sources) {
  FileSet outputs = run_files();
  for (const std::string& source : sources) {
    outputs.add(make_map_file_name(source));
    outputs.add(object_path_of(source));
  }
  return refuse_outputs(sources, outputs);
}

}  // namespace lx
