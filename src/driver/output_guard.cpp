#include "driver/output_guard.h"

#include "base/errors.h"
#include "map/map_frame.h"
#include "options/option_file.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/system.h"
#include "project/project_file.h"

namespace lx {

namespace {

// The files of the run that no pass names after a source: the work files,
// the project file and the option files written.
FileSet run_files() {
  FileSet files;
  for (const std::string& name : temp_names.tmp) {
    if (!name.empty()) files.add(name);
  }
  if (!project.name.empty()) files.add(project.name);
  for (const std::string& name : temp_names.drawn_project_names) files.add(name);
  for (const std::string& name : written_option_files()) files.add(name);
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

bool check_match_outputs(const std::vector<std::string>& sources) {
  FileSet outputs = run_files();
  for (const std::string& source : sources) {
    outputs.add(make_map_file_name(source));
    outputs.add(object_path_of(source));
  }
  return refuse_outputs(sources, outputs);
}

}  // namespace lx
