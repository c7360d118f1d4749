// Hand-made object files and projects for the tests of the map stage.
//
// An ObjectContents lists what a source's object file holds; write_object lays
// it out byte by byte as the object-file format says (header, path, totals,
// functions in the given order, call and identifier entries in the given
// order, line records, trailer). MapProject sets up a run in a temporary
// directory: settings at their defaults with pof, pmf and the work files
// pointing into it, a fresh project file, and one record per added source
// whose totals and trailer are those of its object file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "format/object_format.h"
#include "format/records.h"
#include "test_util.h"

namespace lx::test {

using Entries = std::vector<std::pair<std::string, std::vector<std::int32_t>>>;

struct ObjectContents {
  std::string source = "main.c";
  std::uint64_t source_hash = 0;  // the hash of the source's bytes it records
  TotalsRecord totals;            // `functions` and `lines` are taken from the lists below
  std::vector<FunctionRecord> functions;
  Entries calls;
  Entries identifiers;
  std::int32_t lines = 0;  // number of line records (all zero unless given)
  std::vector<LineRecord> line_records;
  bool omit_line_records = false;  // for counts too large to write out
};

// A contents of a source with its lines and functions, and nothing else.
ObjectContents source_contents(const std::string& source, std::int32_t lines,
                               std::vector<FunctionRecord> functions = {});
FunctionRecord make_function(const std::string& name, std::int32_t header_line,
                             std::uint16_t line_count, std::int32_t body_line = 0);
// Writes the object file; returns its trailer.
Trailer write_object(const std::string& path, const ObjectContents& contents);
// The totals write_object stores for a contents.
TotalsRecord totals_of(const ObjectContents& contents);

class MapProject {
 public:
  MapProject();
  ~MapProject();
  MapProject(const MapProject&) = delete;
  MapProject& operator=(const MapProject&) = delete;

  // Writes the source's object file into the directory and appends its
  // record (source named as `contents` says, object path by pof).
  void add(const ObjectContents& contents);
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string map_path() const;  // of the first source
  std::string read_map() const;
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

}  // namespace lx::test

namespace lx::test {

// The rules of the map under gcb on and off.
inline std::string open_rule(bool gcb = true) {
  return gcb ? "/* " + std::string(77, '=') + "\n" : std::string(80, '=') + "\n";
}
inline std::string close_rule(bool gcb = true) {
  return gcb ? std::string(77, '=') + " */\n" : std::string(80, '=') + "\n";
}
inline std::string thin_rule() {
  return std::string(80, '-') + "\n";
}

}  // namespace lx::test
