#include "map/name_list.h"

#include <vector>

#include "base/console.h"
#include "map/map_frame.h"
#include "map/map_layout.h"
#include "platform/files.h"
#include "project/project_file.h"

namespace lx {

namespace {

// The references of one entry and the line or two that end it.
void append_references(std::string& out, const MapContext& map,
                       std::span<const ListReference> references) {
  out.clear();
  for (const ListReference& reference : references) {
    out += '\t';
    if (reference.function < 0) {
      out.append(line_reference(map.line_letter(), reference.line)).append("\n");
      continue;
    }
    const FunctionRecord& record = map.functions.at(reference.function);
    out.append(record.name_view()).append(" ()\t");
    out.append(line_reference(map.line_letter(), record.headerLine)).append("\n");
  }
  out.append(references.empty() ? "\n\n" : "\n");
}

bool write_entries(MapContext& map, File* data, const Trailer& trailer, const NameListKind& kind,
                   const GatherReferences& gather) {
  Selection selection(*kind.list, *kind.given != 0);
  SectionReader reader(data, trailer.offset[kind.section], trailer.offset[kind.section + 1]);
  std::string name, text;
  std::vector<std::int32_t> lines;
  std::vector<HeldLine> held;
  std::vector<ListReference> references;
  std::int32_t count = 0;
  while (reader.next(name, lines)) {
    if (!selection.is_selected(name)) continue;
    say(1, "%s: (%s)", kind.step, name.c_str());
    held.clear();
    hold_lines(map.functions, lines, held);
    references.clear();
    gather(held, references);
    append_references(text, map, references);
    if (!write_text(map.map, kind.name_format, name.c_str()) || !write_bytes(map.map, text))
      return false;
    ++count;
  }
  if (reader.failed()) return false;
  return write_thin_rule(map.map) &&
         write_text(map.map, "%s: %ld\n", kind.total_label, static_cast<long>(count)) &&
         write_close_rule(map.map) && write_section_end(map.map);
}

}  // namespace

bool write_name_list(MapContext& map, const NameListKind& kind, const GatherReferences& gather) {
  if (!project.valid) return false;
  say(2, "%s", kind.step);
  const char* title = *kind.given != 0 ? kind.selective_title : kind.title;
  if (!write_open_rule(map.map) || !write_title(map.map, title, "\n\n")) return false;
  ScopedFile data;
  Trailer trailer;
  if (!open_map_data(map, kind.module, data, trailer)) return false;
  if (trailer.offset[kind.section] == trailer.offset[kind.section + 1]) return true;
  return write_entries(map, data.get(), trailer, kind, gather);
}

}  // namespace lx
