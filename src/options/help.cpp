/*
 * Builds the help text for one hlp value and writes it to standard output. Option descriptions
 * come from kOptionTable, so the help follows the table's wording.
 */
#include "options/help.h"

#include <cstdio>

#include "options/settings.h"
#include "platform/system.h"

namespace lx {

namespace {

// The index is used unchecked, so a name passed here must exist in kOptionTable. The markers
// passed in are all six characters wide, which lines up the descriptions behind three-letter
// names.
std::string line_of(const char* name, const char* marker) {
  int index = find_option(name);
  const OptionInfo& option = kOptionTable[static_cast<std::size_t>(index)];
  return std::string(option.name) + marker + option.description + "\n";
}

}  // namespace

std::string help_text(std::string_view value) {
  if (value.empty()) {
    std::string text = "Here is a list of some frequently used options:\n\n";
    // The options are printed in the order of this list, not in table order.
    for (const char* name : {"iti", "ifr", "ilf", "iil", "csi", "cir", "ili", "lfi"}) {
      text += line_of(name, "[+/-] ");
    }
    text += line_of("uof", "[...] ");
    text += line_of("wof", "[...] ");
    text +=
        "\n( --- Note: All options are case significant --- )\n\n"
        "You can type 'lx hlp[more]' to get more help.\n";
    return text;
  }
  // The match is exact, so "More" ends in the unknown-value text below.
  if (value == "more") {
    const std::string file = std::string(kDefaultOptionName) + std::string(kOptionExtension);
    return "Look at the contents of the file '" + file +
           "' to get a short\n"
           "description of every documented option. If you don't have any such file in\n"
           "your directory, type 'lx wof[]' to let LX create it for you. This option\n"
           "file will be loaded automatically each time LX is executed. Therefore, you\n"
           "can edit the contents of this file to change the default settings of LX.\n\n"
           "Some options are not listed in the file '" +
           file +
           "'. Those are the\n"
           "options which are executed directly when you specify them, without being\n"
           "stored as real options in the memory of LX. Here you have a list of them:\n\n" +
           line_of("wof", "[...] ") + line_of("res", "[]    ") + line_of("hlp", "[]    ");
  }
  // An unknown value yields a message as ordinary text; the caller gets no failure to test.
  return "Unknown help string: " + std::string(value) + "\n";
}

void print_help(std::string_view value) {
  write_stdout(help_text(value));
}

}  // namespace lx
