// The program as the object files of the current project describe it, with
// the exact line numbers of each source: what the JSON data, the call graph
// and the queries are made from.
//
// The object files hold each source's lines as they are, so nothing here
// uses the global line numbers of the map-data file. Sources are numbered
// 0 to S - 1 in project order; functions 0 to F - 1, source after source,
// and within a source in the order of its object file (by name).
//
// Every loader reads object files only through their trailers and reports
// under module conv: error 16 with the path when an object file cannot be
// opened, error 15 with the path when it is damaged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "format/object_format.h"
#include "format/records.h"

namespace lx {

struct SourceInfo {
  std::string path;    // as named in the project
  std::string object;  // its object file
  TotalsRecord totals;
  Trailer trailer;
  std::int32_t first_function = 0;  // its functions: first_function .. + totals.functions
};

struct DefinedFunction {
  std::string name;
  std::int32_t source = 0;
  FunctionRecord record;  // lines as in the source
};

enum class OccurrenceKind { kCall, kIdentifier };

// One call or identifier occurrence of a source.
struct Occurrence {
  std::int32_t name = 0;  // index into the names of the read
  std::int32_t line = 0;
};

// The occurrences of one kind in one source, in the order of their lines
// (a line's occurrences in name order).
struct SourceOccurrences {
  std::vector<std::string> names;
  std::vector<Occurrence> occurrences;
};

class Program {
 public:
  // The sources of the project, without reading their object files.
  [[nodiscard]] bool load_sources();
  // load_sources, then every object file's totals, trailer and functions.
  [[nodiscard]] bool load();
  // Reads the totals, trailer and functions of source s (after load_sources;
  // sources are read in any order; one already read is not read again).
  [[nodiscard]] bool load_source(std::int32_t s);
  bool loaded(std::int32_t s) const { return loaded_[static_cast<std::size_t>(s)]; }

  const std::vector<SourceInfo>& sources() const { return sources_; }
  const std::vector<DefinedFunction>& functions() const { return functions_; }
  // The functions defined under `name`, in number order.
  const std::vector<std::int32_t>& definitions(std::string_view name) const;
  // The functions that a call of `name` in source s reaches: the ones
  // defined in s when there are any, else those of every other source.
  std::vector<std::int32_t> resolve(std::string_view name, std::int32_t s) const;
  bool is_defined(std::string_view name) const { return !definitions(name).empty(); }

  // The call or identifier occurrences of source s.
  [[nodiscard]] bool read_occurrences(std::int32_t s, OccurrenceKind kind,
                                      SourceOccurrences& out) const;
  // Only the lines of `name` in source s (empty when it has none).
  [[nodiscard]] bool read_lines_of(std::int32_t s, OccurrenceKind kind, std::string_view name,
                                   std::vector<std::int32_t>& lines) const;

 private:
  template <typename Visit>
  bool visit_entries(std::int32_t s, OccurrenceKind kind, Visit visit) const;

  std::vector<SourceInfo> sources_;
  std::vector<bool> loaded_;
  std::vector<DefinedFunction> functions_;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  // Made on the first question by name.
  mutable std::unordered_map<std::string, std::vector<std::int32_t>, NameHash, std::equal_to<>>
      by_name_;
  mutable std::size_t named_ = 0;  // functions entered into by_name_
};

// For each line of one source, the function that holds it: the first in
// number order whose lines (header line to last line) include it, as the
// map finds the function of a line.
class LineOwners {
 public:
  LineOwners(const Program& program, std::int32_t source);
  // The function number, or -1 for a line outside every function.
  std::int32_t at(std::int32_t line) const;

 private:
  std::vector<std::int32_t> owner_;  // index line - 1
};

// The lines of a source file as text, without their line ends, read once.
class SourceText {
 public:
  // Reads the first `last` lines (all of them when negative). False (with
  // last_os_error set) when the file cannot be read; no report.
  [[nodiscard]] bool read(std::string_view path, std::int32_t last = -1);
  // The same from the bytes of the file at `path`, read before.
  [[nodiscard]] bool take(std::string bytes, std::string_view path, std::int32_t last = -1);
  // Line n (1-based); empty beyond the end.
  std::string_view line(std::int32_t n) const;

 private:
  bool enough(std::int32_t last) const;
  bool take_lines(std::size_t& at, bool at_end, std::int32_t last);
  // As read, through the line reader, for a file with a line too long to
  // take whole.
  bool read_lines(std::string_view path, std::int32_t last);
  std::string bytes_;
  std::vector<std::pair<std::size_t, std::size_t>> lines_;  // start and length in bytes_
};

}  // namespace lx
