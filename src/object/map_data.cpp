#include "object/map_data.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "base/memory.h"
#include "format/coding.h"
#include "format/object_format.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/side_by_side.h"
#include "platform/system.h"
#include "platform/workers.h"

namespace lx {

namespace {

constexpr Module kModule = Module::kContf;

// The titles of one merged section.
struct MergeKind {
  int begin;  // trailer entry of the section's start; the next one ends it
  const char* collecting;
  const char* sorting;
  const char* indexing;
  const char* data;
};

constexpr MergeKind kCalls = {2, "Collecting list of different function calls",
                              "Sorting list of function calls", "Making index of function calls",
                              "Collecting data about list of function calls"};
constexpr MergeKind kIdentifiers = {3, "Collecting list of different identifiers",
                                    "Sorting identifiers", "Making index of identifiers",
                                    "Collecting data about identifiers"};

std::int32_t plus(std::int32_t value, std::int32_t offset) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                   static_cast<std::uint32_t>(offset));
}

bool read_failed(const MapDataSource& source) {
  report_error(kErrReadFile, source.object_path, kModule);
  return false;
}

// The object files of the sources, each read whole when it is first
// opened, while the memory budget has room (twice memory_for_files in all,
// given back when the builder ends): the builder's passes read each of them
// several times, and then read memory.
class ObjectFiles {
 public:
  explicit ObjectFiles(const std::vector<MapDataSource>& sources)
      : sources_(sources), images_(sources.size()), tried_(sources.size()) {
    for (const MapDataSource& source : sources_) paths_.push_back(source.object_path);
  }
  ObjectFiles(const ObjectFiles&) = delete;
  ObjectFiles& operator=(const ObjectFiles&) = delete;
  ~ObjectFiles() { release_memory(held_); }

  // Opens the object file of source i; error 16 when it cannot, the
  // read error of the source when it cannot be read. `lines`: for the line
  // records, which are read once, from the disk.
  bool open(std::size_t i, ScopedFile& object, bool lines = false) {
    std::string_view path = sources_[i].object_path;
    object = images_[i] && !lines ? ScopedFile(open_file_image(images_[i], path))
                                  : ScopedFile(path, "r+b");
    if (!object) {
      report_error(kErrOpenFile, path, kModule);
      return false;
    }
    if (tried_[i] || lines) return true;
    tried_[i] = true;
    std::int64_t length = image_length(sources_[i], file_length(object.get()));
    if (length < 0 || held_ + length > 2 * memory_for_files() || !hold_memory(length)) {
      return true;  // read from the disk as it stands
    }
    std::shared_ptr<FileImage> image = read_file_image(object.get(), length);
    if (!image) {
      release_memory(length);
      return read_failed(sources_[i]);
    }
    held_ += length;
    images_[i] = std::move(image);
    object = ScopedFile(open_file_image(images_[i], path));
    if (object) return true;
    report_error(kErrOpenFile, path, kModule);
    return false;
  }

  // The object file of each source, by source.
  std::span<const std::string_view> paths() const { return paths_; }

  // Reads the object files the run store holds side by side, before the
  // pass over the function records: each whole image that open() would
  // read, one after another within the same budget; for the others, their
  // first bytes up to the end of their function records, which it gives
  // (null elsewhere). What is not read so (not stored, or unreadable) is
  // left to open(), which reads it as before and reports what fails.
  std::vector<std::shared_ptr<FileImage>> read_ahead() {
    std::vector<std::int64_t> held(sources_.size(), -1);
    auto wanted = [&](std::size_t i, std::int64_t file_length) -> std::int64_t {
      if (tried_[i]) return -1;
      const MapDataSource& source = sources_[i];
      std::int64_t length = image_length(source, file_length);
      if (length >= 0 && held_ + length <= 2 * memory_for_files() && hold_memory(length)) {
        held_ += length;
        held[i] = length;
        return length;
      }
      tried_[i] = true;  // read from the store as it stands
      std::int64_t end =
          std::int64_t{source.trailer.functions()} +
          std::int64_t{source.totals.functions} * static_cast<std::int64_t>(kFunctionRecordSize);
      bool whole =
          source.trailer.functions() >= 0 && source.totals.functions >= 0 && end <= file_length;
      return whole ? end : -1;
    };
    std::vector<std::shared_ptr<FileImage>> read =
        read_stored_images(paths_, wanted, side_by_side_threads(sources_.size() >= 64));
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (held[i] < 0) continue;  // a head, or nothing
      if (read[i] && file_image_size(*read[i]) == held[i]) {
        images_[i] = std::move(read[i]);
        tried_[i] = true;
      } else {
        read[i].reset();
        release_memory(held[i]);
        held_ -= held[i];
      }
    }
    return read;
  }

  // The bytes held of source i's object file; empty when none are.
  std::span<const char> held_bytes(std::size_t i) const {
    return images_[i] ? file_image_bytes(*images_[i]) : std::span<const char>();
  }

  // The bytes of an object file that the passes before the lines read:
  // those before its line records, where its trailer lays the sections out
  // in order and the function records fit before the calls (every check and
  // read of those passes then stays within them). Otherwise all of it, so
  // that a damaged file is read as it stands. -1 when the length is not
  // known.
  static std::int64_t image_length(const MapDataSource& source, std::int64_t length) {
    const Trailer& t = source.trailer;
    std::int64_t functions_end =
        std::int64_t{t.functions()} +
        std::int64_t{source.totals.functions} * static_cast<std::int64_t>(kFunctionRecordSize);
    bool laid_out = t.functions() >= 0 && source.totals.functions >= 0 &&
                    functions_end <= t.calls() && t.calls() <= t.identifiers() &&
                    t.identifiers() <= t.lines() &&
                    std::int64_t{t.lines()} + static_cast<std::int64_t>(kTrailerSize) <= length;
    return laid_out ? t.lines() : length;
  }

 private:
  const std::vector<MapDataSource>& sources_;
  std::vector<std::shared_ptr<FileImage>> images_;
  std::vector<bool> tried_;
  std::vector<std::string_view> paths_;
  std::int64_t held_ = 0;
};

