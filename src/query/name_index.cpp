#include "query/name_index.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "driver/errors.h"
#include "object/coding.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lx {

namespace {

constexpr std::string_view kIndexMagic = "lx name index 1\n";
constexpr std::size_t kIndexHeaderSize = 36;
constexpr std::size_t kPostingSize = 5;
constexpr std::string_view kIndexExtension = ".lxi";

void put_i32(std::string& out, std::int32_t value) {
  unsigned char bytes[4];
  encode_i32(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

void put_i64(std::string& out, std::int64_t value) {
  put_i32(out, static_cast<std::int32_t>(static_cast<std::uint64_t>(value) & 0xffffffffu));
  put_i32(out, static_cast<std::int32_t>(static_cast<std::uint64_t>(value) >> 32));
}

std::int64_t get_i64(const unsigned char* in) {
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(decode_i32(in)) |
                                   (std::uint64_t{static_cast<std::uint32_t>(decode_i32(in + 4))}
                                    << 32));
}

bool read_at(File* file, std::int64_t offset, void* buffer, std::size_t size) {
  return seek_file(file, offset, 0) && read_items(buffer, 1, size, file) == size;
}

// The names of one source with the kinds in which it holds each.
class SourceNames {
 public:
  SourceNames(std::unordered_map<std::string, std::int32_t>& ids, std::vector<std::string>& names)
      : ids_(ids), names_(names) {}
  void add(const std::string& name, std::uint8_t kind) {
    auto [it, added] = ids_.try_emplace(name, static_cast<std::int32_t>(names_.size()));
    if (added) names_.push_back(name);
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
  bool ok = read_trailer(object.get(), trailer) && read_totals(object.get(), totals) &&
            read_function_records(object.get(), trailer, totals.functions, functions) &&
            trailer.calls() <= trailer.identifiers() && trailer.identifiers() <= trailer.lines();
  if (ok) {
    for (const FunctionRecord& f : functions) names.add(std::string(f.name_view()), kDefinedHere);
    ok = read_section_names(object.get(), trailer.calls(), trailer.identifiers(), kInCalls,
                            names) &&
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

std::string encode_index(const Program& program, const std::vector<std::string>& names,
                         std::vector<IndexEntry>& entries, const std::vector<std::int32_t>& order) {
  std::string out(kIndexMagic);
  out.resize(kIndexHeaderSize);
  for (const SourceInfo& source : program.sources()) {
    std::int64_t length = 0, modified = 0;
    (void)file_version(source.object, length, modified);
    out += source.path;
    out += '\0';
    out += source.object;
    out += '\0';
    put_i64(out, length);
    put_i64(out, modified);
  }
  std::int32_t first_record = static_cast<std::int32_t>(out.size());
  std::sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.source < b.source;
  });
  std::vector<std::int32_t> directory;
  std::size_t e = 0;
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    directory.push_back(static_cast<std::int32_t>(out.size()));
    out += names[static_cast<std::size_t>(order[rank])];
    out += '\0';
    std::size_t first = e;
    while (e < entries.size() && entries[e].rank == static_cast<std::int32_t>(rank)) ++e;
    put_i32(out, static_cast<std::int32_t>(e - first));
    for (std::size_t i = first; i < e; ++i) {
      put_i32(out, entries[i].source);
      out += static_cast<char>(entries[i].kinds);
    }
  }
  std::int32_t directory_offset = static_cast<std::int32_t>(out.size());
  for (std::int32_t offset : directory) put_i32(out, offset);
  unsigned char* header = reinterpret_cast<unsigned char*>(out.data());
  encode_i32(header + 16, static_cast<std::int32_t>(out.size()));
  encode_i32(header + 20, static_cast<std::int32_t>(program.sources().size()));
  encode_i32(header + 24, static_cast<std::int32_t>(order.size()));
  encode_i32(header + 28, directory_offset);
  encode_i32(header + 32, first_record);
  return out;
}

}  // namespace

std::string index_path_of(std::string_view first_object) {
  std::string path(first_object);
  strip_extension(path);
  return path + std::string(kIndexExtension);
}

bool build_name_index(const Program& program, const std::string& path, bool& written) {
  written = false;
  std::unordered_map<std::string, std::int32_t> ids;
  std::vector<std::string> names;
  std::vector<IndexEntry> entries;
  for (std::size_t s = 0; s < program.sources().size(); ++s) {
    SourceNames source_names(ids, names);
    if (!collect_source(program.sources()[s], source_names)) return false;
    for (const auto& [id, kinds] : source_names.kinds()) {
      entries.push_back({id, static_cast<std::int32_t>(s), kinds});
    }
  }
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
  std::string bytes = encode_index(program, names, entries, order);
  if (bytes.size() > 0x7fffffff) return true;  // too large for its offsets: no index
  File* file = open_file(path, "wb");
  if (file == nullptr) return true;
  bool ok = write_bytes(file, bytes);
  ok = close_file(file) && ok;
  if (!ok) (void)delete_file(path);
  written = ok;
  return true;
}

NameIndex::~NameIndex() {
  if (file_ != nullptr) (void)close_file(file_);
}

bool NameIndex::open(const Program& program, const std::string& path, bool& usable) {
  usable = false;
  path_ = path;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (file_ != nullptr) (void)close_file(file_);
    file_ = open_file(path, "rb");
    if (file_ != nullptr && current(program)) {
      usable = true;
      return true;
    }
    if (file_ != nullptr) (void)close_file(file_);
    file_ = nullptr;
    bool written = false;
    if (attempt == 0 && !build_name_index(program, path, written)) return false;
    if (!written) return true;
  }
  return true;
}

