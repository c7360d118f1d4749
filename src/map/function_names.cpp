#include "map/function_names.h"

#include "map/function_table.h"

namespace lx {

std::vector<std::int32_t> first_records_of_names(const FunctionTable& table) {
  std::int32_t count = table.function_count();
  std::vector<std::int32_t> first(static_cast<std::size_t>(count));
  bool in_order = true;
  for (std::int32_t i = 1; i < count && in_order; ++i) {
    in_order = !(table.at(i).name_view() < table.at(i - 1).name_view());
  }
  for (std::int32_t i = 0; i < count; ++i) {
    auto at = static_cast<std::size_t>(i);
    if (!in_order) {
      first[at] = table.index_of_name(table.at(i).name_view());
    } else {
      first[at] =
          i > 0 && table.at(i).name_view() == table.at(i - 1).name_view() ? first[at - 1] : i;
    }
  }
  return first;
}

}  // namespace lx