// The map-data file being written, and the count of bytes in it.
struct MapDataOut {
  File* file;
  std::int64_t written = 0;

  bool write(const void* bytes, std::size_t size) {
    if (write_items(bytes, 1, size, file) != size) {
      report_error(kErrWriteFile, file_name_of(file), kModule);
      return false;
    }
    written += static_cast<std::int64_t>(size);
    return true;
  }
  // Notes the current position as a section's offset; the format holds
  // only 32-bit offsets.
  bool mark(std::int32_t& offset) {
    if (written > std::numeric_limits<std::int32_t>::max()) {
      report_error(kErrWriteFile, file_name_of(file), kModule);
      return false;
    }
    offset = static_cast<std::int32_t>(written);
    return true;
  }
};

// One run of the builder: the sources and the map-data file.
class MapDataBuilder {
 public:
  MapDataBuilder(std::vector<MapDataSource> sources, File* out, const MapDataSections& sections)
      : sources_(std::move(sources)), objects_(sources_), out_{out}, sections_(sections) {}

  bool build();

 private:
  int count() const { return static_cast<int>(sources_.size()); }
  bool write_totals();
  using FunctionBytes = std::array<unsigned char, kFunctionRecordSize>;
  bool write_functions();
  bool decode_held_functions(const std::vector<std::shared_ptr<FileImage>>& heads,
                             std::vector<FunctionBytes>& all) const;
  bool sort_and_write_functions(std::vector<FunctionBytes>& all);
  bool merge(const MergeKind& kind);
  bool write_lines();

  std::vector<MapDataSource> sources_;
  ObjectFiles objects_;
  MapDataOut out_;
  MapDataSections sections_;
};

bool MapDataBuilder::build() {
  Trailer trailer;
  if (!out_.mark(trailer.offset[0]) || !write_totals()) return false;
  if (!out_.mark(trailer.offset[1]) || !write_functions()) return false;
  if (!out_.mark(trailer.offset[2]) || (sections_.calls && !merge(kCalls))) return false;
  if (!out_.mark(trailer.offset[3]) || (sections_.identifiers && !merge(kIdentifiers)))
    return false;
  if (!out_.mark(trailer.offset[4]) || (sections_.lines && !write_lines())) return false;
  unsigned char bytes[kTrailerSize];
  trailer.encode(bytes);
  return out_.write(bytes, sizeof bytes);
}

bool MapDataBuilder::write_totals() {
  TotalsRecord sum;
  for (const MapDataSource& source : sources_) sum.add(source.totals);
  unsigned char bytes[kTotalsRecordSize];
  sum.encode(bytes);
  return out_.write(bytes, sizeof bytes);
}

// All function records, made global, sorted over their 104 bytes.
bool MapDataBuilder::write_functions() {
  static constexpr const char kTitle[] = "Collecting data about functions";
  say(2, "%s", kTitle);
  std::vector<FunctionBytes> all;
  std::int32_t line_offset = 0;
  std::vector<std::shared_ptr<FileImage>> heads = objects_.read_ahead();
  if (decode_held_functions(heads, all)) {
    heads = {};  // before the sort takes its memory
    return sort_and_write_functions(all);
  }
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    say(1, "%s (%d/%d)", kTitle, static_cast<int>(i + 1), count());
    const MapDataSource& source = sources_[i];
    ScopedFile object;
    if (heads[i]) object = ScopedFile(open_file_image(heads[i], source.object_path));
    if (!object && !objects_.open(i, object)) return false;
    heads[i].reset();
    std::vector<FunctionRecord> records;
    if (!read_function_records(object.get(), source.trailer, source.totals.functions, records)) {
      return read_failed(source);
    }
    for (FunctionRecord& record : records) {
      record.headerLine = plus(record.headerLine, line_offset);
      record.bodyLine = plus(record.bodyLine, line_offset);
      record.encode(all.emplace_back().data());
    }
    line_offset = plus(line_offset, source.totals.lines);
  }
  return sort_and_write_functions(all);
}

