#include "query/name_index.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/errors.h"
#include "format/coding.h"
#include "platform/content_hash.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lx {

namespace {

constexpr std::string_view kIndexMagic = "lx name index 4\n";
constexpr std::size_t kCheckOffset = 40;
constexpr std::size_t kIndexHeaderSize = 48;
// The piece of an index that its check reads at a time: small enough to
// stay in the cache, large enough for few reads.
constexpr std::size_t kCheckPiece = 256 * 1024;
// Five 64-bit numbers, as put_version writes them.
constexpr std::size_t kVersionSize = 40;
// Four bytes for the source and one for the kinds.
constexpr std::size_t kPostingSize = 5;
constexpr std::string_view kIndexExtension = ".lxi";

void put_i32(std::string& out, std::int32_t value) {
  unsigned char bytes[4];
  encode_i32(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

// Writes the low half first; get_i64 relies on that order.
void put_i64(std::string& out, std::int64_t value) {
  put_i32(out, static_cast<std::int32_t>(static_cast<std::uint64_t>(value) & 0xffffffffu));
  put_i32(out, static_cast<std::int32_t>(static_cast<std::uint64_t>(value) >> 32));
}

// Both halves pass through an unsigned type. Without that, a low half such as 0x80000000 would
// decode as negative and fill the high half with ones.
std::int64_t get_i64(const unsigned char* in) {
  return static_cast<std::int64_t>(
      static_cast<std::uint32_t>(decode_i32(in)) |
      (std::uint64_t{static_cast<std::uint32_t>(decode_i32(in + 4))} << 32));
}

// Seeks before reading, so callers need not care where the last read left the file. A short read
// counts as a failure.
bool read_at(File* file, std::int64_t offset, void* buffer, std::size_t size) {
  return seek_file(file, offset, 0) && read_items(buffer, 1, size, file) == size;
}

void put_u64(unsigned char* out, std::uint64_t value) {
  encode_i32(out, static_cast<std::int32_t>(value & 0xffffffffu));
  encode_i32(out + 4, static_cast<std::int32_t>(value >> 32));
}

// The hash that the check of an index starts from: that of its header but
// the check itself.
std::uint64_t header_seed(const unsigned char* header) {
  return ContentHash::of({reinterpret_cast<const char*>(header), kCheckOffset});
}

// Enters the check of the finished index `bytes`: the hash of all its
// bytes but the check's own.
void seal_index(std::string& bytes) {
  auto* header = reinterpret_cast<unsigned char*>(bytes.data());
  put_u64(header + kCheckOffset,
          ContentHash::of(std::string_view(bytes).substr(kIndexHeaderSize), header_seed(header)));
}

// Adds the bytes [from, to) of `file` to `hash`, a piece at a time, in a
// buffer that is used again (a fresh one as large as the index would cost
// more for the system to clear than the check costs).
bool hash_range(File* file, std::int64_t from, std::int64_t to, ContentHash& hash) {
  if (!seek_file(file, from, 0)) return false;
  auto piece = std::make_unique_for_overwrite<char[]>(kCheckPiece);
  for (std::int64_t at = from; at < to;) {
    const auto size = static_cast<std::size_t>(std::min<std::int64_t>(to - at, kCheckPiece));
    if (read_items(piece.get(), 1, size, file) != size) return false;
    hash.add({piece.get(), size});
    at += static_cast<std::int64_t>(size);
  }
  return true;
}

// Whether the open index is whole: of this version and its length, and of
// the bytes its check was made of, so that no byte of a damaged, cut or
// foreign index is trusted. Reads it all, a piece at a time.
bool index_whole(File* file) {
  unsigned char header[kIndexHeaderSize];
  const std::int64_t length = file_length(file);
  if (length < static_cast<std::int64_t>(kIndexHeaderSize) || length > 0x7fffffff ||
      !read_at(file, 0, header, sizeof header) ||
      std::memcmp(header, kIndexMagic.data(), kIndexMagic.size()) != 0 ||
      decode_i32(header + 16) != length) {
    return false;
  }
  ContentHash hash(header_seed(header));
  return hash_range(file, kIndexHeaderSize, length, hash) &&
         static_cast<std::uint64_t>(get_i64(header + kCheckOffset)) == hash.value();
}

// One record of the source table.
struct SourceEntry {
  // Views into the table that was parsed, valid as long as that string is neither changed nor
  // destroyed.
  std::string_view source, object;
  FileVersion source_version, version;
};

void put_version(std::string& out, const FileVersion& version) {
  // get_version fills the fields by position, so this order and that one must change together.
  for (std::int64_t value :
       {version.length, version.modified, version.changed, version.device, version.inode}) {
    put_i64(out, value);
  }
}

FileVersion get_version(const unsigned char* in) {
  return {get_i64(in), get_i64(in + 8), get_i64(in + 16), get_i64(in + 24), get_i64(in + 32)};
}

// Reads the record at `at` of `table`, and moves `at` past it. False when
// the table ends before it does.
bool next_source_entry(std::string_view table, std::size_t& at, SourceEntry& entry) {
  for (std::string_view* field : {&entry.source, &entry.object}) {
    std::size_t nul = table.find('\0', at);
    if (nul == std::string_view::npos) return false;
    *field = table.substr(at, nul - at);
    at = nul + 1;
  }
  // `at` is at most the table size here, so the subtraction cannot wrap. The versions of the
  // source and of the object file take 80 bytes together.
  if (table.size() - at < 2 * kVersionSize) return false;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(table.data() + at);
  entry.source_version = get_version(in);
  entry.version = get_version(in + kVersionSize);
  at += 2 * kVersionSize;
  return true;
}

// The version recorded for an object file: the one it had when this run
// checked or made it, else one that no later run takes for checked.
FileVersion recorded_version(const std::string& object, const CheckedObjects* checked) {
  if (checked != nullptr) {
    auto found = checked->now.find(object);
    if (found != checked->now.end()) return found->second;
  }
  FileVersion version;
  (void)file_version(object, version);
  // The negative mark makes names_current compare length and modification time alone, and makes
  // open_unchanged refuse the entry.
  version.changed = -1;
  return version;
}

// The names of one source with the kinds in which it holds each.
class SourceNames {
 public:
  SourceNames(std::unordered_map<std::string, std::int32_t>& ids, std::vector<std::string>& names)
      : ids_(ids), names_(names) {}
  void add(const std::string& name, std::uint8_t kind) {
    // A new name takes the next free number, which is its position in names_. The map and the list
    // are the caller's, so several sources can share one numbering.
    auto [it, added] = ids_.try_emplace(name, static_cast<std::int32_t>(names_.size()));
    if (added) names_.push_back(name);
    // A new entry starts at zero and gathers bits: a name both defined and called in the source
    // ends with both kinds.
    kinds_[it->second] |= kind;
  }
  const std::unordered_map<std::int32_t, std::uint8_t>& kinds() const { return kinds_; }

 private:
  std::unordered_map<std::string, std::int32_t>& ids_;
  std::vector<std::string>& names_;
  std::unordered_map<std::int32_t, std::uint8_t> kinds_;
};

bool read_section_names(File* object, std::int64_t begin, std::int64_t end, std::uint8_t kind,
                        SourceNames& names) {
  if (begin == end) return true;
  SectionReader reader(object, begin, end);
  std::string name;
  std::vector<std::int32_t> values;
  while (reader.next(name, values)) names.add(name, kind);
  // The loop ends both at the end of the section and on a read error, and this tells them apart.
  return !reader.failed();
}

bool collect_source(const SourceInfo& source, SourceNames& names) {
  ScopedFile object(source.object, "rb");
  if (!object) {
    report_error(kErrOpenFile, source.object, Module::kConv);
    return false;
  }
  Trailer trailer;
  TotalsRecord totals;
  std::vector<FunctionRecord> functions;
  // The section offsets must not decrease, since each section ends where the next one begins and a
  // reversed pair would give a negative range.
  bool ok = read_trailer(object.get(), trailer) && read_totals(object.get(), totals) &&
            read_function_records(object.get(), trailer, totals.functions, functions) &&
            trailer.calls() <= trailer.identifiers() && trailer.identifiers() <= trailer.lines();
  if (ok) {
    for (const FunctionRecord& f : functions) names.add(std::string(f.name_view()), kDefinedHere);
    ok =
        read_section_names(object.get(), trailer.calls(), trailer.identifiers(), kInCalls, names) &&
        read_section_names(object.get(), trailer.identifiers(), trailer.lines(), kInIdentifiers,
                           names);
  }
  if (!ok) report_error(kErrReadFile, source.object, Module::kConv);
  return ok;
}

struct IndexEntry {
  std::int32_t rank;  // of the name in name order
  std::int32_t source;
  std::uint8_t kinds;
};

// The source table: for each source, its version before its object file
// was checked (from `sources`, else unknown) and its object file's version.
std::string encode_table(const Program& program, const CheckedObjects* checked,
                         const std::vector<FileVersion>* sources) {
  std::string out;
  for (std::size_t s = 0; s < program.sources().size(); ++s) {
    const SourceInfo& source = program.sources()[s];
    FileVersion source_version;
    // The source versions count only together with `checked`. A vector shorter than the program
    // leaves the remaining sources with the default version.
    if (checked != nullptr && sources != nullptr && s < sources->size()) {
      source_version = (*sources)[s];
    }
    out += source.path;
    out += '\0';
    out += source.object;
    out += '\0';
    put_version(out, source_version);
    put_version(out, recorded_version(source.object, checked));
  }
  return out;
}

// A record is the name, a NUL, the posting count and the postings. For "main" with two postings
// that is 4 + 1 + 4 + 10 = 19 bytes. The offset noted is from the start of the file, because `out`
// already holds the header and the table.
void put_record(std::string& out, std::vector<std::int32_t>& directory, std::string_view name,
                const std::vector<Posting>& postings) {
  directory.push_back(static_cast<std::int32_t>(out.size()));
  out += name;
  out += '\0';
  put_i32(out, static_cast<std::int32_t>(postings.size()));
  for (const Posting& posting : postings) {
    put_i32(out, posting.source);
    out += static_cast<char>(posting.kinds);
  }
}

// The start of an index: its header, to be filled by finish_index, and its
// source table.
std::string start_index(const Program& program, const CheckedObjects* checked,
                        const std::vector<FileVersion>* sources) {
  std::string out(kIndexMagic);
  // Pads the header with zeros to its full size, so that the offsets of everything appended later
  // are final.
  out.resize(kIndexHeaderSize);
  out += encode_table(program, checked, sources);
  return out;
}

void finish_index(const Program& program, const CheckedObjects* checked, std::string& out,
                  const std::vector<std::int32_t>& directory) {
  const std::int32_t first_record =
      directory.empty() ? static_cast<std::int32_t>(out.size()) : directory.front();
  std::int32_t directory_offset = static_cast<std::int32_t>(out.size());
  for (std::int32_t offset : directory) put_i32(out, offset);
  unsigned char* header = reinterpret_cast<unsigned char*>(out.data());
  encode_i32(header + 16, static_cast<std::int32_t>(out.size()));
  encode_i32(header + 20, static_cast<std::int32_t>(program.sources().size()));
  encode_i32(header + 24, static_cast<std::int32_t>(directory.size()));
  encode_i32(header + 28, directory_offset);
  encode_i32(header + 32, first_record);
  encode_i32(header + 36, checked != nullptr ? checked_rules() : 0);
  seal_index(out);
}

std::string encode_index(const Program& program, const std::vector<std::string>& names,
                         std::vector<IndexEntry>& entries, const std::vector<std::int32_t>& order,
                         const CheckedObjects* checked, const std::vector<FileVersion>* sources) {
  std::string out = start_index(program, checked, sources);
  // Brings the postings of a name together and in source order, so that one pass over the entries
  // is enough. merge_records relies on the same order in the file.
  std::sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.source < b.source;
  });
  std::vector<std::int32_t> directory;
  std::vector<Posting> postings;
  std::size_t e = 0;
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    postings.clear();
    for (; e < entries.size() && entries[e].rank == static_cast<std::int32_t>(rank); ++e) {
      postings.push_back({entries[e].source, entries[e].kinds});
    }
    put_record(out, directory, names[static_cast<std::size_t>(order[rank])], postings);
  }
  finish_index(program, checked, out, directory);
  return out;
}

}  // namespace

