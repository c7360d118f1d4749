/*
 * Assembles one object file front to back: header, totals, function records, call section,
 * identifier section, line records, trailer. build runs the steps in that order and takes each
 * offset from the current output position, so no step can move on its own. Function and line
 * records are copied in batches. Each section first collects its distinct names in a list, sorts
 * it, then writes every name with its lines, found through an index over the occurrences or, for
 * calls too large for memory, by reading their file again. Both sections use the same name-list
 * file, so one must finish before the next starts.
 */
#include "object/object_builder.h"

#include <cerrno>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "base/memory.h"
#include "format/coding.h"
#include "format/object_format.h"
#include "object/distinct_list.h"
#include "object/occurrence_index.h"
#include "object/occurrence_store.h"
#include "object/record_sorter.h"
#include "options/settings.h"
#include "platform/files.h"

namespace lx {

namespace {

constexpr const char* kSortingFunctions = "Sorting data of functions";
constexpr const char* kCollectingFunctions = "Collecting data about functions";
constexpr const char* kCollectingCallNames = "Collecting list of different function calls";
constexpr const char* kSortingCalls = "Sorting list of function calls";
constexpr const char* kCollectingCalls = "Collecting data about list of function calls";
constexpr const char* kCollectingIdentifierNames = "Collecting list of different identifiers";
constexpr const char* kSortingIdentifiers = "Sorting identifiers";
constexpr const char* kCollectingIdentifiers = "Collecting data about identifiers";
constexpr const char* kCollectingLines = "Collecting data about lines";

// Records (or names) handled between two progress lines of each stage.
constexpr std::int64_t kFunctionStep = 7;
constexpr std::int64_t kOccurrenceStep = 27;
constexpr std::int64_t kNameStep = 7;
constexpr std::int64_t kLineStep = 51;

constexpr int kNameListFile = 6;  // tmp6

// The progress line of a stage: "%s: %d%%" after every step-th item, when
// an expected total is known, and "%s: 100%%" at the end.
class Progress {
 public:
  // The title pointer is kept, not copied, so it must outlive the object; the callers pass string
  // constants. An expected total of 0 suppresses the intermediate lines but not the final one.
  Progress(const char* title, std::int64_t expected, std::int64_t step)
      : title_(title), expected_(expected), step_(step) {}

  // Counts one item at a time so that a batch gives the same progress lines as single records
  // would. With 20 expected and a step of 7, a batch of 20 prints 35% at item 7 and 70% at item
  // 14. The test for a positive total also keeps the division from dividing by zero.
  void advance(std::int64_t items = 1) {
    for (; items > 0; --items) {
      if (++done_ % step_ == 0 && expected_ > 0) {
        say(1, "%s: %d%%", title_, static_cast<int>(done_ * 100 / expected_));
      }
    }
  }
  void finish() const { say(1, "%s: 100%%", title_); }
  std::int64_t done() const { return done_; }

 private:
  const char* title_;
  std::int64_t expected_;
  std::int64_t step_;
  // Also serves as a record count: lines_step compares it with the totals after copying.
  std::int64_t done_ = 0;
};

// Reads one record. False at the end of the file, and on a failure, which
// also sets `failed` (a short read at the end leaves the error number 0).
bool next_record(File* file, unsigned char* record, std::size_t size, bool& failed) {
  if (read_items(record, size, 1, file) == 1) return true;
  failed = last_os_error != 0;
  return false;
}

// Occurrence records of one work file, held in one block of the budget.
struct LoadedOccurrences {
  // Stays empty when the records are already in an OccurrenceStore or when the work file has no
  // records.
  Block block;
  OccurrenceIndex index;
};

class ObjectBuilder {
 public:
  ObjectBuilder(const TotalsRecord& totals, const ScanFiles& files, const WorkFileNames& work)
      : totals_(totals), files_(files), work_(work) {}

  bool build(std::string_view source_path);

 private:
  bool functions_step();
  bool calls_step();
  bool identifiers_step();
  bool lines_step();

  bool collect_distinct_names(File* occurrences, int work, const char* title, std::int64_t expected,
                              const OccurrenceStore* held);
  bool collect_held_names(const OccurrenceStore& held, DistinctList& list, Progress& progress);
  bool open_name_list(ScopedFile& names, const char* sorting_title, std::int64_t& count);
  bool load_occurrences(File* occurrences, int work, bool required,
                        const OccurrenceStore* in_memory, LoadedOccurrences& loaded, bool& held);
  bool rescan_calls(std::string_view name, std::vector<std::int32_t>& lines);
  template <typename LinesOf>
  bool write_entries(ScopedFile& names, std::int64_t count, const char* title, LinesOf lines_of);
  bool copy_records(File* from, int work, std::size_t size, Progress& progress);