// When every source's function records are in memory (and the progress
// does not show each source), they are decoded side by side, each source's
// into its place, as the pass one after another makes them. False, with
// nothing done, otherwise.
bool MapDataBuilder::decode_held_functions(const std::vector<std::shared_ptr<FileImage>>& heads,
                                           std::vector<FunctionBytes>& all) const {
  if (say_shows(1)) return false;
  std::vector<std::span<const char>> held(sources_.size());
  std::vector<std::size_t> first(sources_.size() + 1, 0);
  std::vector<std::int32_t> line_offset(sources_.size(), 0);
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const MapDataSource& source = sources_[i];
    held[i] = heads[i] ? file_image_bytes(*heads[i]) : objects_.held_bytes(i);
    std::int64_t begin = source.trailer.functions();
    std::int64_t count = source.totals.functions;
    if (begin < 0 || count < 0 ||
        begin + count * static_cast<std::int64_t>(kFunctionRecordSize) >
            static_cast<std::int64_t>(held[i].size())) {
      return false;  // not held, or damaged: read as it stands
    }
    first[i + 1] = first[i] + static_cast<std::size_t>(count);
    if (i + 1 < sources_.size()) line_offset[i + 1] = plus(line_offset[i], source.totals.lines);
  }
  all.resize(first.back());
  const int threads = side_by_side_threads(sources_.size() >= 64);
  const std::size_t parts = std::min<std::size_t>(sources_.size(), 16 * threads);
  compute_side_by_side(parts, threads, [&](std::size_t part) {
    for (std::size_t i = sources_.size() * part / parts; i < sources_.size() * (part + 1) / parts;
         ++i) {
      const auto* bytes =
          reinterpret_cast<const unsigned char*>(held[i].data()) + sources_[i].trailer.functions();
      for (std::size_t r = 0; r < first[i + 1] - first[i]; ++r) {
        FunctionRecord record = FunctionRecord::decode(bytes + r * kFunctionRecordSize);
        record.headerLine = plus(record.headerLine, line_offset[i]);
        record.bodyLine = plus(record.bodyLine, line_offset[i]);
        record.encode(all[first[i] + r].data());
      }
    }
  });
  return true;
}

bool MapDataBuilder::sort_and_write_functions(std::vector<FunctionBytes>& all) {
  say(2, "%s", "Sorting data of functions");
  const int threads = side_by_side_threads(true);
  const std::vector<std::size_t> order = byte_order_side_by_side(all, threads);
  // Put in order side by side, a block at a time, and written block by
  // block; one by one under the test seam, which counts the writes.
  if (faults_active()) {
    for (std::size_t index : order) {
      if (!out_.write(all[index].data(), kFunctionRecordSize)) return false;
    }
    return true;
  }
  constexpr std::size_t kBlock = std::size_t{1} << 16;  // records
  std::vector<FunctionBytes> block(std::min(kBlock, order.size()));
  for (std::size_t first = 0; first < order.size(); first += kBlock) {
    const std::size_t count = std::min(kBlock, order.size() - first);
    gather_side_by_side(all, order, first, count, block.data(), threads);
    if (!out_.write(block.data(), count * kFunctionRecordSize)) return false;
  }
  return true;
}

// The distinct names of a merge, each with its number (in the order they
// were first met): an open-addressing table of numbers, each slot beside
// the hash of its name, so that a probe compares a name only when the
// hashes agree.
class NameTable {
 public:
  // The number of `name`, entered as `count()` when it is new; `added`
  // tells which.
  std::int32_t find_or_add(std::string_view name, bool& added) {
    if (2 * (count() + 1) > slots_.size()) grow();
    std::uint64_t hash = std::hash<std::string_view>{}(name);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
      Slot& slot = slots_[k];
      if (slot.id < 0) {
        added = true;
        slot = {hash, static_cast<std::int32_t>(texts_.size())};
        texts_.push_back(store(name));
        return slot.id;
      }
      if (slot.hash == hash && texts_[static_cast<std::size_t>(slot.id)] == name) {
        added = false;
        return slot.id;
      }
    }
  }
  std::size_t count() const { return texts_.size(); }
  std::string_view text(std::int32_t id) const { return texts_[static_cast<std::size_t>(id)]; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::int32_t id = -1;
  };
  static constexpr std::size_t kChunk = std::size_t{1} << 20;

  // A lasting copy of the name, in chunks that never move.
  std::string_view store(std::string_view name) {
    if (chunks_.empty() || chunk_used_ + name.size() > kChunk) {
      chunks_.push_back(std::make_unique<char[]>(std::max(kChunk, name.size())));
      chunk_used_ = 0;
    }
    char* at = chunks_.back().get() + chunk_used_;
    std::memcpy(at, name.data(), name.size());
    chunk_used_ += name.size();
    return {at, name.size()};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, 2 * old.size()), Slot{});
    std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.id < 0) continue;
      std::size_t k = slot.hash & mask;
      while (slots_[k].id >= 0) k = (k + 1) & mask;
      slots_[k] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> texts_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunk_used_ = 0;
};

// The call or identifier entries of all sources merged into one entry per
// distinct name, in name order, each name's values source after source.
//
// One pass collects the names and, per source, which name each entry holds
// and how many values it brings (a name met twice in one source keeps its
// later entry only). The output is then laid out exactly and filled in
// windows that fit the memory budget: each window is one sequential read of
// every source's section.
class SectionMerge {
 public:
  // Merges the sources first .. last - 1 (all by default), whose line
  // numbers are made global by adding `line_offset` and the lines of the
  // sources of the range before them.
  SectionMerge(const std::vector<MapDataSource>& sources, ObjectFiles& objects,
               const MergeKind& kind, std::size_t first = 0, std::size_t last = SIZE_MAX,
               std::int32_t line_offset = 0)
      : sources_(sources),
        objects_(objects),
        kind_(kind),
        first_(first),
        last_(std::min(last, sources.size())),
        line_offset_(line_offset),
        entries_(sources.size()) {}

