// Helpers of the object-stage tests: hand-made work files, byte strings
// written out field by field, and a scoped memory budget.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "format/records.h"
#include "test_util.h"

namespace lx::test {

// Little-endian byte strings, spelled out piece by piece.
class Bytes {
 public:
  Bytes& text(std::string_view s) {
    bytes_.append(s);
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    bytes_.append(n, '\0');
    return *this;
  }
  Bytes& u8(unsigned value) {
    bytes_.push_back(static_cast<char>(value));
    return *this;
  }
  Bytes& u16(unsigned value) { return u8(value & 0xff).u8((value >> 8) & 0xff); }
  Bytes& i32(std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    return u8(v & 0xff).u8((v >> 8) & 0xff).u8((v >> 16) & 0xff).u8(v >> 24);
  }
  Bytes& raw(std::initializer_list<unsigned char> list) {
    for (unsigned char c : list) bytes_.push_back(static_cast<char>(c));
    return *this;
  }
  // A name in a zero-filled field of `size` bytes.
  Bytes& name(std::string_view s, std::size_t size) { return text(s).zeros(size - s.size()); }
  const std::string& str() const { return bytes_; }
  operator std::string() const { return bytes_; }

 private:
  std::string bytes_;
};

std::string occurrence(std::string_view name, std::int32_t line);
std::string occurrences(std::initializer_list<std::pair<std::string_view, std::int32_t>> list);
std::string name_record(std::string_view name);  // 79 bytes
std::string function_record(const FunctionRecord& record);
FunctionRecord make_function(std::string_view name, std::int32_t header_line,
                             std::int32_t body_line, std::uint16_t line_count);
std::string line_records(int count);  // `count` distinct line records

// Sets LX_MEMORY for the life of the object (or unsets it for a value of
// 0), re-reading the budget on entry and on exit.
class ScopedBudget {
 public:
  explicit ScopedBudget(std::int64_t bytes);
  ~ScopedBudget();
  ScopedBudget(const ScopedBudget&) = delete;
  ScopedBudget& operator=(const ScopedBudget&) = delete;
};

// The contents of tmp1 to tmp4 for one build.
struct WorkData {
  std::string calls;        // tmp1: OccurrenceRecords
  std::string lines;        // tmp2: LineRecords
  std::string functions;    // tmp3: FunctionRecords
  std::string identifiers;  // tmp4: OccurrenceRecords
};

struct BuildResult {
  bool ok = false;
  std::string object;  // the object file's bytes after the files were closed
  std::string names;   // tmp6 afterwards
};

struct BuildOptions {
  std::string object_path;  // instead of dir/out.lxo (e.g. /dev/full)
  // Open modes of tmp1 to tmp4; a mode other than "w+b" opens the file after
  // its contents were written, to make reads or writes fail.
  std::array<const char*, 4> modes = {"w+b", "w+b", "w+b", "w+b"};
};

// Writes the work files into `dir` as the scanner leaves them (open "w+b",
// positioned at their ends), points temp_names at them, runs
// build_object_file with an object file opened "wb", and closes everything.
BuildResult build_from(const TempDir& dir, const std::string& source, const TotalsRecord& totals,
                       const WorkData& work, const BuildOptions& options = {});

// Points temp_names.tmp1 .. tmp7 at files in `dir`.
void use_work_names(const TempDir& dir);

}  // namespace lx::test
