// List of identifiers: for every identifier, each function that uses it,
// once, with the line on which the function begins, and each use outside
// all functions by its own line.
#include <vector>

#include "base/errors.h"
#include "map/map_frame.h"
#include "map/name_list.h"
#include "map/sections.h"
#include "options/settings.h"
#include "platform/files.h"

namespace lx {

namespace {

// Which function names were listed for the current identifier. Functions
// of one name count as one: each index maps to the first of its name, and
// a mark holds the number of the identifier that set it, so nothing needs
// clearing between identifiers.
class ListedFunctions {
 public:
  explicit ListedFunctions(const FunctionTable& table) : first_of_name_(table.records().size()), mark_(table.records().size()) {
    for (std::int32_t i = 0; i < table.function_count(); ++i) {
      first_of_name_[static_cast<std::size_t>(i)] = table.index_of_name(table.at(i).name_view());
    }
  }
  void next_identifier() { ++identifier_; }
  // True the first time a function of this name is met for the identifier.
  bool add(std::int32_t index) {
    auto slot = static_cast<std::size_t>(first_of_name_[static_cast<std::size_t>(index)]);
    if (mark_[slot] == identifier_) return false;
    mark_[slot] = identifier_;
    return true;
  }

 private:
  std::vector<std::int32_t> first_of_name_;
  std::vector<std::uint64_t> mark_;
  std::uint64_t identifier_ = 0;
};

bool write_uses(const MapContext& map, ListedFunctions& listed, std::span<const std::int32_t> lines) {
  listed.next_identifier();
  bool written = false;
  for (std::int32_t line : lines) {
    std::int32_t user = map.functions.index_containing_line(line);
    bool ok;
    if (user < 0) {
      ok = write_text(map.map, "\t%c-%ld\n", map.line_letter(), static_cast<long>(line));
    } else if (listed.add(user)) {
      ok = write_function_reference(map, map.functions.at(user));
    } else {
      continue;
    }
    if (!ok) return false;
    written = true;
  }
  return write_references_end(map.map, written);
}

}  // namespace

bool write_identifier_list(MapContext& map) {
  const NameListKind kind = {
      "Including list of identifiers",
      "List of identifiers",
      "Selective list of identifiers",
      "%s:\n",
      "Total number of identifiers in the list",
      3,
      Module::kIdlst,
      &settings.sli,
      &settings.sli_given,
  };
  ListedFunctions listed(map.functions);
  return write_name_list(map, kind, [&](std::span<const std::int32_t> lines) { return write_uses(map, listed, lines); });
}

}  // namespace lx