  bool collect();
  void lay_out();
  bool write(MapDataOut& out);

 private:
  struct Name {
    std::int64_t values = 0;
    std::int32_t last_source = -1;  // the source of its latest entry
    std::int32_t last_entry = 0;    // that entry's number within the source
    std::int32_t last_count = 0;
  };

  std::int64_t begin_of(std::size_t i) const { return sources_[i].trailer.offset[kind_.begin]; }
  std::int64_t end_of(std::size_t i) const { return sources_[i].trailer.offset[kind_.begin + 1]; }
  std::int64_t size_of(std::size_t rank) const;
  bool fill_window(std::size_t first, std::size_t last, std::vector<unsigned char>& window);
  void sort_names();

  const std::vector<MapDataSource>& sources_;
  ObjectFiles& objects_;
  const MergeKind& kind_;
  std::size_t first_;
  std::size_t last_;
  std::int32_t line_offset_;
  NameTable ids_;
  std::vector<Name> names_;  // by name id
  std::vector<std::vector<std::int32_t>>
      entries_;                      // per source: name id of each entry, -1 if replaced
  std::vector<std::int32_t> order_;  // name ids in name order
  std::vector<std::int32_t> rank_;   // position of each id in order_
};

bool SectionMerge::collect() {
  std::string name;
  std::vector<std::int32_t> values;
  for (std::size_t i = first_; i < last_; ++i) {
    ScopedFile object;
    if (!objects_.open(i, object)) return false;
    say(2, "%s", kind_.collecting);
    SectionReader reader(object.get(), begin_of(i), end_of(i));
    std::vector<std::int32_t>& entries = entries_[i];
    while (reader.next(name, values)) {
      bool added = false;
      std::int32_t id = ids_.find_or_add(name, added);
      if (added) {
        say(1, "%s (%s)", kind_.collecting, name.c_str());
        names_.emplace_back();
      }
      Name& entry_name = names_[static_cast<std::size_t>(id)];
      auto source = static_cast<std::int32_t>(i);
      if (entry_name.last_source == source) {
        entries[static_cast<std::size_t>(entry_name.last_entry)] = -1;
        entry_name.values -= entry_name.last_count;
      }
      entry_name.last_source = source;
      entry_name.last_entry = static_cast<std::int32_t>(entries.size());
      entry_name.last_count = static_cast<std::int32_t>(values.size());
      entry_name.values += static_cast<std::int64_t>(values.size());
      entries.push_back(id);
    }
    if (reader.failed()) return read_failed(sources_[i]);
  }
  return true;
}

// The ids in name order; most comparisons are settled by the prefixes,
// held beside the ids, without a look at the names.
void SectionMerge::sort_names() {
  struct Key {
    std::uint64_t prefix;
    std::int32_t id;
  };
  std::vector<Key> keys(names_.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    auto id = static_cast<std::int32_t>(k);
    keys[k] = {name_prefix(ids_.text(id)), id};
  }
  std::sort(keys.begin(), keys.end(), [this](const Key& a, const Key& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : ids_.text(a.id) < ids_.text(b.id);
  });
  order_.resize(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) order_[k] = keys[k].id;
}

void SectionMerge::lay_out() {
  say(2, "%s", kind_.sorting);
  sort_names();
  rank_.resize(names_.size());
  for (std::size_t k = 0; k < order_.size(); ++k)
    rank_[static_cast<std::size_t>(order_[k])] = static_cast<std::int32_t>(k);
  say(2, "%s", kind_.indexing);
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    say(1, "%s (%d/%d)", kind_.indexing, static_cast<int>(i + 1),
        static_cast<int>(sources_.size()));
  }
}

// Bytes of the merged entry of the name at `rank`: name, NUL, values, 0.
std::int64_t SectionMerge::size_of(std::size_t rank) const {
  std::int32_t id = order_[rank];
  return static_cast<std::int64_t>(ids_.text(id).size()) + 1 +
         4 * (names_[static_cast<std::size_t>(id)].values + 1);
}

// Fills the merged entries of the names at ranks first .. last - 1.
bool SectionMerge::fill_window(std::size_t first, std::size_t last,
                               std::vector<unsigned char>& window) {
  std::vector<std::int64_t> cursor(last - first);
  std::int64_t size = 0;
  for (std::size_t r = first; r < last; ++r) {
    std::string_view text = ids_.text(order_[r]);
    cursor[r - first] = size + static_cast<std::int64_t>(text.size()) + 1;
    size += size_of(r);
  }
  window.assign(static_cast<std::size_t>(size), 0);
  for (std::size_t r = first; r < last; ++r) {
    std::string_view text = ids_.text(order_[r]);
    std::memcpy(window.data() + cursor[r - first] - static_cast<std::int64_t>(text.size()) - 1,
                text.data(), text.size());
  }
  std::string name;
  std::vector<std::int32_t> values;
  std::int32_t line_offset = line_offset_;
  for (std::size_t i = first_; i < last_; ++i) {
    ScopedFile object;
    if (!objects_.open(i, object)) return false;
    SectionReader reader(object.get(), begin_of(i), end_of(i));
    const std::vector<std::int32_t>& entries = entries_[i];
    for (std::size_t j = 0; reader.next(name, values); ++j) {
      if (j >= entries.size()) return read_failed(sources_[i]);
      std::int32_t id = entries[j];
      if (id < 0) continue;
      auto rank = static_cast<std::size_t>(rank_[static_cast<std::size_t>(id)]);
      if (rank < first || rank >= last) continue;
      unsigned char* out = window.data() + cursor[rank - first];
      for (std::int32_t value : values) {
        encode_i32(out, plus(value, line_offset));
        out += 4;
      }
      cursor[rank - first] += 4 * static_cast<std::int64_t>(values.size());
    }
    if (reader.failed()) return read_failed(sources_[i]);
    line_offset = plus(line_offset, sources_[i].totals.lines);
  }
  return true;
}

