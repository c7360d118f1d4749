// The help texts of the action hlp.
#pragma once

#include <string>
#include <string_view>

namespace lx {

// The text for the value of an hlp token: "" lists the frequent options,
// "more" explains the option file and the direct actions.
std::string help_text(std::string_view value);
void print_help(std::string_view value);

}  // namespace lx
