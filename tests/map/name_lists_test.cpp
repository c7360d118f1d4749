// The list of function calls and the list of identifiers.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "map/map_frame.h"
#include "object_fixture.h"
#include "options/settings.h"
#include "platform/files.h"

namespace lx {
namespace {

using test::close_rule;
using test::make_function;
using test::MapProject;
using test::ObjectContents;
using test::open_rule;
using test::thin_rule;

// The settings are global, so this has to run before the map is generated. It writes the six
// section switches and nothing else, so a test may set others such as gcb before or after it. With
// the other four sections off, the whole map is the text of the chosen lists and can be compared
// in one piece.
void lists_only(bool calls, bool identifiers) {
  settings.iti = settings.ifr = settings.csi = settings.ili = 0;
  settings.ilf = calls;
  settings.iil = identifiers;
}

// The flag is kept apart from the text because a list of delimiters alone still counts as given:
// "(), " sets slf_given and then selects no name. An empty list clears the flag.
void select_functions(const std::string& list) {
  settings.slf = list;
  settings.slf_given = !list.empty();
}

// Works as select_functions does, on the identifier settings. The two selections are independent,
// so setting one leaves the other as it was.
void select_identifiers(const std::string& list) {
  settings.sli = list;
  settings.sli_given = !list.empty();
}

// main begins on line 10 and ends on 29, report spans 45 to 54.
ObjectContents program() {
  ObjectContents contents;
  contents.lines = 60;
  contents.functions = {make_function("main", 10, 20, 11), make_function("report", 45, 10, 46)};
  // The names are sorted, but the lines of one name stand in the order given: qsort goes from main
  // to report and back. Sorting 12, 46, 15 would join the two visits to main and lose the case of
  // a repeated caller.
  contents.calls = {
      {"abort", {30}},           // the line after main's closing brace
      {"exit", {5}},             // outside every function
      {"main", {11}},            // main calls itself
      {"printf", {12, 15, 46}},  // twice from main, once from report
      {"qsort", {12, 46, 15}},   // the previous-caller rule, not a set
      {"report", {20}},
  };
  // mixed has the same lines as qsort above, so both lists are tried on one pattern: the call list
  // names main twice, the identifier list once.
  contents.identifiers = {
      {"count", {3, 12, 14, 20}},  // a global declaration, then three uses in main
      {"flag", {5, 5}},            // twice on one line outside functions
      {"mixed", {12, 46, 15}},     // main, report and main again
      {"unused", {31}},
  };
  return contents;
}

// A gtest ASSERT returns without a value and cannot be used in a function that returns a string,
// so a failed generation is reported by EXPECT and the reading goes on.
std::string generate(const MapProject& run) {
  EXPECT_TRUE(generate_map());
  return run.read_map();
}

// A caller is printed with its header line, not the line of the call: printf on 12 and 15 is one
// run of main and gives a single L-10, then 46 gives report at L-45. abort, one line past main's
// end, and exit have no caller, but they keep a heading with an empty line below it and count in
// the total of 6.
TEST(CallList, OneSource) {
  MapProject run;
  run.add(program());
  lists_only(true, false);
  EXPECT_EQ(generate(run), open_rule() +
                               "List of function calls:\n"
                               "\n"
                               "abort ():\n"
                               "\n"
                               "\n"
                               "exit ():\n"
                               "\n"
                               "\n"
                               "main ():\n"
                               "\tmain ()\tL-10\n"
                               "\n"
                               "printf ():\n"
                               "\tmain ()\tL-10\n"
                               "\treport ()\tL-45\n"
                               "\n"
                               "qsort ():\n"
                               "\tmain ()\tL-10\n"
                               "\treport ()\tL-45\n"
                               "\tmain ()\tL-10\n"
                               "\n"
                               "report ():\n"
                               "\tmain ()\tL-10\n"
                               "\n" +
                               thin_rule() +
                               "Total number of blocks with function calls in the list: 6\n" +
                               close_rule() + "\n\n\n");
}

// A selection that matches nothing still gets the thin rule and a total of 0. In the last case
// parentheses, comma and blank all separate names, so exit and printf are found, and the total is
// 2 although exit has no caller.
TEST(CallList, Selection) {
  struct Case {
    std::string list;
    std::string body;  // between the title and the thin rule
    int total;
  } cases[] = {
      {"Printf", "", 0},  // case sensitive
      {"(), ", "", 0},    // only delimiters
      {"exit(), printf", "exit ():\n\n\nprintf ():\n\tmain ()\tL-10\n\treport ()\tL-45\n\n", 2},
  };
  for (const Case& c : cases) {
    MapProject run;
    run.add(program());
    lists_only(true, false);
    // With gcb off the opening and closing rules take their other form, hence the false passed to
    // both helpers below; the thin rule has one form.
    settings.gcb = 0;
    select_functions(c.list);
    EXPECT_EQ(generate(run), open_rule(false) + "Selective list of function calls:\n\n" + c.body +
                                 thin_rule() +
                                 "Total number of blocks with function calls in the list: " +
                                 std::to_string(c.total) + "\n" + close_rule(false) + "\n\n\n")
        << c.list;
  }
}

TEST(IdentifierList, OneSource) {
  MapProject run;
  run.add(program());
  lists_only(false, true);
  EXPECT_EQ(generate(run), open_rule() +
                               "List of identifiers:\n"
                               "\n"
                               "count:\n"
                               "\tL-3\n"
                               "\tmain ()\tL-10\n"
                               "\n"
                               "flag:\n"
                               "\tL-5\n"
                               "\tL-5\n"
                               "\n"
                               "mixed:\n"
                               "\tmain ()\tL-10\n"
                               "\treport ()\tL-45\n"
                               "\n"
                               "unused:\n"
                               "\tL-31\n"
                               "\n" +
                               thin_rule() + "Total number of identifiers in the list: 4\n" +
                               close_rule() + "\n\n\n");
}

// Count differs from count in case, and main is a function of the program but not one of its
// identifiers, so both names miss. The section is still complete, with its total of 0.
TEST(IdentifierList, SelectionNamingNothing) {
  MapProject run;
  run.add(program());
  lists_only(false, true);
  select_identifiers("Count, main()");
  EXPECT_EQ(generate(run), open_rule() + "Selective list of identifiers:\n\n" + thin_rule() +
                               "Total number of identifiers in the list: 0\n" + close_rule() +
                               "\n\n\n");
}

// A program without any call or identifier differs from a selection that finds none: each section
// stops after its title, with no thin rule, total or closing rule, and the next section's opening
// rule follows at once.
TEST(NameLists, EmptySectionsLeaveRuleAndTitleOnly) {
  MapProject run;
  ObjectContents contents;
  contents.lines = 2;
  contents.functions = {make_function("main", 1, 2)};
  run.add(contents);
  lists_only(true, true);
  EXPECT_EQ(generate(run),
            open_rule() + "List of function calls:\n\n" + open_rule() + "List of identifiers:\n\n");
}

TEST(NameLists, SeveralSourcesUseGlobalLines) {
  MapProject run;
  ObjectContents a;
  a.source = "a.c";
  a.lines = 100;
  a.functions = {make_function("main", 10, 20)};
  a.calls = {{"helper", {12}}};
  a.identifiers = {{"shared", {2, 15}}};
  ObjectContents b;
  b.source = "b.c";
  b.lines = 50;
  b.functions = {make_function("helper", 1, 10), make_function("main", 20, 5)};  // a second main
  b.calls = {{"helper", {5}}, {"puts", {21}}};
  b.identifiers = {{"shared", {3, 22}}};
  run.add(a);
  run.add(b);
  lists_only(true, true);
  settings.gcb = 0;
  EXPECT_EQ(generate(run), open_rule(false) +
                               "List of function calls:\n"
                               "\n"
                               "helper ():\n"
                               "\tmain ()\tG-10\n"
                               "\thelper ()\tG-101\n"
                               "\n"
                               "puts ():\n"
                               "\tmain ()\tG-120\n"
                               "\n" +
                               thin_rule() +
                               "Total number of blocks with function calls in the list: 2\n" +
                               close_rule(false) + "\n\n\n" + open_rule(false) +
                               "List of identifiers:\n"
                               "\n"
                               "shared:\n"
                               "\tG-2\n"
                               "\tmain ()\tG-10\n"
                               "\thelper ()\tG-101\n"
                               "\n" +
                               thin_rule() + "Total number of identifiers in the list: 1\n" +
                               close_rule(false) + "\n\n\n");
}

// The sections are written directly, not through generate_map, which deletes a map that failed and
// with it the text checked here. The title comes out before the data file is opened, so it is in
// the map although the opening fails.
TEST(NameLists, MissingMapDataSourceFailsAfterTheTitle) {
  MapProject run;
  run.add(program());
  lists_only(false, true);
  MapContext map;
  map.map_path = run.path("out.lx");
  map.map = open_file(map.map_path, "wt");
  map.data_path = run.path("gone.lxo");
  EXPECT_FALSE(write_map_sections(map));
  EXPECT_TRUE(close_file(map.map));
  EXPECT_EQ(error_record().code, kErrOpenFile);
  EXPECT_EQ(error_record().argument, map.data_path);
  EXPECT_EQ(error_record().module, Module::kIdlst);
  EXPECT_EQ(test::read_file(map.map_path), open_rule() + "List of identifiers:\n\n");
}

// Both lists are on, yet the title of the second is missing from the result: the first section
// that fails ends the writing.
TEST(NameLists, DamagedSectionFailsTheGeneration) {
  MapProject run;
  ObjectContents contents = program();
  // The name of 90 characters is the damage. The identifiers stay those of program(), so the
  // failure can come from the calls alone.
  contents.calls = {{std::string(90, 'x'), {12}}};
  run.add(contents);
  lists_only(true, true);
  EXPECT_FALSE(generate_map());
  EXPECT_FALSE(test::fs::exists(run.map_path())) << "a map that failed part-way is deleted";
  // Where it stops: after the title of the first list.
  reset_errors();
  // The second pass writes to a map opened here, which stays on disk after the failure, so its
  // text can be compared.
  MapContext map;
  map.map_path = run.path("out.lx");
  map.map = open_file(map.map_path, "wt");
  map.data_path = run.path("main.lxo");
  EXPECT_FALSE(write_map_sections(map));
  EXPECT_TRUE(close_file(map.map));
  EXPECT_EQ(test::read_file(map.map_path), open_rule() + "List of function calls:\n\n");
}

}  // namespace
}  // namespace lx