// The index lies beside the first object file and differs from it in the extension.
std::string index_path_of(std::string_view first_object) {
  std::string path(first_object);
  strip_extension(path);
  return path + std::string(kIndexExtension);
}

namespace {

// One name of a source whose object file is read again.
struct FreshName {
  std::string name;
  Posting posting;
};

// The names of the sources not marked in `kept`, from their object files,
// in name order and then source order. False after reporting.
bool collect_fresh(const Program& program, const std::vector<bool>& kept,
                   std::vector<FreshName>& fresh) {
  for (std::size_t s = 0; s < program.sources().size(); ++s) {
    if (kept[s]) continue;
    // A numbering for this source alone is enough, because the result carries the names themselves
    // and is sorted by them.
    std::unordered_map<std::string, std::int32_t> ids;
    std::vector<std::string> names;
    SourceNames source_names(ids, names);
    if (!collect_source(program.sources()[s], source_names)) return false;
    for (const auto& [id, kinds] : source_names.kinds()) {
      fresh.push_back({names[static_cast<std::size_t>(id)], {static_cast<std::int32_t>(s), kinds}});
    }
  }
  // merge_records walks this list once beside the old records and needs exactly this order.
  std::sort(fresh.begin(), fresh.end(), [](const FreshName& a, const FreshName& b) {
    return a.name != b.name ? a.name < b.name : a.posting.source < b.posting.source;
  });
  return true;
}

// Reads the record at `at` of `records` (name records of an index), and
// moves `at` past it. False when it is damaged.
bool next_record(std::string_view records, std::size_t& at, std::string_view& name,
                 std::vector<Posting>& postings) {
  postings.clear();
  std::size_t nul = records.find('\0', at);
  // After the NUL there must be room for the four bytes of the count.
  if (nul == std::string_view::npos || records.size() - nul - 1 < 4) return false;
  std::int32_t count = decode_i32(reinterpret_cast<const unsigned char*>(records.data() + nul + 1));
  std::size_t first = nul + 5;
  // Dividing the bytes left, instead of multiplying the count, cannot overflow. With 12 bytes left
  // two postings fit, so a count of 3 is refused.
  if (count < 0 || (records.size() - first) / kPostingSize < static_cast<std::size_t>(count)) {
    return false;
  }
  name = records.substr(at, nul - at);
  for (std::int32_t p = 0; p < count; ++p) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(
        records.data() + first + static_cast<std::size_t>(p) * kPostingSize);
    postings.push_back({decode_i32(bytes), bytes[4]});
  }
  at = first + static_cast<std::size_t>(count) * kPostingSize;
  return true;
}

