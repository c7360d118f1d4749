#include "driver/output_guard.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/errors.h"
#include "map/map_frame.h"
#include "options/long_options.h"
#include "options/option_file.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/side_by_side.h"
#include "platform/system.h"
#include "project/project_file.h"
#include "query/name_index.h"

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

// The outputs of the project of `source` (its first) and `object` (the
// first object file) that --format or a query writes beside the map and
// the object files: the JSON, the DOT and the pages' folder of a map run,
// or the name index of a query that keeps its object files. Their names
// only: the files in the pages' folder are added by add_pages.
void add_format_names(std::string_view source, std::string_view object,
                      std::vector<std::string>& names) {
  if (long_settings.is_query()) {
    if (settings.dtu == 0) names.push_back(index_path_of(object));
    return;
  }
  for (const OutputFormatInfo& format : kOutputFormats) {
    if (format.format != OutputFormat::kText && long_settings.wants(format.format)) {
      names.push_back(output_path_of(source, format.extension));
    }
  }
}

// The pages' folder of a run is made anew and takes the old one's place,
// which goes with everything in it: each file there (in the folders below
// too) counts as written.
void add_pages(std::span<const std::string> sources, FileSet& outputs) {
  if (long_settings.is_query() || !long_settings.wants(OutputFormat::kHtml)) return;
  const char* extension = kOutputFormats[static_cast<std::size_t>(OutputFormat::kHtml)].extension;
  std::set<std::string> folders;
  for (const std::string& source : sources) folders.insert(output_path_of(source, extension));
  for (const std::string& folder : folders) {
    outputs.add_folder_tree(folder, guard_threads);
  }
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
  // The map and the outputs beside it are named after the first source.
  if (!sources.empty()) {
    const std::string first_object = objects.front();
    objects.push_back(make_map_file_name(sources.front()));
    add_format_names(sources.front(), first_object, objects);
    add_pages(std::span(sources).first(1), outputs);
  }
  outputs.add_each(objects, guard_threads(sources.size()));
  return refuse_outputs(sources, outputs);
}

bool no_source_is_a_run_file(const std::vector<FileVersion>& sources) {
  const int os_error = last_os_error;
  std::vector<std::string> names = run_file_names();
  if (!project.records.empty()) {
    const ProjectRecord& first = project.records.front();
    names.push_back(make_map_file_name(first.source_path()));
    add_format_names(first.source_path(), first.object_path(), names);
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

bool has_run_file_form(std::string_view name) {
  return name.starts_with("lx_") && name.ends_with(kTempExtension);
}

void skip_run_files(const std::string& directory, std::vector<std::string>& names) {
  if (std::none_of(names.begin(), names.end(), has_run_file_form)) return;
  const int os_error = last_os_error;
  const FileSet files = run_files();
  std::erase_if(names, [&](const std::string& name) {
    return has_run_file_form(name) && files.contains(directory + name);
  });
  last_os_error = os_error;
}

bool check_match_outputs(const std::vector<std::string>& sources) {
  FileSet outputs = run_files();
  std::vector<std::string> names;
  for (const std::string& source : sources) {
    names.push_back(make_map_file_name(source));
    std::string object = object_path_of(source);
    add_format_names(source, object, names);
    names.push_back(std::move(object));
  }
  outputs.add_each(names, guard_threads(sources.size()));
  add_pages(sources, outputs);
  return refuse_outputs(sources, outputs);
}

}  // namespace lx