bool SectionMerge::write(MapDataOut& out) {
  say(2, "%s", kind_.data);
  const std::int64_t limit = std::max<std::int64_t>(free_memory() / 4, 1);
  std::vector<unsigned char> window;
  const std::size_t total = order_.size();
  for (std::size_t first = 0; first < total;) {
    std::size_t last = first;
    std::int64_t size = 0;
    do {
      size += size_of(last++);
    } while (last < total && size + size_of(last) <= limit);
    for (std::size_t r = first; r < last; ++r) {
      say(1, "%s (%ld)", kind_.data, static_cast<long>(total - r));
    }
    if (!fill_window(first, last, window) || !out.write(window.data(), window.size())) return false;
    first = last;
  }
  return true;
}

// The end of each run of a worker merge: the bytes of the run before it,
// then a tag.
constexpr std::size_t kRunMarkSize = 12;
constexpr std::uint32_t kRunTag = 0x6e75724c;  // "Lrun"

// Below this many bytes of a section in all sources, worker processes cost
// more than they save.
constexpr std::int64_t kWorthWorkers = std::int64_t{8} << 20;

// One run of merged entries in the runs file, read through a buffer of its
// own: the name of its current entry, then its values, copied as they stand.
class RunCursor {
 public:
  RunCursor(File* file, std::int64_t begin, std::int64_t end)
      : file_(file), at_(begin), end_(end) {}

  // Moves to the next entry; false at the end of the run (ended() then
  // tells) or when the run cannot be read.
  bool next() {
    name_.clear();
    if (at_ == end_ && left() == 0) {
      ended_ = true;
      return false;
    }
    for (;;) {
      if (left() == 0 && !refill()) return false;
      const unsigned char* begin = buffer_.data() + used_;
      const void* nul = std::memchr(begin, 0, left());
      std::size_t n =
          nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - begin) : left();
      name_.append(reinterpret_cast<const char*>(begin), n);
      used_ += n;
      if (nul) {
        ++used_;
        return true;
      }
    }
  }
  // Appends the values of the current entry, without the 0 that ends them.
  bool copy_values(std::string& out) {
    for (;;) {
      if (left() < 4 && !refill()) return false;
      const unsigned char* begin = buffer_.data() + used_;
      std::size_t n = 0;
      while (n + 4 <= left() && decode_i32(begin + n) != 0) n += 4;
      out.append(reinterpret_cast<const char*>(begin), n);
      used_ += n;
      if (n + 4 <= left()) {
        used_ += 4;
        return true;
      }
    }
  }
  const std::string& name() const { return name_; }
  bool ended() const { return ended_; }

 private:
  std::size_t left() const { return filled_ - used_; }
  // Keeps the bytes not yet used and reads more after them.
  bool refill() {
    if (buffer_.empty()) buffer_.resize(kBuffer);
    std::memmove(buffer_.data(), buffer_.data() + used_, left());
    filled_ = left();
    used_ = 0;
    std::size_t room = buffer_.size() - filled_;
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(end_ - at_, room));
    if (want == 0 || !seek_file(file_, at_, 0) ||
        read_items(buffer_.data() + filled_, 1, want, file_) != want) {
      return false;
    }
    filled_ += want;
    at_ += static_cast<std::int64_t>(want);
    return true;
  }

  static constexpr std::size_t kBuffer = std::size_t{1} << 18;
  File* file_;
  std::int64_t at_;
  std::int64_t end_;
  std::vector<unsigned char> buffer_;
  std::size_t filled_ = 0;
  std::size_t used_ = 0;
  std::string name_;
  bool ended_ = false;
};

// A section merged side by side: worker jobs over runs of consecutive
// sources each write the merged entries of their sources, in name order,
// to the runs file, and this process merges the runs into the entries of
// all sources (in memory, side by side, where they fit). The serial merge does the work instead
// when workers are not worth it, would change what the console shows or what the test seam counts,
// or when a job failed: its reports are then those of one process.
class WorkerMerge {
 public:
  WorkerMerge(const std::vector<MapDataSource>& sources, ObjectFiles& objects,
              const MergeKind& kind)
      : sources_(sources), objects_(objects), kind_(kind) {}

  // False when the serial merge is to write the section; `ok` then holds.
  // Else `ok` tells whether the section was written.
  bool run(MapDataOut& out, bool& ok);

 private:
  std::int64_t section_bytes(const MapDataSource& source) const {
    const Trailer& t = source.trailer;
    return std::max<std::int64_t>(0,
                                  std::int64_t{t.offset[kind_.begin + 1]} - t.offset[kind_.begin]);
  }
  int plan();
  bool make_runs(int workers);
  bool check_runs();
  bool merge_runs(MapDataOut& out);
  bool merge_runs_in_memory(MapDataOut& out, bool& ok);
  void write_progress() const;
  bool read_failed_runs() const;