// The records of an index whose sources marked in `kept` hold what the
// index `old_records` recorded for them, and the others `fresh`: the old
// records in name order, without the postings of the sources read again,
// merged with those read. The same bytes as an index made anew. False when
// the old records are damaged.
bool merge_records(std::string_view old_records, const std::vector<bool>& kept,
                   const std::vector<FreshName>& fresh, std::string& out,
                   std::vector<std::int32_t>& directory) {
  // `at` and `f` advance through the old records and the fresh names. At most one old record is
  // held at a time, and it stays held while smaller fresh names go first.
  std::size_t at = 0, f = 0;
  std::string_view old_name;
  std::vector<Posting> old_postings, postings;
  bool have_old = false;
  for (;;) {
    if (!have_old && at < old_records.size()) {
      if (!next_record(old_records, at, old_name, old_postings)) return false;
      have_old = true;
    }
    if (!have_old && f == fresh.size()) return true;
    // The next name in order, from either side or both.
    std::string_view name = !have_old ? std::string_view(fresh[f].name)
                            : f < fresh.size() && fresh[f].name < old_name ? fresh[f].name
                                                                           : old_name;
    postings.clear();
    if (have_old && old_name == name) {
      for (const Posting& posting : old_postings) {
        // Postings of sources read again are dropped, since `fresh` brings their present ones. A
        // source number beyond the program is dropped too.
        if (posting.source >= 0 && static_cast<std::size_t>(posting.source) < kept.size() &&
            kept[static_cast<std::size_t>(posting.source)]) {
          postings.push_back(posting);
        }
      }
      have_old = false;
    }
    // Marks where the kept postings end and the fresh ones begin. Both runs are in source order,
    // which inplace_merge requires: kept 0 and 5 with fresh 2 become 0, 2, 5.
    std::size_t kept_count = postings.size();
    for (; f < fresh.size() && fresh[f].name == name; ++f) postings.push_back(fresh[f].posting);
    std::inplace_merge(postings.begin(), postings.begin() + static_cast<std::ptrdiff_t>(kept_count),
                       postings.end(),
                       [](const Posting& a, const Posting& b) { return a.source < b.source; });
    // A name that no source holds any more gets no record, just as a full build would not have met
    // it.
    if (!postings.empty()) put_record(out, directory, name, postings);
  }
}

