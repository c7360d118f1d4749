/*
 * Writes a section that lists names, each followed by its references, and ends with a total. Each
 * entry is read from the map-data source, tested against the selection list, turned into held
 * lines, gathered into references and made into text. A small section does this one entry at a
 * time; a large one reads a batch, does the gathering in threads and then writes the batch in
 * order. Both ways share append_references and write_totals, so a change to the entry format
 * belongs there.
 */
#include "map/name_list.h"

#include <vector>

#include "base/console.h"
#include "map/map_frame.h"
#include "map/map_layout.h"
#include "platform/files.h"
#include "platform/side_by_side.h"
#include "project/project_file.h"

namespace lx {

namespace {

// Below this many bytes of a section, threads cost more than they save.
constexpr std::int64_t kThreadsWorth = std::int64_t{1} << 18;

// The references of one entry and the line or two that end it.
void append_references(std::string& out, const MapContext& map,
                       std::span<const ListReference> references) {
  // Replaces the old text, so callers can reuse one string for entry after entry.
  out.clear();
  for (const ListReference& reference : references) {
    out += '\t';
    // A negative index means no function: the line alone is given. Otherwise the function's name
    // and header line are, as in "foo ()" and L-12.
    if (reference.function < 0) {
      append_line_reference(out, map.line_letter(), reference.line);
      out += '\n';
      continue;
    }
    out.append(map.functions.name(reference.function)).append(" ()\t");
    append_line_reference(out, map.line_letter(), map.functions.at(reference.function).headerLine);
    out += '\n';
  }
  // The last reference has ended its line, so one line end makes the empty line after the entry;
  // without references the name's line must be ended as well.
  out.append(references.empty() ? "\n\n" : "\n");
}

// `count` covers the selected entries only, not all those in the section.
bool write_totals(MapContext& map, const NameListKind& kind, std::int32_t count) {
  return write_thin_rule(map.map) &&
         write_text(map.map, "%s: %ld\n", kind.total_label, static_cast<long>(count)) &&
         write_close_rule(map.map) && write_section_end(map.map);
}

bool write_entries(MapContext& map, File* data, const Trailer& trailer, const NameListKind& kind,
                   const GatherReferences& gather) {
  Selection selection(*kind.list, *kind.given != 0);
  // A section ends where the next one starts, so the offset after it must exist in the trailer.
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
  // The loop also ends when reading fails, so this test keeps a total from being written under a
  // list cut short.
  if (reader.failed()) return false;
  return write_totals(map, kind, count);
}

// Entries gathered at once in threads.
constexpr std::size_t kBatchEntries = 8192;

// A slot of the batch, reused by later batches so that its buffers keep their memory. `text` is
// filled by a thread, the rest by the reading loop.
struct PendingEntry {
  std::string name;
  std::vector<std::int32_t> lines;
  std::string text;
};

// As write_entries, but the references of a batch of entries are gathered
// and made text side by side, one share of the batch for each thread; the
// entries are read, announced and written in order here.
bool write_entries_in_threads(MapContext& map, File* data, const Trailer& trailer,
                              const NameListKind& kind, const MakeGather& make_gather,
                              int threads) {
  Selection selection(*kind.list, *kind.given != 0);
  SectionReader reader(data, trailer.offset[kind.section], trailer.offset[kind.section + 1]);
  std::vector<GatherReferences> gathers;
  // One gatherer for each share, so that none is called from two threads at once.
  for (int t = 0; t < threads; ++t) gathers.push_back(make_gather());
  std::vector<PendingEntry> batch(kBatchEntries);
  std::size_t pending = 0;
  auto write_batch = [&] {
    auto share = static_cast<std::size_t>(threads);
    compute_side_by_side(share, threads, [&](std::size_t part) {
      std::vector<HeldLine> held;
      std::vector<ListReference> references;
      // Carried from entry to entry within a share; local, so threads do not disturb each other.
      std::size_t hint = 0;
      // Splits the batch without gaps or overlap: 10 entries in 4 shares give [0,2), [2,5), [5,7)
      // and [7,10). With fewer entries than shares some are simply empty.
      for (std::size_t i = pending * part / share; i < pending * (part + 1) / share; ++i) {
        held.clear();
        hold_lines(map.functions, batch[i].lines, held, hint);
        references.clear();
        gathers[part](held, references);
        append_references(batch[i].text, map, references);
      }
    });
    for (std::size_t i = 0; i < pending; ++i) {
      if (!write_text(map.map, kind.name_format, batch[i].name.c_str()) ||
          !write_bytes(map.map, batch[i].text)) {
        return false;
      }
    }
    // Must be reset before the loop reads on, as batch[pending] would otherwise lie past the end
    // of a full batch.
    pending = 0;
    return true;
  };
  std::int32_t count = 0;
  while (reader.next(batch[pending].name, batch[pending].lines)) {
    // pending does not move, so the next entry read takes over this slot.
    if (!selection.is_selected(batch[pending].name)) continue;
    say(1, "%s: (%s)", kind.step, batch[pending].name.c_str());
    ++count;
    // Entries are announced as they are read, so up to 8192 messages come before the text of their
    // batch is written.
    if (++pending == batch.size() && !write_batch()) return false;
  }
  // Writes the last, partly filled batch; after a failed read the entries still pending are not
  // written.
  if (reader.failed() || !write_batch()) return false;
  return write_totals(map, kind, count);
}

}  // namespace

// make_gather is called once for the plain way and once per thread for the other, so each gatherer
// must work independently of the rest.
bool write_name_list(MapContext& map, const NameListKind& kind, const MakeGather& make_gather) {
  if (!project.valid) return false;
  say(2, "%s", kind.step);
  // The title follows whether a list was given, even if that list selects nothing.
  const char* title = *kind.given != 0 ? kind.selective_title : kind.title;
  if (!write_open_rule(map.map) || !write_title(map.map, title, "\n\n")) return false;
  ScopedFile data;
  Trailer trailer;
  if (!open_map_data(map, kind.module, data, trailer)) return false;
  if (trailer.offset[kind.section] == trailer.offset[kind.section + 1]) return true;
  // A run under the test seam keeps the order of its writes and messages.
  std::int64_t bytes = trailer.offset[kind.section + 1] - trailer.offset[kind.section];
  // Threads are asked for only from 262144 bytes of section upward; the answer may still be one.
  int threads = side_by_side_threads(bytes >= kThreadsWorth);
  if (threads > 1) {
    return write_entries_in_threads(map, data.get(), trailer, kind, make_gather, threads);
  }
  return write_entries(map, data.get(), trailer, kind, make_gather());
}

}  // namespace lx