  const std::vector<MapDataSource>& sources_;
  ObjectFiles& objects_;
  const MergeKind& kind_;
  std::vector<std::size_t> firsts_;         // first source of each job, then the end
  std::vector<std::int32_t> line_offsets_;  // lines before each job's sources
  std::vector<std::int64_t> ends_;          // end of each run in the runs file
  ScopedFile runs_;
};

// The workers to use (less than 2: none), with the jobs laid out: runs of
// consecutive sources with about the same bytes of the section.
int WorkerMerge::plan() {
  if (faults_active() || say_shows(1)) return 1;
  std::int64_t total = 0;
  for (const MapDataSource& source : sources_) total += section_bytes(source);
  std::size_t jobs = std::min<std::size_t>(sources_.size(), 64);
  int workers = worker_processes(total >= kWorthWorkers, jobs);
  if (workers < 2) return workers;
  jobs = std::min<std::size_t>(sources_.size(), 2 * static_cast<std::size_t>(workers));
  std::int64_t seen = 0;
  std::int32_t lines = 0;
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    bool due = static_cast<std::int64_t>(firsts_.size()) * total <=
                   seen * static_cast<std::int64_t>(jobs) ||
               sources_.size() - i <= jobs - firsts_.size();
    if (firsts_.size() < jobs && due) {
      firsts_.push_back(i);
      line_offsets_.push_back(lines);
    }
    seen += section_bytes(sources_[i]);
    lines = plus(lines, sources_[i].totals.lines);
  }
  firsts_.push_back(sources_.size());
  return workers;
}

bool WorkerMerge::make_runs(int workers) {
  std::string name;
  if (!make_unnamed_file(settings.ptf, name)) return false;
  runs_ = ScopedFile(name, "w+b");
  if (!runs_) return false;
  const std::int64_t budget = memory_budget();
  WorkerJobs jobs;
  jobs.count = static_cast<int>(firsts_.size() - 1);
  jobs.processes = workers;
  jobs.output = runs_.get();
  jobs.start = [&](int) {
    set_memory_budget(budget / workers);
    return true;
  };
  jobs.run = [&](int job, File* spool) {
    auto k = static_cast<std::size_t>(job);
    SectionMerge section(sources_, objects_, kind_, firsts_[k], firsts_[k + 1], line_offsets_[k]);
    if (!section.collect()) return false;
    section.lay_out();
    MapDataOut run{spool};
    if (!section.write(run)) return false;
    unsigned char mark[kRunMarkSize];
    std::memcpy(mark, &run.written, 8);
    std::memcpy(mark + 8, &kRunTag, 4);
    return run.write(mark, sizeof mark);
  };
  jobs.deliver = [&](std::string_view) {  // the console shows what the serial merge shows
    ends_.push_back(tell_file(runs_.get()));
    return ends_.back() >= 0;
  };
  return run_jobs(jobs) == jobs.count && check_runs();
}

// Every run ends with its mark.
bool WorkerMerge::check_runs() {
  std::int64_t begin = 0;
  for (std::int64_t end : ends_) {
    unsigned char mark[kRunMarkSize];
    std::int64_t size = -1;
    std::uint32_t tag = 0;
    if (end - begin < static_cast<std::int64_t>(kRunMarkSize) ||
        !seek_file(runs_.get(), end - static_cast<std::int64_t>(kRunMarkSize), 0) ||
        read_items(mark, 1, sizeof mark, runs_.get()) != sizeof mark) {
      return false;
    }
    std::memcpy(&size, mark, 8);
    std::memcpy(&tag, mark + 8, 4);
    if (size != end - begin - static_cast<std::int64_t>(kRunMarkSize) || tag != kRunTag) {
      return false;
    }
    begin = end;
  }
  return true;
}

// The serial merge's step names, as it shows them.
void WorkerMerge::write_progress() const {
  for (std::size_t i = 0; i < sources_.size(); ++i) say(2, "%s", kind_.collecting);
  say(2, "%s", kind_.sorting);
  say(2, "%s", kind_.indexing);
  say(2, "%s", kind_.data);
}

bool WorkerMerge::read_failed_runs() const {
  report_error(kErrReadFile, file_name_of(runs_.get()), kModule);
  return false;
}

// One run held in memory: where each of its entries begins, and where the
// run ends.
struct HeldRun {
  std::vector<std::size_t> starts;
  std::size_t end = 0;
};

// The name of the entry at `at` of `bytes`, which holds its NUL.
std::string_view held_name(const std::vector<char>& bytes, std::size_t at) {
  return {bytes.data() + at, std::strlen(bytes.data() + at)};
}

// The entries of the run [begin, end) of `bytes`: false when it does not
// end as a whole entry.
bool index_run(const std::vector<char>& bytes, std::size_t begin, std::size_t end, HeldRun& run) {
  run.end = end;
  std::size_t at = begin;
  while (at < end) {
    run.starts.push_back(at);
    const void* nul = std::memchr(bytes.data() + at, 0, end - at);
    if (!nul) return false;
    at = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()) + 1;
    for (;;) {
      if (end - at < 4) return false;
      at += 4;
      if (decode_i32(reinterpret_cast<const unsigned char*>(bytes.data()) + at - 4) == 0) break;
    }
  }
  return true;
}