// An index of `program` made anew from every object file.
bool full_index(const Program& program, const CheckedObjects* checked,
                const std::vector<FileVersion>* sources, std::string& bytes) {
  // Shared by all sources here, so that a name has one number in the whole program.
  std::unordered_map<std::string, std::int32_t> ids;
  std::vector<std::string> names;
  std::vector<IndexEntry> entries;
  for (std::size_t s = 0; s < program.sources().size(); ++s) {
    SourceNames source_names(ids, names);
    if (!collect_source(program.sources()[s], source_names)) return false;
    for (const auto& [id, kinds] : source_names.kinds()) {
      // The rank field holds the number of the name for now; the loop after the sorting replaces
      // it with the real rank.
      entries.push_back({id, static_cast<std::int32_t>(s), kinds});
    }
  }
  // `order` leads from rank to name number, and `rank` below is its inverse. For the names main,
  // zoom, add it becomes 2, 0, 1, and `rank` becomes 1, 2, 0.
  std::vector<std::int32_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    return names[static_cast<std::size_t>(a)] < names[static_cast<std::size_t>(b)];
  });
  std::vector<std::int32_t> rank(names.size());
  for (std::size_t r = 0; r < order.size(); ++r) {
    rank[static_cast<std::size_t>(order[r])] = static_cast<std::int32_t>(r);
  }
  for (IndexEntry& entry : entries) entry.rank = rank[static_cast<std::size_t>(entry.rank)];
  bytes = encode_index(program, names, entries, order, checked, sources);
  return true;
}

}  // namespace

