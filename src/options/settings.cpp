/*
 * Holds the run's settings and the table that ties option names to them. A lookup by name gives a
 * row index; the row's kind then tells the parser how to check the value, and its member pointer
 * tells where to store it. The option-file writer follows the same pointers in the other
 * direction. Row order therefore matters beyond lookup, since action indexes and the order of
 * written lines both depend on it.
 */
#include "options/settings.h"

#include "platform/system.h"

namespace lx {

Settings settings;

namespace {

using K = OptionKind;
using S = Settings;

// The initialisers of these helpers are positional and must follow the member order of OptionInfo.
// A row sets at most one of the two member pointers; the other stays null, so code must test the
// kind before using either.
constexpr OptionInfo sw(const char* name, int group, std::int16_t S::*field,
                        const char* description) {
  return {name, group, K::kSwitch, "", 0, description, field, nullptr};
}
// The parser looks for the first character of the value in `digits` and stores it minus '0'. With
// "12", a value of 2 stores 2 and a value of 3 is refused. Digits must therefore be single
// characters.
constexpr OptionInfo choice(const char* name, int group, std::int16_t S::*field, const char* digits,
                            const char* description) {
  return {name, group, K::kChoice, digits, 0, description, field, nullptr};
}
// No range is kept in the row: the parser applies 1 to 32 to all options of this kind, so one
// needing other limits cannot simply be added here.
constexpr OptionInfo number(const char* name, int group, std::int16_t S::*field,
                            const char* description) {
  return {name, group, K::kNumber, "", 0, description, field, nullptr};
}
// The limit is tested against the value as typed. For pof, pmf and ptf the parser calls
// add_backslash only after that test, so code that sizes buffers by these paths should allow one
// character beyond the 66 given in the table.
constexpr OptionInfo text(const char* name, int group, std::string S::*field, int max_length,
                          const char* description) {
  return {name, group, K::kText, "", max_length, description, nullptr, field};
}
constexpr OptionInfo action(const char* name, const char* description) {
  return {name, 0, K::kAction, "", 0, description, nullptr, nullptr};
}

}  // namespace

// The 46 stored options fill indexes 0 to 45, which puts the actions at 46 to 50, as OptionIndex
// expects. A stored option added or removed shifts them, so the enum and the counts must change
// with it. NPs stands before NPS for a reason: assigning NPs also sets NPS to 1, or to 0 for an
// empty text. When a written file is read back, NPs[abc] turns NPS on and the NPS[-] that follows
// restores the saved value.
const std::array<OptionInfo, kOptionCount> kOptionTable = {{
    sw("iti", 1, &S::iti, "Include header with total information"),
    sw("clt", 1, &S::clt, "Count total number of lines in source"),
    sw("cel", 1, &S::cel, "Count number of empty lines in source"),
    sw("coc", 1, &S::coc, "Count number of comment lines in source"),
    sw("clc", 1, &S::clc, "Count number of lines containing code in source"),
    sw("cfu", 1, &S::cfu, "Count number of functions in source"),
    sw("cco", 1, &S::cco, "Count number of comment blocks in source"),
    sw("ifr", 2, &S::ifr, "Include register of functions in source"),
    choice("fso", 2, &S::fso, "12", "Sorting method of functions register (1=Name, 2=Linr)"),
    sw("ilf", 3, &S::ilf, "Include list of function calls in source"),
    text("slf", 3, &S::slf, 1499, "Selective list of functions in list of functioncalls"),
    sw("fln", 3, &S::fln, "Rising line numbers references in list of function calls"),
    sw("iil", 4, &S::iil, "Include list of identifiers in source"),
    text("sli", 4, &S::sli, 1499, "Selective list of identifiers in list of identifiers"),
    sw("iln", 4, &S::iln, "Rising line number references in list of identifiers"),
    sw("csi", 5, &S::csi, "Include list of calling sequences in source"),
    sw("csg", 5, &S::csg, "Use graphical characters in list of calling sequences"),
    choice("csf", 5, &S::csf, "12", "Format of list of calling sequences (1=List, 2=Flowchart)"),
    number("cwi", 5, &S::cwi, "Width of indents in list of calling sequences"),
    sw("cir", 5, &S::cir, "Include index register of calling sequences"),
    text("cdt", 5, &S::cdt, 78, "Default top level function in list of calling sequences"),
    sw("ili", 6, &S::ili, "Include source lines information"),
    sw("lll", 6, &S::lll, "Report local linenumber of each source line"),
    sw("rbi", 6, &S::rbi, "Report level of block indention"),
    sw("lcl", 6, &S::lcl, "Report each comment line in source"),
    sw("lfi", 7, &S::lfi, "Include information about each function in source"),
    sw("LLF", 7, &S::LLF, "Report number of lines in each function in source"),
    sw("LEF", 7, &S::LEF, "Report number of empty lines in each function in source"),
    sw("LCF", 7, &S::LCF, "Report number of comments in each function in source"),
    sw("LCO", 7, &S::LCO, "Report number of code lines in each function in source"),
    sw("LCC", 7, &S::LCC, "Report number of comment lines in each function in source"),
    sw("LLC", 7, &S::LLC, "Report list of callers of each function in source"),
    text("NPs", 8, &S::NPs, 39, "Source string to reqognice as new-page-string"),
    sw("NPS", 8, &S::NPS, "Convert new-page-string to a new-page char"),
    sw("NFU", 8, &S::NFU, "Insert new-page char before each function"),
    sw("NFI", 8, &S::NFI, "Insert new-page char between each map section"),
    choice("cse", 8, &S::cse, "12", "Column separator (1=space, 2=tab)"),
    sw("dtu", 8, &S::dtu, "Delete temporary .lxo-files after use"),
    sw("gcb", 8, &S::gcb, "Put all added information within C-style comment blocks"),
    number("tab", 8, &S::tab, "Width of tabulator"),
    choice("dis", 8, &S::dis, "0123", "Disp. info on screen (0=Nothing,1=Few,2=Normal,3=Detailed)"),
    choice("gen", 9, &S::gen, "123", "What to generate (1=All, 2=Objects, 3=Map)"),
    choice("met", 9, &S::met, "123", "Method of generator (1=Link, 2=Make, 3=Build)"),
    text("pof", 9, &S::pof, 66, "Path to object files (.lxo-files)"),
    text("pmf", 9, &S::pmf, 66, "Path to map files (.lx-files)"),
    text("ptf", 9, &S::ptf, 66, "Path to temporary files (.tmp-files)"),
    action("upf", "Use project file"),
    action("uof", "Read and use options from specified text file"),
    action("wof", "Write current options settings to specified text file"),
    action("res", "Reset all options back to default"),
    action("hlp", "User help"),
}};

// Indexed by group minus 1: group 8 finds its heading at index 7. A new group needs an entry here
// and a higher kGroupCount.
const std::array<const char*, kGroupCount> kGroupHeadings = {
    "Header with total information about source",
    "Register of functions in source",
    "List of function calls",
    "List of identifiers",
    "List of calling sequences",
    "Source lines information",
    "Information about each function in source",
    "Various options",
    "How and what to generate",
};

// The comparison is exact and case counts: NPs gives 32 and NPS gives 33. An empty name matches no
// row and yields -1, which the parser skips silently.
int find_option(std::string_view name) {
  for (int i = 0; i < kOptionCount; ++i) {
    if (name == kOptionTable[static_cast<std::size_t>(i)].name) return i;
  }
  return -1;
}

// Also clears slf_given and sli_given, which have no row of their own. Since res[] acts where it
// stands, tab[4] res[] cse[2] ends with tab at 8 and cse at 2.
void reset_settings() {
  BreakGuard guard;  // the break handler reads pmf and dtu
  settings = Settings{};
}

}  // namespace lx