// Runs whose bytes in all are more than this are merged as they are read.
constexpr std::int64_t kMostRunsHeld = std::int64_t{256} << 20;

// The merge of merge_runs, with the runs read whole into memory and the
// names cut into ranges, each range of all runs merged side by side, and
// written in order. False, with nothing written, when the runs are not all
// held (more than kMostRunsHeld, beyond the budget, or unreadable or
// damaged: then merge_runs reads them as before, and reports what fails);
// else `ok` tells whether the section was written.
bool WorkerMerge::merge_runs_in_memory(MapDataOut& out, bool& ok) {
  const std::int64_t total = ends_.empty() ? 0 : ends_.back();
  if (total <= 0 || total > kMostRunsHeld || total > memory_for_files() || !hold_memory(total)) {
    return false;
  }
  struct Held {
    std::int64_t size;
    ~Held() { release_memory(size); }
  } held{total};
  std::vector<char> bytes(static_cast<std::size_t>(total) + 1, '\0');
  if (!seek_file(runs_.get(), 0, 0) || read_items(bytes.data(), 1, static_cast<std::size_t>(total),
                                                  runs_.get()) != static_cast<std::size_t>(total)) {
    return false;
  }
  const int threads = side_by_side_threads(true);
  std::vector<HeldRun> runs(ends_.size());
  std::vector<char> whole(ends_.size(), 0);
  compute_side_by_side(runs.size(), threads, [&](std::size_t k) {
    auto begin = static_cast<std::size_t>(k == 0 ? 0 : ends_[k - 1]);
    auto end = static_cast<std::size_t>(ends_[k]) - kRunMarkSize;
    whole[k] = index_run(bytes, begin, end, runs[k]) ? 1 : 0;
  });
  if (std::count(whole.begin(), whole.end(), 0) != 0) return false;
  // The ranges begin at names evenly spread over the longest run; each
  // holds every entry of every run from its name up to the next range's.
  const HeldRun& longest = *std::max_element(
      runs.begin(), runs.end(),
      [](const HeldRun& a, const HeldRun& b) { return a.starts.size() < b.starts.size(); });
  const std::size_t ranges = std::max<std::size_t>(
      1, std::min(longest.starts.size(), 4 * static_cast<std::size_t>(threads)));
  std::vector<std::string_view> firsts;  // of ranges 1 .. ranges - 1
  for (std::size_t r = 1; r < ranges; ++r) {
    firsts.push_back(held_name(bytes, longest.starts[longest.starts.size() * r / ranges]));
  }
  // begins[r][k]: the first entry of run k in range r.
  std::vector<std::vector<std::size_t>> begins(ranges + 1, std::vector<std::size_t>(runs.size()));
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const std::vector<std::size_t>& starts = runs[k].starts;
    begins[0][k] = 0;
    begins[ranges][k] = starts.size();
    for (std::size_t r = 1; r < ranges; ++r) {
      auto found = std::lower_bound(
          starts.begin(), starts.end(), firsts[r - 1],
          [&](std::size_t at, std::string_view name) { return held_name(bytes, at) < name; });
      begins[r][k] = static_cast<std::size_t>(found - starts.begin());
    }
  }
  std::vector<std::string> merged(ranges);
  compute_side_by_side(ranges, threads, [&](std::size_t r) {
    // A heap of the runs by their next name, a run before the later ones.
    std::vector<std::size_t> next(begins[r]);
    auto name_of_run = [&](std::size_t k) { return held_name(bytes, runs[k].starts[next[k]]); };
    auto later = [&](std::size_t a, std::size_t b) {
      int order = name_of_run(a).compare(name_of_run(b));
      return order != 0 ? order > 0 : a > b;
    };
    std::vector<std::size_t> heap;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      if (next[k] < begins[r + 1][k]) heap.push_back(k);
    }
    std::make_heap(heap.begin(), heap.end(), later);
    std::string& text = merged[r];
    while (!heap.empty()) {
      const std::string_view name = name_of_run(heap.front());
      text.append(name).push_back('\0');
      while (!heap.empty() && name_of_run(heap.front()) == name) {
        std::pop_heap(heap.begin(), heap.end(), later);
        std::size_t k = heap.back();
        heap.pop_back();
        std::size_t at = runs[k].starts[next[k]] + name.size() + 1;
        std::size_t end = ++next[k] < runs[k].starts.size() ? runs[k].starts[next[k]] : runs[k].end;
        text.append(bytes.data() + at, end - at - 4);  // the values, without their 0
        if (next[k] < begins[r + 1][k]) {
          heap.push_back(k);
          std::push_heap(heap.begin(), heap.end(), later);
        }
      }
      text.append(4, '\0');
    }
  });
  ok = true;
  for (const std::string& text : merged) {
    if (!(ok = out.write(text.data(), text.size()))) break;
  }
  return true;
}