bool build_name_index(const Program& program, const std::string& path, bool& written,
                      const CheckedObjects* checked, const std::vector<FileVersion>* sources) {
  return build_index(program, path, written, checked, sources, {}, {});
}

bool build_index(const Program& program, const std::string& path, bool& written,
                 const CheckedObjects* checked, const std::vector<FileVersion>* sources,
                 std::string_view old_records, std::vector<bool> kept) {
  written = false;
  // Sources without a mark count as changed, so an empty `kept` leads to a full build.
  kept.resize(program.sources().size(), false);
  std::string bytes;
  bool merged = false;
  if (std::find(kept.begin(), kept.end(), true) != kept.end()) {
    std::vector<FreshName> fresh;
    if (!collect_fresh(program, kept, fresh)) return false;
    bytes = start_index(program, checked, sources);
    std::vector<std::int32_t> directory;
    // Old records that turn out damaged are no error: `merged` stays false, and full_index
    // replaces the partly filled bytes.
    merged = merge_records(old_records, kept, fresh, bytes, directory);
    if (merged) finish_index(program, checked, bytes, directory);
  }
  if (!merged && !full_index(program, checked, sources, bytes)) return false;
  // Offsets are stored in 32 bits and would have wrapped in a longer file. The result is true with
  // `written` false: no index, but no error either.
  if (bytes.size() > 0x7fffffff) return true;  // too large for its offsets: no index
  File* file = open_output_file(path, "wb");
  if (file == nullptr) return true;
  // A failed write leaves no index, and the one before only when whole.
  bool ok = write_bytes(file, bytes);
  // After a failed write the file is closed without a commit, and the comma expression yields
  // false.
  ok = ok ? commit_output_file(file) : (close_file(file), false);
  if (!ok) (void)delete_file(path);
  written = ok;
  return true;
}

