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

// The line of entry k, after the line before it.
void append_index_entry(std::string& out, const std::vector<SequenceRecord>& records,
                        std::size_t k) {
  out += '\n';
  append_line_reference(out, kOrdinalLetter, static_cast<std::int64_t>(k) + 1);
  out.append("\t").append(name_of(records[k])).append(" ()\t");
  append_line_reference(out, kLocalLetter, decode_i32(records[k].data() + kSequenceNameField));
}

// Entries made at once, in blocks side by side.
constexpr std::size_t kBlockEntries = std::size_t{1} << 14;

bool write_index_entries(File* map, const std::vector<SequenceRecord>& records) {
  // The progress shows each entry as it is written, and the test seam
  // counts the writes: then one after another.
  const bool progress = say_shows(1);
  if (progress || faults_active()) {
    for (std::size_t k = 0; k < records.size(); ++k) {
      if (progress) {
        say(1, "%s: (%s ())", kIncludingIndex, std::string(name_of(records[k])).c_str());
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

}  // namespace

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
  if (!write_text(map, "\n\n\n") || !write_thin_rule(map) ||
      !write_title(map, kIndexTitle, "\n\n")) {
    return false;
  }
  say(2, "%s", kIncludingIndex);
  if (!write_index_entries(map, records)) return false;
  if (!(comment_marks_on() ? write_comment_close_line(map) : write_text(map, "\n"))) return false;
  if (file.close()) return true;
  report_error(kErrWriteFile, index_path, Module::kFlow);  // the sorted records were written back
  return false;
}

}  // namespace lx
