// Functions told apart by name: the map treats every record of one name
// (two static functions of one name in two sources) as one function, known
// by the first record of that name in the table.
#pragma once

#include <cstdint>
#include <vector>

namespace lx {

class FunctionTable;

// For each record of the table, the index of the first record of its name.
// The table is in name order in every file the builders write, so records
// of one name stand together and one pass finds them; the table's name
// index answers when it is not.
std::vector<std::int32_t> first_records_of_names(const FunctionTable& table);

}  // namespace lx