NameIndex::~NameIndex() {
  if (file_ != nullptr) (void)close_file(file_);
}

bool NameIndex::open(const Program& program, const std::string& path, bool& usable,
                     const CheckedObjects* checked, const std::vector<FileVersion>* sources) {
  usable = false;
  path_ = path;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (file_ != nullptr) (void)close_file(file_);
    file_ = open_file(path, "rb");
    std::string table, records;
    std::vector<bool> kept;
    if (file_ != nullptr && index_whole(file_) && current(program, checked, table, kept)) {
      if (sources != nullptr) refresh_versions(table, encode_table(program, checked, sources));
      usable = file_ != nullptr;
      return true;
    }
    if (std::find(kept.begin(), kept.end(), true) != kept.end()) records = read_records();
    if (records.empty()) kept.assign(kept.size(), false);
    if (file_ != nullptr) (void)close_file(file_);
    file_ = nullptr;
    bool written = false;
    if (attempt == 0 &&
        !build_index(program, path, written, checked, sources, records, std::move(kept))) {
      return false;
    }
    if (!written) return true;
  }
  return true;
}

bool NameIndex::read_header(const CheckedObjects* checked, std::int32_t sources) {
  unsigned char header[kIndexHeaderSize];
  length_ = file_length(file_);
  // The recorded length must equal the real one, which catches a file cut short or extended.
  if (!read_at(file_, 0, header, sizeof header) ||
      std::memcmp(header, kIndexMagic.data(), kIndexMagic.size()) != 0 ||
      decode_i32(header + 16) != length_ || decode_i32(header + 20) != sources) {
    return false;
  }
  if (checked != nullptr && decode_i32(header + 36) != checked_rules()) return false;
  names_ = decode_i32(header + 24);
  directory_ = decode_i32(header + 28);
  first_record_ = decode_i32(header + 32);
  // The parts must follow each other without overlap, and the directory must end exactly at the
  // end of the file: at offset 1000 with 6 names, the length has to be 1024. The sum is made in 64
  // bits so that a damaged header cannot overflow it.
  return names_ >= 0 && first_record_ >= static_cast<std::int32_t>(kIndexHeaderSize) &&
         directory_ >= first_record_ &&
         std::int64_t{directory_} + 4 * std::int64_t{names_} == length_;
}

bool NameIndex::read_table(std::string& table) {
  // The size cannot be negative after read_header has accepted the file.
  table.assign(static_cast<std::size_t>(first_record_) - kIndexHeaderSize, '\0');
  return read_at(file_, kIndexHeaderSize, table.data(), table.size());
}

