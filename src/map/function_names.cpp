#include "map/function_names.h"

#include "map/function_table.h"

namespace lx {

std::vector<std::int32_t> first_records_of_names(const FunctionTable& table) {
  std::int32_t count = table.function_count();
  std::vector<std::int32_t> first(static_cast<std::size_t>(count));
  // The table's names, whose lengths it keeps: a record's own name would
  // be measured at every comparison.
  bool in_order = true;
  for (std::int32_t i = 1; i < count && in_order; ++i) {
    in_order = !(table.name(i) < table.name(i - 1));
  }
  for (std::int32_t i = 0; i < count; ++i) {
    auto at = static_cast<std::size_t>(i);
    if (!in_order) {
      first[at] = table.index_of_name(table.name(i));
    } else {
      first[at] = i > 0 && table.name(i) == table.name(i - 1) ? first[at - 1] : i;
    }
  }
  return first;
}

}  // namespace lx
