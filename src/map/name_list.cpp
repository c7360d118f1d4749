#include "map/name_list.h"

#include <vector>

#include "base/console.h"
#include "map/map_frame.h"
#include "map/map_layout.h"
#include "platform/files.h"
#include "project/project_file.h"

namespace lx {

namespace {

bool write_entries(MapContext& map, File* data, const Trailer& trailer, const NameListKind& kind,
                   const WriteReferences& write_references) {
  Selection selection(*kind.list, *kind.given != 0);
  SectionReader reader(data, trailer.offset[kind.section], trailer.offset[kind.section + 1]);
  std::string name;
  std::vector<std::int32_t> lines;
  std::int32_t count = 0;
  while (reader.next(name, lines)) {
    if (!selection.is_selected(name)) continue;
    say(1, "%s: (%s)", kind.step, name.c_str());
    if (!write_text(map.map, kind.name_format, name.c_str()) || !write_references(lines)) return false;
    ++count;
  }
  if (reader.failed()) return false;
  return write_thin_rule(map.map) && write_text(map.map, "%s: %ld\n", kind.total_label, static_cast<long>(count)) &&
         write_close_rule(map.map) && write_section_end(map.map);
}

}  // namespace

bool write_function_reference(const MapContext& map, const FunctionRecord& record) {
  std::string_view name = record.name_view();
  return write_text(map.map, "\t%.*s ()\t%c-%ld\n", static_cast<int>(name.size()), name.data(), map.line_letter(),
                    static_cast<long>(record.headerLine));
}

bool write_references_end(File* map, bool written) { return write_text(map, written ? "\n" : "\n\n"); }

bool write_name_list(MapContext& map, const NameListKind& kind, const WriteReferences& write_references) {
  if (!project.valid) return false;
  say(2, "%s", kind.step);
  const char* title = *kind.given != 0 ? kind.selective_title : kind.title;
  if (!write_open_rule(map.map) || !write_title(map.map, title, "\n\n")) return false;
  ScopedFile data;
  Trailer trailer;
  if (!open_map_data(map, kind.module, data, trailer)) return false;
  if (trailer.offset[kind.section] == trailer.offset[kind.section + 1]) return true;
  return write_entries(map, data.get(), trailer, kind, write_references);
}

}  // namespace lx