namespace {

// The name records still describe an object file of this version: one of
// the version recorded, or, when that one was not known whole, of its
// length and time.
bool names_current(const FileVersion& recorded, const FileVersion& now) {
  if (recorded.changed >= 0) return recorded == now;
  return recorded.length == now.length && recorded.modified == now.modified;
}

}  // namespace

// True when the index fits every source. On false, `kept` may still mark the sources whose
// postings can be reused; a damaged header or table leaves no marks.
bool NameIndex::current(const Program& program, const CheckedObjects* checked, std::string& table,
                        std::vector<bool>& kept) {
  kept.assign(program.sources().size(), false);
  if (!read_header(checked, static_cast<std::int32_t>(program.sources().size())) ||
      !read_table(table)) {
    return false;
  }
  std::size_t at = 0;
  bool all = true;
  for (std::size_t s = 0; s < program.sources().size(); ++s) {
    const SourceInfo& source = program.sources()[s];
    SourceEntry entry;
    FileVersion now;
    if (!next_source_entry(table, at, entry)) {
      kept.assign(kept.size(), false);
      return false;
    }
    // Paths are compared at the same position because postings name sources by number. If two
    // sources trade places, neither is kept, though their files are unchanged.
    kept[s] = entry.source == source.path && entry.object == source.object &&
              file_version(source.object, now) && names_current(entry.version, now);
    all = all && kept[s];
  }
  // Bytes left over mean that the table does not match the source count, so none of its entries is
  // relied on.
  if (at == table.size()) return all;
  kept.assign(kept.size(), false);
  return false;
}

// The name records of the open index, for a new one that keeps those of
// its unchanged object files. Empty when they cannot be read.
std::string NameIndex::read_records() {
  std::string records(static_cast<std::size_t>(directory_ - first_record_), '\0');
  if (!read_at(file_, first_record_, records.data(), records.size())) records.clear();
  return records;
}

// Writes the index again with the source table `fresh` when it differs from
// the one read: the name records and the directory stay as they are, since
// every record keeps its length; the check is made anew. An index that
// cannot be written stays as it was; one that was written is opened again
// (closed when that fails).
void NameIndex::refresh_versions(const std::string& table, const std::string& fresh) {
  if (fresh == table || fresh.size() != table.size()) return;
  unsigned char header[kIndexHeaderSize];
  if (!read_at(file_, 0, header, sizeof header)) return;
  ContentHash hash(header_seed(header));
  hash.add(fresh);
  if (!hash_range(file_, first_record_, length_, hash)) return;
  put_u64(header + kCheckOffset, hash.value());
  File* out = open_output_file(path_, "wb");
  if (out == nullptr) return;
  bool ok =
      write_bytes(out, std::string_view(reinterpret_cast<const char*>(header), sizeof header)) &&
      write_bytes(out, fresh) && copy_range(out, file_, first_record_, length_ - first_record_);
  ok = ok ? commit_output_file(out) : (close_file(out), false);
  if (!ok) return;
  (void)close_file(file_);
  file_ = open_file(path_, "rb");
  if (file_ != nullptr && !read_header(nullptr, decode_i32(header + 20))) {
    (void)close_file(file_);
    file_ = nullptr;
  }
}

bool NameIndex::open_unchanged(const std::string& path,
                               const std::vector<std::string_view>& source_paths,
                               const std::vector<std::string_view>& object_paths,
                               const std::vector<FileVersion>& sources,
                               const std::vector<FileVersion>& objects) {
  path_ = path;
  if (file_ != nullptr) (void)close_file(file_);
  file_ = open_file(path, "rb");
  if (file_ == nullptr) return false;
  CheckedObjects rules;  // only asks for the checks of this run
  std::string table;
  bool unchanged = index_whole(file_) &&
                   read_header(&rules, static_cast<std::int32_t>(sources.size())) &&
                   read_table(table);
  std::size_t at = 0;
  for (std::size_t s = 0; unchanged && s < sources.size(); ++s) {
    SourceEntry entry;
    unchanged = next_source_entry(table, at, entry) && entry.source == source_paths[s] &&
                entry.object == object_paths[s] && entry.source_version.changed >= 0 &&
                entry.source_version == sources[s] && entry.version.changed >= 0 &&
                entry.version == objects[s];
  }
  if (unchanged && at == table.size()) return true;
  (void)close_file(file_);
  file_ = nullptr;
  return false;
}