  bool write_object(std::string_view bytes);
  bool write_entry(std::string_view name, const std::vector<std::int32_t>& lines);
  bool mark(std::int32_t& offset);
  bool fail(int code, int work);
  bool fail_internal();
  std::string object_name() const;

  std::string work_name(int work) const;

  // These three are references to the caller's objects, which must outlive the builder;
  // build_object_file uses the builder within a single call.
  const TotalsRecord& totals_;
  const ScanFiles& files_;
  const WorkFileNames& work_;
};

// Maps the work-file numbers used in error reports to the open files. The name list, number 6, is
// not among them and gives null, so work_name falls back to the name in the work-file table.
File* work_file(const ScanFiles& files, int work) {
  switch (work) {
    case 1:
      return files.calls;
    case 2:
      return files.lines;
    case 3:
      return files.functions;
    case 4:
      return files.identifiers;
    default:
      return nullptr;
  }
}

// The name a work file was opened under, for error reports.
std::string ObjectBuilder::work_name(int work) const {
  File* file = work_file(files_, work);
  const char* name = file ? file_name_of(file) : nullptr;
  return name ? std::string(name) : work_.work(work);
}

std::string ObjectBuilder::object_name() const {
  const char* name = file_name_of(files_.object);
  return name ? std::string(name) : std::string();
}

// Returns false so that a failing step can report and leave in one statement. `work` is the number
// of the file at fault, not of the step.
bool ObjectBuilder::fail(int code, int work) {
  report_error(code, work_name(work), Module::kContf);
  return false;
}

// The work files disagree with each other or with the totals: the object
// file would be inconsistent.
bool ObjectBuilder::fail_internal() {
  report_error(kErrInternal, Module::kContf);
  return false;
}

bool ObjectBuilder::write_object(std::string_view bytes) {
  if (write_bytes(files_.object, bytes)) return true;
  report_error(kErrWriteFile, object_name(), Module::kContf);
  return false;
}

bool ObjectBuilder::write_entry(std::string_view name, const std::vector<std::int32_t>& lines) {
  if (write_section_entry(files_.object, name, lines)) return true;
  report_error(kErrWriteFile, object_name(), Module::kContf);
  return false;
}

// The current position of the object file as a section offset.
bool ObjectBuilder::mark(std::int32_t& offset) {
  // Section offsets are 32-bit signed, so a position above 2147483647 cannot be recorded. It is
  // reported as a write error, as is a position that cannot be determined.
  std::int64_t position = tell_file(files_.object);
  if (position < 0 || position > std::numeric_limits<std::int32_t>::max()) {
    report_error(kErrWriteFile, object_name(), Module::kContf);
    return false;
  }
  offset = static_cast<std::int32_t>(position);
  return true;
}

bool ObjectBuilder::build(std::string_view source_path) {
  // The path is stored with a NUL as its end, so it is cut at its first NUL; otherwise a reader
  // would take the rest of the path for the source record. Without a NUL, find gives npos and the
  // minimum keeps the whole path.
  source_path = source_path.substr(0, std::min(source_path.find('\0'), source_path.size()));
  std::string header(kObjectHeader);
  header += '\x1a';
  header += source_path;
  header += '\0';
  unsigned char source[kSourceRecordSize];
  files_.source.encode(source);
  header.append(reinterpret_cast<const char*>(source), sizeof source);
  if (!write_object(header)) return false;
  Trailer trailer;
  unsigned char totals[kTotalsRecordSize];
  totals_.encode(totals);
  // The offset is marked before the part is written, here and for each later part, so it names the
  // part's first byte.
  if (!mark(trailer.offset[0]) ||
      !write_object(std::string_view(reinterpret_cast<char*>(totals), sizeof totals))) {
    return false;
  }
  if (!mark(trailer.offset[1]) || !functions_step()) return false;
  if (!mark(trailer.offset[2])) return false;
  // The end of the function records is the start of the calls, so the two offsets give the bytes
  // copied. With 3 functions of 104 bytes the difference must be 312; anything else means that
  // tmp3 and the totals disagree, and a reader would look for the call section in the wrong place.
  std::int64_t functions_bytes = std::int64_t{trailer.calls()} - trailer.functions();
  if (functions_bytes !=
      std::int64_t{totals_.functions} * static_cast<std::int64_t>(kFunctionRecordSize))
    return fail_internal();
  if (!calls_step()) return false;
  if (!mark(trailer.offset[3]) || !identifiers_step()) return false;
  if (!mark(trailer.offset[4]) || !lines_step()) return false;
  unsigned char bytes[kTrailerSize];
  // The trailer comes last because its offsets are known only after the parts are written;
  // object_check finds it by its fixed distance from the end of the file.
  trailer.encode(bytes);
  if (!write_object(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes))) return false;
  // Data still buffered must reach the file now: a full disk is a failed build.
  if (!flush_file(files_.object)) {
    report_error(kErrWriteFile, object_name(), Module::kContf);
    return false;
  }
  return true;
}

bool ObjectBuilder::copy_records(File* from, int work, std::size_t size, Progress& progress) {
  constexpr std::size_t kBatchBytes = 1 << 16;
  // The buffer is rounded down to whole records: for 104-byte records, 65536 / 104 gives 630
  // records, or 65520 bytes. The record size must lie between 1 and 65536, since a batch of 0
  // records would never end the loop.
  std::vector<unsigned char> buffer(kBatchBytes / size * size);
  std::size_t batch = buffer.size() / size;
  for (;;) {
    std::size_t got = read_items(buffer.data(), size, batch, from);
    // A short batch is either the end of the file or a failure, and the error number tells them
    // apart. It is saved now because the write below may change it.
    bool failed = got < batch && last_os_error != 0;
    if (got > 0) {
      if (write_items(buffer.data(), size, got, files_.object) != got) {
        report_error(kErrWriteFile, object_name(), Module::kContf);
        return false;
      }
      progress.advance(static_cast<std::int64_t>(got));
    }
    if (failed) return fail(kErrReadFile, work);
    // A full batch may have more behind it, so a file that ends exactly on a batch boundary takes
    // one more read, which gets nothing.
    if (got < batch) return true;
  }
}

bool ObjectBuilder::functions_step() {
  say(2, "%s", kSortingFunctions);
  // The sort comes first because the records are copied in file order and object_check expects
  // them in rising byte order. copy_records reads from the current position and nothing rewinds
  // here, so this step relies on the sorter leaving the file at its start.
  if (!sort_record_file(files_.functions, kFunctionRecordSize)) return fail(kErrSortFile, 3);
  say(2, "%s", kCollectingFunctions);
  Progress progress(kCollectingFunctions, totals_.functions, kFunctionStep);
  if (!copy_records(files_.functions, 3, kFunctionRecordSize, progress)) return false;
  progress.finish();
  return true;
}

// The names of records held in memory go to the distinct list as the file
// would give them: each at its first occurrence, which its number tells.
bool ObjectBuilder::collect_held_names(const OccurrenceStore& held, DistinctList& list,
                                       Progress& progress) {
  unsigned char record[kNameRecordSize];
  // Names are numbered 0, 1, 2 and so on as they first appear, so a record brings a new name
  // exactly when its number equals the count of names seen so far. For the numbers 0, 1, 0, 2 the
  // names are added at the first, second and fourth record.
  std::uint32_t first_new = 0;
  for (std::uint32_t r = 0; r < held.count(); ++r) {
    std::uint32_t number = held.number_at(r);
    std::string_view name = held.names().name(number);
    // The same test as for records read from the file, so both ways refuse the same data.
    if (name.empty() || held.line_at(r) < 1) return fail_internal();
    if (number == first_new) {
      ++first_new;
      encode_name(record, sizeof record, name.data(), name.size());
      if (!list.add(record)) return false;
    }
    progress.advance();
  }
  if (!list.close()) return false;
  progress.finish();
  return true;
}

bool ObjectBuilder::collect_distinct_names(File* occurrences, int work, const char* title,
                                           std::int64_t expected, const OccurrenceStore* held) {
  say(2, "%s", title);
  if (!rewind_file(occurrences)) return fail(kErrSeek, work);
  DistinctList list;
  // The held names are distinct already: their list needs no index.
  if (!list.open(work_.work(kNameListFile), kNameRecordSize, held == nullptr)) return false;
  Progress progress(title, expected, kOccurrenceStep);
  if (held) return collect_held_names(*held, list, progress);
  unsigned char record[kOccurrenceRecordSize];
  bool failed = false;
  while (next_record(occurrences, record, sizeof record, failed)) {
    std::string_view name = OccurrenceIndex::name_of(record);
    // An unnamed occurrence or a line below 1 would make a damaged entry.
    if (name.empty() || OccurrenceIndex::line_of(record) < 1) return fail_internal();
    std::int32_t index = 0;
    // An index of 0 means that the list does not hold the name yet. The occurrence record can be
    // added as it is, because the name sits at the same place in it as in a name record. Failures
    // of the list are not reported here.
    if (!list.find(name, index) || (index == 0 && !list.add(record))) return false;
    progress.advance();
  }
  // The loop also ends on a read failure; the list is closed before that is reported, so a failure
  // to close takes precedence.
  if (!list.close()) return false;
  if (failed) return fail(kErrReadFile, work);
  progress.finish();
  return true;
}

// Reopens the name list, sorts it and counts its names.
bool ObjectBuilder::open_name_list(ScopedFile& names, const char* sorting_title,
                                   std::int64_t& count) {
  const std::string& path = work_.work(kNameListFile);
  // Opened for reading and writing because the list is sorted in place. The file position is
  // unspecified on return, so callers rewind before reading names.
  names = ScopedFile(path, "r+b");
  if (!names) return fail(kErrOpenTemporary, kNameListFile);
  say(2, "%s", sorting_title);
  if (!sort_record_file(names.get(), kNameRecordSize)) {
    (void)names.close();
    return fail(kErrSortFile, kNameListFile);
  }
  std::int64_t size = file_length(names.get());
  if (size < 0) {
    (void)names.close();
    return fail(kErrSeek, kNameListFile);
  }
  count = size / static_cast<std::int64_t>(kNameRecordSize);
  return true;
}

// Loads the whole occurrence file into one block when the budget less the
// reserve holds it. `held` tells whether it was loaded; when it does not fit,
// that is error 14 if `required`, else the caller reads the file instead.
// Records already `in_memory` are indexed where they are; the file's size
// still decides error 14, as it would for the loaded file.
bool ObjectBuilder::load_occurrences(File* occurrences, int work, bool required,
                                     const OccurrenceStore* in_memory, LoadedOccurrences& loaded,
                                     bool& held) {
  held = false;
  std::int64_t size = file_length(occurrences);
  if (size < 0) return fail(kErrSeek, work);
  std::int64_t count = size / static_cast<std::int64_t>(kOccurrenceRecordSize);
  // Two limits apply: the index counts records in 32 bits, and the file must fit in the free
  // budget after the reserve is taken off. With 10 MB free and 2 MB kept back, a file of up to 8
  // MB fits.
  bool fits =
      count <= std::numeric_limits<std::uint32_t>::max() && free_memory() - kMemoryKeptBack >= size;
  if (!fits && required) {
    last_os_error = 0;  // the memory budget refused, not the system
    report_error(kErrOutOfMemory, Module::kContf);
    return false;
  }
  if (in_memory) {
    loaded.index.build(*in_memory);
    held = true;
    return true;
  }
  if (!fits) return true;
  // An empty file needs no block; the index is then built over zero records and still counts as
  // held.
  if (count > 0) {
    loaded.block = alloc_block(size);
    if (!loaded.block) {
      // The budget may allow the block and the allocation still fail. Optional loads then return
      // true with `held` false, which sends the caller to its slower way.
      if (!required) return true;
      report_error(kErrOutOfMemory, Module::kContf);
      return false;
    }
    std::size_t items = static_cast<std::size_t>(count);
    if (!rewind_file(occurrences)) return fail(kErrSeek, work);
    if (read_items(loaded.block.get(), kOccurrenceRecordSize, items, occurrences) != items) {
      return fail(kErrReadFile, work);
    }
  }
  loaded.index.build(loaded.block.get(), static_cast<std::uint32_t>(count));
  held = true;
  return true;
}

// The lines of one call name, read from tmp1 itself: the way without memory.
bool ObjectBuilder::rescan_calls(std::string_view name, std::vector<std::int32_t>& lines) {
  // Called once for each distinct name, so the whole file is read as many times as there are
  // names. Matches are appended in file order.
  if (!rewind_file(files_.calls)) return fail(kErrSeek, 1);
  unsigned char record[kOccurrenceRecordSize];
  bool failed = false;
  while (next_record(files_.calls, record, sizeof record, failed)) {
    if (OccurrenceIndex::name_of(record) == name) {
      lines.push_back(OccurrenceIndex::line_of(record));
    }
  }
  if (failed) return fail(kErrReadFile, 1);
  return true;
}

// Writes one section entry for each name of the sorted name list, in file
// order, with the lines that `lines_of` finds for it; closes the list.
template <typename LinesOf>
bool ObjectBuilder::write_entries(ScopedFile& names, std::int64_t count, const char* title,
                                  LinesOf lines_of) {
  // The entries come out in the order of the sorted list, which object_check requires to rise
  // strictly by name. `lines_of` gets an emptied vector for each name, and must report its own
  // failure before returning false.
  Progress progress(title, count, kNameStep);
  unsigned char record[kNameRecordSize];
  std::vector<std::int32_t> lines;
  bool failed = false;
  while (next_record(names.get(), record, sizeof record, failed)) {
    std::string_view name = OccurrenceIndex::name_of(record);
    lines.clear();
    if (!lines_of(name, lines) || !write_entry(name, lines)) return false;
    progress.advance();
  }
  (void)names.close();
  if (failed) return fail(kErrReadFile, kNameListFile);
  progress.finish();
  return true;
}

bool ObjectBuilder::calls_step() {
  if (!collect_distinct_names(files_.calls, 1, kCollectingCallNames, totals_.callOccurrences,
                              files_.held_calls)) {
    return false;
  }
  ScopedFile names;
  std::int64_t count = 0;
  if (!open_name_list(names, kSortingCalls, count)) return false;
  say(2, "%s", kCollectingCalls);
  if (!rewind_file(names.get())) return fail(kErrSeek, kNameListFile);
  LoadedOccurrences calls;
  bool held = false;
  // Memory is optional here, unlike for identifiers, because rescan_calls can find the lines
  // without it.
  if (!load_occurrences(files_.calls, 1, false, files_.held_calls, calls, held)) return false;
  return write_entries(names, count, kCollectingCalls,
                       [&](std::string_view name, std::vector<std::int32_t>& lines) {
                         if (!held) return rescan_calls(name, lines);
                         calls.index.lines_in_order(name, lines);
                         return true;
                       });
}

bool ObjectBuilder::identifiers_step() {
  if (!collect_distinct_names(files_.identifiers, 4, kCollectingIdentifierNames,
                              totals_.identifierOccurrences, files_.held_identifiers)) {
    return false;
  }
  ScopedFile names;
  std::int64_t count = 0;
  if (!open_name_list(names, kSortingIdentifiers, count)) return false;
  // With no names the section stays empty, its start equal to the start of the line records.
  // Leaving here also avoids the load, which would otherwise be able to fail for lack of memory.
  if (count == 0) return true;
  if (!rewind_file(names.get())) return fail(kErrSeek, kNameListFile);
  say(2, "%s", kCollectingIdentifiers);
  LoadedOccurrences identifiers;
  bool held = false;
  // The load is required: identifiers have no way of rescanning the file, so the lambda below uses
  // the index without checking `held`.
  if (!load_occurrences(files_.identifiers, 4, true, files_.held_identifiers, identifiers, held)) {
    return false;
  }
  // The setting is read once, so all entries of the section list their lines by the same rule.
  // object_check demands rising identifier lines only when its identifiers_rise rule is set.
  const bool in_order = settings.iln != 0;
  return write_entries(names, count, kCollectingIdentifiers,
                       [&](std::string_view name, std::vector<std::int32_t>& lines) {
                         if (in_order) {
                           identifiers.index.lines_in_order(name, lines);
                         } else {
                           identifiers.index.lines_by_removal(name, lines);
                         }
                         return true;
                       });
}

bool ObjectBuilder::lines_step() {
  if (!rewind_file(files_.lines)) return fail(kErrSeek, 2);
  say(2, "%s", kCollectingLines);
  Progress progress(kCollectingLines, totals_.lines, kLineStep);
  if (!copy_records(files_.lines, 2, kLineRecordSize, progress)) return false;
  // Readers place the trailer by the line count in the totals. If the totals say 120 lines and 119
  // records were copied, the file would contradict itself, so the build fails.
  if (progress.done() != totals_.lines) return fail_internal();
  erase_line();
  return true;
}

}  // namespace

bool build_object_file(std::string_view source_path, const TotalsRecord& totals,
                       const ScanFiles& files, const WorkFileNames& work) {
  // Checked once at the entry, since the steps use these files without testing them again.
  if (!files.calls || !files.lines || !files.functions || !files.identifiers || !files.object) {
    report_error(kErrInternal, Module::kContf);
    return false;
  }
  try {
    return ObjectBuilder(totals, files, work).build(source_path);
  } catch (const std::bad_alloc&) {
    // Covers the strings and vectors that grow during the build; load_occurrences reports its own
    // refusals. The error number is set by hand so that the report does not carry a stale one.
    last_os_error = ENOMEM;
    report_error(kErrOutOfMemory, Module::kContf);
    return false;
  }
}

}  // namespace lx