bool NameIndex::current(const Program& program) {
  unsigned char header[kIndexHeaderSize];
  length_ = file_length(file_);
  if (!read_at(file_, 0, header, sizeof header) ||
      std::memcmp(header, kIndexMagic.data(), kIndexMagic.size()) != 0 ||
      decode_i32(header + 16) != length_ ||
      decode_i32(header + 20) != static_cast<std::int32_t>(program.sources().size())) {
    return false;
  }
  names_ = decode_i32(header + 24);
  directory_ = decode_i32(header + 28);
  std::int32_t first_record = decode_i32(header + 32);
  if (names_ < 0 || first_record < static_cast<std::int32_t>(kIndexHeaderSize) ||
      directory_ < first_record || std::int64_t{directory_} + 4 * std::int64_t{names_} != length_) {
    return false;
  }
  std::string table(static_cast<std::size_t>(first_record) - kIndexHeaderSize, '\0');
  if (!read_at(file_, kIndexHeaderSize, table.data(), table.size())) return false;
  std::size_t at = 0;
  for (const SourceInfo& source : program.sources()) {
    for (const std::string* expected : {&source.path, &source.object}) {
      std::size_t nul = table.find('\0', at);
      if (nul == std::string::npos || table.compare(at, nul - at, *expected) != 0) return false;
      at = nul + 1;
    }
    std::int64_t length = 0, modified = 0;
    if (at + 16 > table.size() || !file_version(source.object, length, modified)) return false;
    const unsigned char* stamp = reinterpret_cast<const unsigned char*>(table.data() + at);
    if (get_i64(stamp) != length || get_i64(stamp + 8) != modified) return false;
    at += 16;
  }
  return at == table.size();
}

bool NameIndex::lookup(std::string_view name, std::vector<Posting>& postings) const {
  postings.clear();
  std::int32_t low = 0, high = names_;
  char record[kMaxNameLength + 2];
  while (low < high) {
    std::int32_t middle = low + (high - low) / 2;
    unsigned char offset_bytes[4];
    if (!read_at(file_, directory_ + 4 * std::int64_t{middle}, offset_bytes, 4)) return false;
    std::int64_t offset = decode_i32(offset_bytes);
    std::size_t size = static_cast<std::size_t>(
        std::min<std::int64_t>(sizeof record, std::int64_t{directory_} - offset));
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
      std::int64_t at = offset + static_cast<std::int64_t>(found.size()) + 1;
      if (!read_at(file_, at, count_bytes, 4)) return false;
      std::int32_t count = decode_i32(count_bytes);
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