void read_checked_objects(const std::string& path, CheckedObjects& checked) {
  checked.earlier.clear();
  ScopedFile file(path, "rb");
  if (!file || !index_whole(file.get())) return;
  unsigned char header[kIndexHeaderSize];
  if (!read_at(file.get(), 0, header, sizeof header) ||
      std::memcmp(header, kIndexMagic.data(), kIndexMagic.size()) != 0 ||
      decode_i32(header + 16) != file_length(file.get()) ||
      decode_i32(header + 36) != checked_rules()) {
    return;
  }
  std::int32_t sources = decode_i32(header + 20);
  std::int32_t first_record = decode_i32(header + 32);
  if (sources < 0 || first_record < static_cast<std::int32_t>(kIndexHeaderSize) ||
      first_record > decode_i32(header + 16)) {
    return;
  }
  std::string table(static_cast<std::size_t>(first_record) - kIndexHeaderSize, '\0');
  if (!read_at(file.get(), kIndexHeaderSize, table.data(), table.size())) return;
  std::size_t at = 0;
  SourceEntry entry;
  for (std::int32_t s = 0; s < sources && next_source_entry(table, at, entry); ++s) {
    checked.earlier[std::string(entry.object)] = {std::string(entry.source), entry.version};
  }
  if (at != table.size()) checked.earlier.clear();
}

// An unknown name is no failure: the result is true with no postings. False means that the file
// could not be read or is damaged.
bool NameIndex::lookup(std::string_view name, std::vector<Posting>& postings) const {
  postings.clear();
  std::int32_t low = 0, high = names_;
  char record[kMaxNameLength + 2];
  while (low < high) {
    std::int32_t middle = low + (high - low) / 2;
    unsigned char offset_bytes[4];
    if (!read_at(file_, directory_ + 4 * std::int64_t{middle}, offset_bytes, 4)) return false;
    std::int64_t offset = decode_i32(offset_bytes);
    // The read stops at the directory, as the last records may be shorter than the buffer.
    std::size_t size = static_cast<std::size_t>(
        std::min<std::int64_t>(sizeof record, std::int64_t{directory_} - offset));
    // The offset is tested before the read, so a size computed from a bad offset is not used.
    if (offset < 0 || offset >= directory_ || !read_at(file_, offset, record, size)) return false;
    const char* nul = static_cast<const char*>(std::memchr(record, '\0', size));
    if (nul == nullptr) return false;
    std::string_view found(record, static_cast<std::size_t>(nul - record));
    if (found < name) {
      low = middle + 1;
    } else if (name < found) {
      high = middle;
    } else {
      unsigned char count_bytes[4];
      // The count is read by its own offset, since a long name can leave it outside the buffer.
      std::int64_t at = offset + static_cast<std::int64_t>(found.size()) + 1;
      if (!read_at(file_, at, count_bytes, 4)) return false;
      std::int32_t count = decode_i32(count_bytes);
      // Checked in 64 bits before the allocation, so a damaged count cannot ask for more than the
      // records hold.
      if (count < 0 || at + 4 + std::int64_t{count} * 5 > directory_) return false;
      std::vector<unsigned char> bytes(static_cast<std::size_t>(count) * kPostingSize);
      if (count > 0 && !read_at(file_, at + 4, bytes.data(), bytes.size())) return false;
      for (std::int32_t i = 0; i < count; ++i) {
        const unsigned char* p = bytes.data() + static_cast<std::size_t>(i) * kPostingSize;
        postings.push_back({decode_i32(p), p[4]});
      }
      return true;
    }
  }
  return true;
}

}  // namespace lx
