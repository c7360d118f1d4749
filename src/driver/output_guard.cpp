#include "driver/output_guard.h"

#include <set>
#include <utility>

#include "base/errors.h"
#include "map/map_frame.h"
#include "options/option_file.h"
#include "options/run_state.h"
#include "options/settings.h"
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

// A refused run forgets its project, so that the clean-up deletes none of
// the object files (one of which is a source).
bool refuse_outputs(const std::vector<std::string>& sources, const FileSet& outputs) {
  for (const std::string& source : sources) {
    if (outputs.contains(source)) {
      report_error(kErrSourceIsOutput, source, Module::kMain);
      reset_project();
      return false;
    }
  }
  return true;
}

}  // namespace

bool check_project_outputs() {
  FileSet outputs = run_files();
  std::vector<std::string> sources;
  for (std::int32_t i = 1; i <= project.count; ++i) {
    ProjectRecord record;
    if (!read_record(i, record)) return false;
    sources.emplace_back(record.source_path());
    outputs.add(record.object_path());
  }
  // The map is named after the first source; an interrupt deletes it even
  // when no map is made.
  if (!sources.empty()) outputs.add(make_map_file_name(sources.front()));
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
