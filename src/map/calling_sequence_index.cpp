// The index of calling sequences: every function the list shows with its
// callees, in name order, numbered, with the line of its expansion.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "format/coding.h"
#include "map/calling_sequences.h"
#include "map/map_layout.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/side_by_side.h"

namespace lx {

namespace {

constexpr const char kSorting[] = "Sorting the index of all calling secuences";
constexpr const char kIndexTitle[] = "Index to list of calling sequences";
constexpr const char kIncludingIndex[] = "Including index of all calling sequences";

using SequenceRecord = std::array<unsigned char, kSequenceRecordSize>;

// Entries made at once, in blocks side by side.
constexpr std::size_t kBlockEntries = std::size_t{1} << 14;

// Sorts the records of the file in place, in unsigned byte order over the
// whole record, and leaves them in `records`. A trailing partial record
// stays where it is.
bool sort_index_file(File* file, std::vector<SequenceRecord>& records) {
  std::int64_t length = file_length(file);
  if (length < 0) return false;
  records.resize(static_cast<std::size_t>(length) / kSequenceRecordSize);
  if (!rewind_file(file)) return false;
  if (read_items(records.data(), kSequenceRecordSize, records.size(), file) != records.size())
    return false;
  const int threads = side_by_side_threads(true);
  const std::vector<std::size_t> order = byte_order_side_by_side(records, threads);
  std::vector<SequenceRecord> sorted(records.size());
  gather_side_by_side(records, order, 0, sorted.size(), sorted.data(), threads);
  records.swap(sorted);
  if (!rewind_file(file)) return false;
  if (write_items(records.data(), kSequenceRecordSize, records.size(), file) != records.size())
    return false;
  return rewind_file(file);
}

std::string_view name_of(const SequenceRecord& record) {
  const auto* text = reinterpret_cast<const char*>(record.data());
  const void* nul = std::memchr(text, 0, kSequenceNameField);
  return {text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text)
                    : kSequenceNameField};
}

// The sorted records as index entries.
std::vector<SequenceIndexEntry> entries_of(const std::vector<SequenceRecord>& records) {
  std::vector<SequenceIndexEntry> entries(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    entries[k] = {name_of(records[k]), decode_i32(records[k].data() + kSequenceNameField)};
  }
  return entries;
}

// Sorts `entries` in the order their records sort in: the name, then the
// line's bytes as the record holds them, the lowest first.
void sort_as_records(std::vector<SequenceIndexEntry>& entries) {
  struct Keyed {
    std::uint64_t prefix;  // of the name
    std::uint32_t line;    // its bytes in the record's order, the first the highest
    SequenceIndexEntry entry;
  };
  std::vector<Keyed> keyed(entries.size());
  const int threads = side_by_side_threads(entries.size() > kBlockEntries);
  const std::size_t parts = std::min<std::size_t>(entries.size(), 4 * threads);
  compute_side_by_side(parts, threads, [&](std::size_t part) {
    for (std::size_t k = entries.size() * part / parts; k < entries.size() * (part + 1) / parts;
         ++k) {
      keyed[k] = {name_prefix(entries[k].name),
                  __builtin_bswap32(static_cast<std::uint32_t>(entries[k].line)), entries[k]};
    }
  });
  sort_side_by_side(
      keyed,
      [](const Keyed& a, const Keyed& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (int order = a.entry.name.compare(b.entry.name); order != 0) return order < 0;
        return a.line < b.line;
      },
      threads);
  for (std::size_t k = 0; k < keyed.size(); ++k) entries[k] = keyed[k].entry;
}

// The line of entry k, after the line before it.
void append_index_entry(std::string& out, const std::vector<SequenceIndexEntry>& entries,
                        std::size_t k) {
  out += '\n';
  append_line_reference(out, kOrdinalLetter, static_cast<std::int64_t>(k) + 1);
  out.append("\t").append(entries[k].name).append(" ()\t");
  append_line_reference(out, kLocalLetter, entries[k].line);
}

bool write_index_entries(File* map, const std::vector<SequenceIndexEntry>& records) {
  // The progress shows each entry as it is written, and the test seam
  // counts the writes: then one after another.
  const bool progress = say_shows(1);
  if (progress || faults_active()) {
    for (std::size_t k = 0; k < records.size(); ++k) {
      if (progress) {
        say(1, "%s: (%s ())", kIncludingIndex, std::string(records[k].name).c_str());
      }
      std::string out;
      append_index_entry(out, records, k);
      if (!write_bytes(map, out)) return false;
    }
    return true;
  }
  // Else in blocks side by side, written in order.
  bool entry_failed = false;
  return write_lines_in_blocks(
      map, records.size(), kBlockEntries, side_by_side_threads(records.size() > kBlockEntries),
      [&](std::size_t from, std::size_t to, std::string& text) {
        for (std::size_t k = from; k < to; ++k) append_index_entry(text, records, k);
        return true;
      },
      entry_failed);
}

// The title, the entries and the end of the index.
bool write_index(File* map, const std::vector<SequenceIndexEntry>& entries) {
  if (!write_text(map, "\n\n\n") || !write_thin_rule(map) ||
      !write_title(map, kIndexTitle, "\n\n")) {
    return false;
  }
  say(2, "%s", kIncludingIndex);
  if (!write_index_entries(map, entries)) return false;
  return comment_marks_on() ? write_comment_close_line(map) : write_text(map, "\n");
}

}  // namespace

bool write_calling_sequence_index(File* map, std::vector<SequenceIndexEntry>& entries) {
  say(2, "%s", kSorting);
  sort_as_records(entries);
  return write_index(map, entries);
}

bool write_calling_sequence_index(File* map, const std::string& index_path) {
  ScopedFile file(index_path, "r+b");
  if (!file) {
    report_error(kErrOpenTemporary, index_path, Module::kFlow);
    return false;
  }
  say(2, "%s", kSorting);
  std::vector<SequenceRecord> records;
  if (!sort_index_file(file.get(), records)) {
    report_error(kErrSortFile, index_path, Module::kFlow);
    return false;
  }
  if (!write_index(map, entries_of(records))) return false;
  if (file.close()) return true;
  report_error(kErrWriteFile, index_path, Module::kFlow);  // the sorted records were written back
  return false;
}

}  // namespace lx
