// The long options of lx: "--name" and "--name=value" beside the
// three-letter options.
//
// They choose the outputs of a map run (--format), limit the call graph
// (--tree, --depth, --reverse, --externals), or turn the run into a query
// that prints answers instead of writing a map (--callers, --callees,
// --uses, --defs, and --tree when no --format is given). They are taken
// from the arguments before the rest is joined into the command line, so
// they never count against its length and are never source names.
//
// `take_long_options` reports a bad long option itself: error 19 with the
// argument for an unknown name, error 17 with the argument for a missing
// or illegal value or a combination that means nothing (module prtlk).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lx {

// The outputs of a map run, in the order they are written. The writers of
// the map layer stand in a table of the same order (map/outputs.h).
enum class OutputFormat { kText, kJson, kDot, kHtml };
inline constexpr int kOutputFormatCount = 4;

struct OutputFormatInfo {
  OutputFormat format;
  const char* name;       // as given to --format
  const char* extension;  // of the file written beside the map
  const char* description;
};
inline constexpr std::array<OutputFormatInfo, kOutputFormatCount> kOutputFormats = {{
    {OutputFormat::kText, "text", ".lx", "the map, a report for reading"},
    {OutputFormat::kJson, "json", ".json", "the map data for programs, with exact lines"},
    {OutputFormat::kDot, "dot", ".dot", "the call graph of the defined functions"},
    {OutputFormat::kHtml, "html", ".html", "linked pages in a folder, for a browser"},
}};

enum class QueryKind { kNone, kCallers, kCallees, kUses, kDefs, kTree };

// What the long options of the run asked for.
struct LongSettings {
  unsigned formats = 1u << static_cast<unsigned>(OutputFormat::kText);
  bool formats_given = false;
  bool externals = false;
  bool reverse = false;
  std::int32_t depth = -1;  // -1: no limit
  std::string tree;         // --tree: the root of a limited graph or a tree query
  QueryKind query = QueryKind::kNone;
  std::string query_name;

  bool wants(OutputFormat format) const {
    return (formats & (1u << static_cast<unsigned>(format))) != 0;
  }
  bool is_query() const { return query != QueryKind::kNone; }
};

extern LongSettings long_settings;

enum class LongValue { kNone, kRequired };

struct LongOptionInfo {
  const char* name;  // without the leading "--"
  LongValue value;
  const char* placeholder;  // of the value, for the help and the manual
  const char* description;
  // Stores the value; false when it is illegal. Null for --help and
  // --version, which the driver answers before anything else.
  bool (*apply)(LongSettings& settings, std::string_view value);
};

inline constexpr int kLongOptionCount = 11;
extern const std::array<LongOptionInfo, kLongOptionCount> kLongOptionTable;

// Index of the long option named exactly `name` (without "--"), or -1.
int find_long_option(std::string_view name);

// Fills `long_settings` from the arguments after the program path that
// begin with "--", and puts every other argument into `rest`, in order.
// A long option that takes a value takes it after "=" or, without one, from
// the next argument. False after reporting.
[[nodiscard]] bool take_long_options(int argc, const char* const* argv,
                                     std::vector<const char*>& rest);

// The lines of the long options for --help.
std::string long_options_help();

}  // namespace lx
