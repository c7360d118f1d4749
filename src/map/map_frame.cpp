#include "map/map_frame.h"

#include "base/console.h"
#include "base/errors.h"
#include "map/map_layout.h"
#include "map/map_note.h"
#include "map/outputs.h"
#include "map/sections.h"
#include "object/map_data.h"
#include "options/long_options.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "project/generation.h"
#include "project/project_file.h"

namespace lx {

namespace {

constexpr const char kGeneratingMap[] = "Generating map";
constexpr const char kMapUpToDate[] = "Map up to date, left as it is";
constexpr const char kSelectionDelimiters[] = "(), \t\n";
constexpr std::size_t kSelectionFieldSize = kMaxNameLength + 1;

struct MapSection {
  std::int16_t Settings::*option;
  bool (*write)(MapContext&);
};

// The fixed order of the sections.
constexpr MapSection kMapSections[] = {
    {&Settings::iti, write_total_information}, {&Settings::ifr, write_function_register},
    {&Settings::ilf, write_call_list},         {&Settings::iil, write_identifier_list},
    {&Settings::csi, write_calling_sequences}, {&Settings::ili, write_line_info_section},
};

// Writes the sections into the created map file and frees the table.
bool fill_map(MapContext& map) {
  if (!load_function_table(map)) return false;
  bool ok = write_map_sections(map);
  map.functions.clear();
  return ok;
}

}  // namespace

char MapContext::line_letter() const {
  return several ? kGlobalLetter : kLocalLetter;
}

std::string make_map_file_name(std::string_view source) {
  return map_path_of(source);
}

bool generate_map() {
  ProjectRecord first;
  if (!read_record(1, first)) return false;
  MapContext map;
  map.map_path = make_map_file_name(first.source_path());
  say(3, "%s:\n%s\n", kGeneratingMap, map.map_path.c_str());
  // With kept object files, a map made from exactly these inputs stays.
  std::string inputs = map_note_wanted() ? describe_map_inputs(map.map_path) : std::string();
  if (map_is_current(map.map_path, inputs)) {
    say(3, "%s\n", kMapUpToDate);
    return true;
  }
  map.several = project.count >= 2;
  if (map.several) {
    if (!build_project_map_data()) return false;
    map.data_path = temp_names.work(5);
    map.records_refreshed = true;
    // The text map reads only the merged map data from here on; the other
    // outputs read the object files again.
    if (long_settings.formats == 1u << static_cast<unsigned>(OutputFormat::kText)) {
      release_run_store();
    }
  } else {
    map.data_path = std::string(first.object_path());
  }
  map.map = open_output_file(map.map_path, "wt");
  if (!map.map) {
    report_error(kErrCreateMap, map.map_path, Module::kConv);
    return false;
  }
  bool ok = fill_map(map);
  // The sections report no failed write of their own: name the map file
  // when nothing else was reported. Any other failure of a section is one
  // of reading the map-data source.
  if (!ok && write_failed(map.map)) report_error(kErrWriteFile, map.map_path, Module::kConv);
  if (!ok) report_error(kErrReadFile, map.data_path, Module::kConv);
  // A map whose last bytes never reached the disk is a failed write. Only a
  // complete map replaces the one before.
  if (!ok) {
    (void)close_file(map.map);
  } else if (!commit_output_file(map.map)) {
    report_error(kErrWriteFile, map.map_path, Module::kConv);
    ok = false;
  }
  map.map = nullptr;
  if (!ok) return false;
  note_map(map.map_path, inputs);
  erase_line();
  return true;
}

bool build_project_map_data(const MapDataSections& sections) {
  std::vector<MapDataSource> sources;
  if (project.count >= 2) {
    if (!refresh_project_records()) return false;
    for (std::int32_t i = 1; i <= project.count; ++i) {
      ProjectRecord record;
      if (!read_record(i, record)) return false;
      sources.push_back({std::string(record.object_path()), record.totals, record.trailer});
    }
  }
  return build_map_data_file(std::move(sources), temp_names.work(5), sections);
}

bool write_map_sections(MapContext& map) {
  if (!map.records_refreshed && !refresh_project_records()) return false;
  for (const MapSection& section : kMapSections) {
    if (settings.*section.option != 0 && !section.write(map)) return false;
  }
  return true;
}

bool open_map_data(const MapContext& map, Module module, ScopedFile& data, Trailer& trailer) {
  data = ScopedFile(map.data_path, "r+b");
  if (!data) {
    report_error(map.several ? kErrOpenTemporary : kErrOpenFile, map.data_path, module);
    return false;
  }
  if (read_trailer(data.get(), trailer)) return true;
  report_error(kErrReadFile, map.data_path, module);
  data = ScopedFile();
  return false;
}

Selection::Selection(std::string_view list, bool given) : given_(given) {
  if (!given_) return;
  std::string field;
  for (int k = 1; nth_field(k, kSelectionFieldSize, field, list, kSelectionDelimiters); ++k) {
    names_.insert(field);
  }
}

bool Selection::is_selected(std::string_view name) const {
  return !given_ || names_.find(name) != names_.end();
}

bool is_selected(std::string_view name, std::string_view list, bool given) {
  return Selection(list, given).is_selected(name);
}

}  // namespace lx