// A k-way merge of the runs: each name once, with the values of every run
// that holds it, run after run.
bool WorkerMerge::merge_runs(MapDataOut& out) {
  bool ok = false;
  if (merge_runs_in_memory(out, ok)) return ok;
  std::vector<RunCursor> cursors;
  std::int64_t begin = 0;
  for (std::int64_t end : ends_) {
    cursors.emplace_back(runs_.get(), begin, end - static_cast<std::int64_t>(kRunMarkSize));
    begin = end;
  }
  auto later = [&](std::size_t a, std::size_t b) {
    int order = cursors[a].name().compare(cursors[b].name());
    return order != 0 ? order > 0 : a > b;
  };
  std::vector<std::size_t> heap;
  auto take = [&](std::size_t k) {
    if (cursors[k].next()) {
      heap.push_back(k);
      std::push_heap(heap.begin(), heap.end(), later);
      return true;
    }
    return cursors[k].ended();
  };
  for (std::size_t k = 0; k < cursors.size(); ++k) {
    if (!take(k)) return read_failed_runs();
  }
  constexpr std::size_t kFlushAt = std::size_t{1} << 20;
  std::string pending;
  std::string name;
  while (!heap.empty()) {
    name = cursors[heap.front()].name();
    pending += name;
    pending += '\0';
    while (!heap.empty() && cursors[heap.front()].name() == name) {
      std::pop_heap(heap.begin(), heap.end(), later);
      std::size_t k = heap.back();
      heap.pop_back();
      if (!cursors[k].copy_values(pending) || !take(k)) return read_failed_runs();
    }
    pending.append(4, '\0');
    if (pending.size() >= kFlushAt) {
      if (!out.write(pending.data(), pending.size())) return false;
      pending.clear();
    }
  }
  return out.write(pending.data(), pending.size());
}

bool WorkerMerge::run(MapDataOut& out, bool& ok) {
  ok = true;
  int workers = plan();
  if (workers < 2 || !make_runs(workers)) return false;
  write_progress();
  ok = merge_runs(out);
  return true;
}

bool MapDataBuilder::merge(const MergeKind& kind) {
  bool ok = true;
  if (WorkerMerge(sources_, objects_, kind).run(out_, ok)) return ok;
  SectionMerge section(sources_, objects_, kind);
  if (!section.collect()) return false;
  section.lay_out();
  return section.write(out_);
}

// Sources whose line records are read side by side at once.
constexpr std::size_t kLinesWindow = 2048;

bool MapDataBuilder::write_lines() {
  static constexpr const char kTitle[] = "Collecting data about lines";
  say(2, "%s", kTitle);
  // The line records of the object files the run store holds are read side
  // by side, a window of sources at a time; the others, and those that
  // could not be read so, are copied one by one, which reports what fails.
  const int threads = side_by_side_threads(sources_.size() >= 64);
  std::vector<std::vector<char>> parts;
  std::vector<bool> read;
  auto line_records = [this](std::size_t i, std::int64_t length) {
    const MapDataSource& source = sources_[i];
    std::int64_t begin = source.trailer.lines();
    std::int64_t size =
        std::int64_t{source.totals.lines} * static_cast<std::int64_t>(kLineRecordSize);
    return begin >= 0 && size > 0 && begin + size <= length ? StoredPart{begin, begin + size}
                                                            : StoredPart{};
  };
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    say(1, "%s (%d/%d)", kTitle, static_cast<int>(i + 1), count());
    const MapDataSource& source = sources_[i];
    if (i % kLinesWindow == 0) {
      read = read_stored_parts(
          objects_.paths().subspan(i, std::min(kLinesWindow, sources_.size() - i)),
          [&](std::size_t k, std::int64_t length) { return line_records(i + k, length); }, parts,
          threads);
    }
    if (read[i % kLinesWindow]) {
      const std::vector<char>& bytes = parts[i % kLinesWindow];
      if (write_items(bytes.data(), 1, bytes.size(), out_.file) != bytes.size()) {
        report_error(kErrCopyBytes, file_name_of(out_.file), kModule);
        return false;
      }
      out_.written += static_cast<std::int64_t>(bytes.size());
      continue;
    }
    ScopedFile object;
    if (!objects_.open(i, object, true)) return false;
    std::int64_t size =
        std::int64_t{source.totals.lines} * static_cast<std::int64_t>(kLineRecordSize);
    if (size < 0) size = 0;
    std::int64_t begin = source.trailer.lines();
    std::int64_t length = file_length(object.get());
    if (length >= 0 && (begin < 0 || begin + size > length)) {
      last_os_error = 0;  // the object file no longer holds its line records
      return read_failed(source);
    }
    if (length < 0 || !copy_range(out_.file, object.get(), begin, size)) {
      report_error(kErrCopyBytes, file_name_of(out_.file), kModule);
      return false;
    }
    out_.written += size;
  }
  erase_line();
  return true;
}

}  // namespace

MapDataSections map_sections_wanted() {
  return {settings.ilf || settings.csi || (settings.LLC && settings.ili), settings.iil != 0,
          settings.ili != 0};
}

bool build_map_data_file(std::vector<MapDataSource> sources, const std::string& path,
                         const MapDataSections& sections) {
  if (sources.size() < 2) {
    report_error(kErrInternal, kModule);
    return false;
  }
  File* out = open_file(path, "w+b");
  if (!out) {
    report_error(kErrOpenTemporary, path, kModule);
    return false;
  }
  ScopedFile owner(out);
  if (!MapDataBuilder(std::move(sources), out, sections).build()) return false;
  if (!owner.close()) {
    report_error(kErrWriteFile, path, kModule);
    return false;
  }
  return true;
}

}  // namespace lx
