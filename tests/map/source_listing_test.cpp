// The source with line information, on hand-made object files and sources.
// Every expected text below was worked out by hand from the layout rules.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "map/map_frame.h"
#include "map/sections.h"
#include "object_fixture.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "project/project_file.h"

namespace lx {
namespace {

using test::make_function;
using test::MapProject;
using test::ObjectContents;

// The rule opens a comment that the heading below closes. With its mark it is 3 + 77 = 80 columns
// wide, as wide as the rule used with gcb off.
const std::string kOpenRule = "/* " + std::string(77, '=') + "\n";
// Built from kOpenRule, so it has to stay below it: constants of one source file are initialised
// in the order of their definitions.
const std::string kHeading = kOpenRule + "Source with lineinfo: */\n\n";
// As wide as the annotation of one source with comment marks: 3 for the opening mark, 3 for L-1,
// 15 blanks and 4 for the bar and closing mark. It stands in for an annotation and indents the
// information blocks.
const std::string kBlank25(25, ' ');

// The text holds its own line end, so a test can give a line CR LF or leave the last line without
// an end.
struct Listed {
  std::string text;
  LineRecord record;
};

// The depth is the one at the end of the line: a line that opens a block already has the greater
// number, and the line that closes it the smaller one.
LineRecord code(int depth) {
  LineRecord record;
  record.blockDepth = static_cast<std::uint8_t>(depth);
  record.hasCode = true;
  return record;
}

// Pass true for a line that starts within a comment opened on an earlier line; the listing then
// has to leave out its own marks.
LineRecord comment(bool began_inside = false) {
  LineRecord record;
  record.isCommentLine = true;
  record.beganInComment = began_inside;
  return record;
}

LineRecord empty_line() {
  LineRecord record;
  record.isEmpty = true;
  return record;
}

// Made from code(0), so a directive counts as a line with code as well.
LineRecord preprocessor() {
  LineRecord record = code(0);
  record.isPreprocessor = true;
  return record;
}

// A source file `name` in the run's directory holding the texts, and the
// contents of its object file with one line record per text.
ObjectContents source_contents(const MapProject& run, const std::string& name,
                               const std::vector<Listed>& lines) {
  ObjectContents contents;
  // The full path goes into the object file, so the source is found whatever the working directory
  // is.
  contents.source = run.path(name);
  std::string text;
  for (const Listed& line : lines) {
    text += line.text;
    contents.line_records.push_back(line.record);
  }
  // Lines, records and text agree here. A test that needs them to differ changes the contents
  // after this call, when the source is already on disk.
  contents.lines = static_cast<std::int32_t>(lines.size());
  test::write_file(contents.source, text);
  return contents;
}

// Only the section switches are set, so what a test has chosen for gcb, rbi, tab and the like
// stays in force.
void only_listing() {
  settings.iti = settings.ifr = settings.ilf = settings.iil = settings.csi = 0;
  settings.ili = 1;
}

std::string listing_of(MapProject& run, const ObjectContents& contents) {
  run.add(contents);
  only_listing();
  EXPECT_TRUE(generate_map());
  EXPECT_EQ(error_record().code, 0) << error_record().argument;
  return run.read_map();
}

// The block of a function nobody calls, with the defaults (LLC, gcb).
std::string no_caller_block(const std::string& blank, const std::string& name) {
  // The blanks must be as wide as the annotation column of the listing, so that the text of the
  // block lines up with the source: 25 columns for one source, 34 when global and local lines are
  // both shown.
  return "/*\n" + blank + "List of callers of '" + name + " ()':\n\n" + blank + "No caller\n*/\n";
}

// One line of each kind, with a block that opens and closes and a comment that goes over two
// lines. The if line ends at depth 2 and its closing brace at 1.
const std::vector<Listed> kSample = {
    {"#include <stdio.h>\n", preprocessor()},
    {"/* note */\n", comment()},
    {"\n", empty_line()},
    {"int main(void)\n", code(0)},
    {"{\n", code(1)},
    {"\tif (x) {\n", code(2)},
    {"\t\treturn 0;\n", code(2)},
    {"\t}\n", code(1)},
    {"}\n", code(0)},
    {"/* start\n", comment()},
    {"   end */\n", comment(true)},
};

// The texts of kSample with their tabs expanded to 8.
const std::vector<std::string> kSampleExpanded = {
    "#include <stdio.h>\n",
    "/* note */\n",
    "\n",
    "int main(void)\n",
    "{\n",
    "        if (x) {\n",
    "                return 0;\n",
    "        }\n",
    "}\n",
    "/* start\n",
    "   end */\n",
};

TEST(SourceListing, AnnotationColumnsOfOneSource) {
  struct Case {
    int gcb, rbi, lcl;
    std::string heading;
    std::vector<std::string> annotations;  // one per line of kSample
  } cases[] = {
      {1,
       1,
       1,
       kHeading,
       {kBlank25, "/* L-2      Comment  | */", "/* L-3               | */",
        "/* L-4               | */", "/* L-5               | */", "/* L-6      B1       | */",
        "/* L-7      B-2      | */", "/* L-8      B1       | */", "/* L-9               | */",
        "/* L-10     Comment  | */", "   L-11     Comment  |   "}},
      {0,
       1,
       1,
       std::string(80, '=') + "\nSource with lineinfo:\n\n",
       {"L-1               |", "L-2      Comment  |", "L-3               |", "L-4               |",
        "L-5               |", "L-6      B1       |", "L-7      B-2      |", "L-8      B1       |",
        "L-9               |", "L-10     Comment  |", "L-11     Comment  |"}},
      {1,
       0,
       0,
       kHeading,
       {std::string(16, ' '), "/* L-2      | */", "/* L-3      | */", "/* L-4      | */",
        "/* L-5      | */", "/* L-6      | */", "/* L-7      | */", "/* L-8      | */",
        "/* L-9      | */", "/* L-10     | */", "   L-11     |   "}},
      {1,
       0,
       1,
       kHeading,
       {kBlank25, "/* L-2      Comment  | */", "/* L-3               | */",
        "/* L-4               | */", "/* L-5               | */", "/* L-6               | */",
        "/* L-7               | */", "/* L-8               | */", "/* L-9               | */",
        "/* L-10     Comment  | */", "   L-11     Comment  |   "}},
      {1,
       1,
       0,
       kHeading,
       {kBlank25, "/* L-2               | */", "/* L-3               | */",
        "/* L-4               | */", "/* L-5               | */", "/* L-6      B1       | */",
        "/* L-7      B-2      | */", "/* L-8      B1       | */", "/* L-9               | */",
        "/* L-10              | */", "   L-11              |   "}},
  };
  for (const Case& c : cases) {
    MapProject run;
    settings.lfi = 0;
    settings.gcb = static_cast<std::int16_t>(c.gcb);
    settings.rbi = static_cast<std::int16_t>(c.rbi);
    settings.lcl = static_cast<std::int16_t>(c.lcl);
    std::string expected = c.heading;
    // The annotations are taken by index and their number is not checked, so each case needs
    // exactly one for each line of kSample.
    for (std::size_t i = 0; i < kSample.size(); ++i)
      expected += c.annotations[i] + kSampleExpanded[i];
    // Three line ends close the listing of a source, after the line end of its last line.
    expected += "\n\n\n";
    EXPECT_EQ(listing_of(run, source_contents(run, "main.c", kSample)), expected)
        << "gcb " << c.gcb << " rbi " << c.rbi << " lcl " << c.lcl;
  }
}

TEST(SourceListing, DepthColumnGrowsPastNine) {
  MapProject run;
  settings.lfi = 0;
  ObjectContents contents =
      source_contents(run, "deep.c", {{"a\n", code(10)}, {"b\n", code(10)}, {"c\n", code(9)}});
  EXPECT_EQ(listing_of(run, contents), kHeading +
                                           "/* L-1      B------9 | */a\n"
                                           "/* L-2      B------10 | */b\n"
                                           "/* L-3      B------9 | */c\n"
                                           "\n\n\n");
}

TEST(SourceListing, NewPagesAndTabs) {
  const std::vector<Listed> lines = {{"/*PAGE*/ x\n", code(0)},
                                     {" /*PAGE*/\n", code(0)},
                                     {"\tx\n", code(0)},
                                     {"ab\tc\n", code(0)}};
  struct Case {
    int nps, tab;
    std::string nps_text;
    std::string first, second, third, fourth;
  } cases[] = {
      {1, 8, "/*PAGE*/", "\f/*PAGE*/ x\n", " /*PAGE*/\n", "        x\n", "ab      c\n"},
      {0, 4, "/*PAGE*/", "/*PAGE*/ x\n", " /*PAGE*/\n", "    x\n", "ab  c\n"},
      {1, 4, "", "/*PAGE*/ x\n", " /*PAGE*/\n", "    x\n", "ab  c\n"},
  };
  for (const Case& c : cases) {
    MapProject run;
    settings.lfi = 0;
    settings.NPS = static_cast<std::int16_t>(c.nps);
    settings.NPs = c.nps_text;
    settings.tab = static_cast<std::int16_t>(c.tab);
    // The form feed comes before the annotation; the text stays as it is.
    std::string first = c.first[0] == '\f' ? "\f/* L-1               | */" + c.first.substr(1)
                                           : "/* L-1               | */" + c.first;
    // Tabs are expanded in the source text alone, as if it started in column 0; the width of the
    // annotation before it does not move the stops.
    EXPECT_EQ(listing_of(run, source_contents(run, "page.c", lines)),
              kHeading + first + "/* L-2               | */" + c.second +
                  "/* L-3               | */" + c.third + "/* L-4               | */" + c.fourth +
                  "\n\n\n")
        << c.nps << " " << c.tab << " " << c.nps_text;
  }
}

TEST(SourceListing, CrLfReadsAsOneLineEnd) {
  MapProject run;
  settings.lfi = 0;
  ObjectContents contents = source_contents(
      run, "dos.c", {{"a\r\n", code(0)}, {"b\rc\r\r\n", code(0)}, {"d\r", code(0)}});
  EXPECT_EQ(listing_of(run, contents), kHeading +
                                           "/* L-1               | */a\n"
                                           "/* L-2               | */b\rc\r\n"
                                           "/* L-3               | */d\r\n\n\n");
}

// With no line there is no annotation either, and the closing line ends follow the heading
// directly.
TEST(SourceListing, EmptySourceHasOnlyItsHeading) {
  MapProject run;
  EXPECT_EQ(listing_of(run, source_contents(run, "empty.c", {})), kHeading + "\n\n\n");
}

TEST(SourceListing, SourceWithFewerLinesThanRecordedListsEmptyLines) {
  MapProject run;
  settings.lfi = 0;
  std::string long_line(300, 'x');
  ObjectContents contents =
      source_contents(run, "short.c", {{long_line + "\n", code(0)}, {"{\n", code(1)}});
  contents.lines = 4;
  contents.line_records.push_back(code(1));
  contents.line_records.push_back(comment());
  // The long line is read whole, so the records stay in step.
  EXPECT_EQ(listing_of(run, contents), kHeading + "/* L-1               | */" + long_line +
                                           "\n"
                                           "/* L-2               | */{\n"
                                           "/* L-3      B1       | */\n"
                                           "/* L-4      Comment  | */\n"
                                           "\n\n\n");
}

TEST(SourceListing, InformationBlocksBeforeTheOpeningBrace) {
  MapProject run;
  // f and g stand on line 1 with their braces; h has its brace on line 3
  // and calls g there; f is called from line 1, which belongs to f.
  ObjectContents contents =
      source_contents(run, "one.c",
                      {{"int f(void) { return 1; } int g(void) { return f(); }\n", code(0)},
                       {"int h(void)\n", code(0)},
                       {"{ return g(); }\n", code(0)}});
  contents.functions = {make_function("f", 1, 1), make_function("g", 1, 1),
                        make_function("h", 2, 2, 3)};
  contents.calls = {{"f", {1}}, {"g", {3}}};
  std::string callers = "/*\n" + kBlank25 + "List of callers of 'f ()':\n\n" + kBlank25 +
                        "f ()\tL-1\n*/\n" + "/*\n" + kBlank25 + "List of callers of 'g ()':\n\n" +
                        kBlank25 + "h ()\tL-2\n*/\n";
  EXPECT_EQ(listing_of(run, contents),
            kHeading + callers +
                "/* L-1               | */int f(void) { return 1; } int g(void) { return f(); }\n"
                "/* L-2               | */int h(void)\n" +
                no_caller_block(kBlank25, "h") +
                "/* L-3               | */{ return g(); }\n"
                "\n\n\n");
}

TEST(SourceListing, BlockOfEveryFunctionWhoseBodyOpensOnALine) {
  MapProject run;
  // b's header and body and a's header share line 1; a's body opens on
  // line 2. a is first in table order, yet b's block must not be lost.
  ObjectContents contents = source_contents(
      run, "share.c",
      {{"int b(void) { return 0; } int a(void)\n", code(0)}, {"{\n", code(1)}, {"}\n", code(0)}});
  contents.functions = {make_function("a", 1, 3, 2), make_function("b", 1, 1, 1)};
  EXPECT_EQ(listing_of(run, contents),
            kHeading + no_caller_block(kBlank25, "b") +
                "/* L-1               | */int b(void) { return 0; } int a(void)\n" +
                no_caller_block(kBlank25, "a") +
                "/* L-2               | */{\n"
                "/* L-3               | */}\n"
                "\n\n\n");
}

TEST(SourceListing, NoBlocksWithLfiOff) {
  MapProject run;
  settings.lfi = 0;
  ObjectContents contents = source_contents(run, "off.c", {{"int main(void) {}\n", code(0)}});
  // The function is in the table, so the block is missing because of the setting and not for want
  // of a function.
  contents.functions = {make_function("main", 1, 1)};
  EXPECT_EQ(listing_of(run, contents),
            kHeading + "/* L-1               | */int main(void) {}\n\n\n\n");
}

// Takes a copy and returns it changed, so the helpers can be wrapped round code() where the lines
// are listed. These flags tell the state at the end of the line, which decides what may stand
// before the next one.
LineRecord ends_inside(LineRecord record, bool comment, bool string) {
  record.inComment = comment;
  record.inString = string;
  return record;
}

LineRecord ends_inside_char(LineRecord record) {
  record.inChar = true;
  return record;
}

// Unlike comment(true), this keeps the record a line of code, as is needed for a line that ends a
// comment and then opens a body.
LineRecord began_inside_comment(LineRecord record) {
  record.beganInComment = true;
  return record;
}

// With comment marks on, nothing that stands before a line may end the
// source's comment or go into its literal: f's block before line 2, which
// begins inside a comment, has blanks for its marks; lines 4 and 7 go on a
// string that the line before left open with an escaped line end, so they
// get no annotation, no form feed and no block (G's body opens on line 7).
// Line 8 ends inside a character literal without a backslash (text in a
// skipped branch): line 9 begins outside. Without comment marks every line
// and block is as ever.
TEST(SourceListing, NothingEndsACommentOrEntersALiteral) {
  const std::vector<Listed> lines = {
      {"int f(void) /* a\n", ends_inside(code(0), true, false)},
      {"   b */ {\n", began_inside_comment(code(1))},
      {"  s = \"x\\\n", ends_inside(code(1), false, true)},
      {"/*PAGE*/ y\";\n", code(1)},
      {"}\n", code(0)},
      {"char t[] = G(\"u\\\n", ends_inside(code(0), false, true)},
      {"v\"), w[] = { 1 };\n", code(0)},
      {"don't\n", ends_inside_char(code(0))},
      {"/*PAGE*/\n", code(0)},
  };
  const std::string b25 = kBlank25;
  // The annotation without comment marks is 19 columns: L-1, 15 blanks and the bar.
  const std::string b19(19, ' ');
  // The marks are parameters because they change with the place: inside a comment two blanks stand
  // for each, and with gcb off the line is empty. The general part comes before the callers since
  // LLF is on in this test.
  auto block = [](const std::string& blank, const std::string& name, int total,
                  const std::string& mark_open, const std::string& mark_close) {
    return mark_open + blank + "General info about '" + name + " ()':\n\n" + blank +
           "Total number of lines: " + std::to_string(total) + "\n\n" + blank +
           "List of callers of '" + name + " ()':\n\n" + blank + "No caller\n" + mark_close;
  };
  struct Case {
    int gcb;
    std::string expected;
  } cases[] = {
      {1, kHeading + "/* L-1               | */int f(void) /* a\n" +
              block(b25, "f", 5, "  \n", "  \n") +
              "   L-2               |      b */ {\n"
              "/* L-3      B1       | */  s = \"x\\\n"
              "/*PAGE*/ y\";\n"
              "/* L-5               | */}\n"
              "/* L-6               | */char t[] = G(\"u\\\n"
              "v\"), w[] = { 1 };\n"
              "/* L-8               | */don't\n"
              "\f/* L-9               | *//*PAGE*/\n"
              "\n\n\n"},
      {0, std::string(80, '=') + "\nSource with lineinfo:\n\n" +
              "L-1               |int f(void) /* a\n" + block(b19, "f", 5, "\n", "\n") +
              "L-2               |   b */ {\n"
              "L-3      B1       |  s = \"x\\\n"
              "\fL-4      B1       |/*PAGE*/ y\";\n"
              "L-5               |}\n"
              "L-6               |char t[] = G(\"u\\\n" +
              block(b19, "G", 2, "\n", "\n") +
              "L-7               |v\"), w[] = { 1 };\n"
              "L-8               |don't\n"
              "\fL-9               |/*PAGE*/\n"
              "\n\n\n"},
  };
  for (const Case& c : cases) {
    MapProject run;
    settings.gcb = static_cast<std::int16_t>(c.gcb);
    settings.NPS = 1;
    settings.NPs = "/*PAGE*/";
    settings.LLF = 1;
    ObjectContents contents = source_contents(run, "inside.c", lines);
    contents.functions = {make_function("G", 6, 2, 7), make_function("f", 1, 5, 2)};
    EXPECT_EQ(listing_of(run, contents), c.expected) << "gcb " << c.gcb;
  }
}

// Two sources merged by hand into tmp5, as the map-data builder lays it
// out: global line numbers, the call lines made global.
TEST(SourceListing, SeveralSourcesWithGlobalAndLocalLines) {
  // The local line column is tried on and off; the global numbers are in both texts.
  for (int lll : {1, 0}) {
    MapProject run;
    std::vector<Listed> a_lines = {
        {"int x;\n", code(0)}, {"int helper(void)\n", code(0)}, {"{ return 1; }\n", code(0)}};
    std::vector<Listed> b_lines = {{"int main(void)\n", code(0)},
                                   {"{ return helper(); }\n", code(0)}};
    ObjectContents a = source_contents(run, "a.c", a_lines);
    a.functions = {make_function("helper", 2, 2, 3)};
    ObjectContents b = source_contents(run, "b.c", b_lines);
    b.functions = {make_function("main", 1, 2, 2)};
    b.calls = {{"helper", {2}}};
    run.add(a);
    run.add(b);
    // a.c has three lines, so main moves from 1 to 4, its body and its call from 2 to 5. The
    // merged contents have no line records; those stand in the objects added for a.c and b.c,
    // which is why both are added as well.
    ObjectContents merged;
    merged.source = "";
    merged.functions = {make_function("helper", 2, 2, 3), make_function("main", 4, 2, 5)};
    merged.calls = {{"helper", {5}}};
    merged.lines = 5;
    test::write_object(temp_names.work(5), merged);

    only_listing();
    settings.lll = static_cast<std::int16_t>(lll);
    MapContext map;
    map.several = true;
    map.data_path = temp_names.work(5);
    // The table is loaded here because the section is written without generate_map; data_path has
    // to be set before it.
    ASSERT_TRUE(load_function_table(map));
    // The heading of each source is the totals block of its record.
    std::string totals[2];
    for (int i = 0; i < 2; ++i) {
      // Opened anew for each record, which replaces the text of the one before. Records are
      // numbered from 1, hence i + 1.
      File* scratch = open_file(run.path("totals.tmp"), "wt");
      ASSERT_TRUE(write_totals_block(scratch, i + 1));
      ASSERT_TRUE(close_file(scratch));
      totals[i] = test::read_file(run.path("totals.tmp"));
    }
    map.map = open_file(run.path("several.lx"), "wt");
    ASSERT_TRUE(write_line_info_section(map));
    ASSERT_TRUE(close_file(map.map));

    // The local column adds 9 to the usual 25 columns: three for L-1 and six blanks.
    std::string blank(lll ? 34 : 25, ' ');
    // The blanks are fixed, so this is right for numbers of one digit only, as all are here.
    auto line = [lll](int global, int local) {
      std::string text = "/* G-" + std::to_string(global) + "      ";
      if (lll) text += "L-" + std::to_string(local) + "      ";
      return text + "         | */";
    };
    std::string helper_block =
        "/*\n" + blank + "List of callers of 'helper ()':\n\n" + blank + "main ()\tG-4\n*/\n";
    EXPECT_EQ(test::read_file(run.path("several.lx")),
              totals[0] + line(1, 1) + "int x;\n" + line(2, 2) + "int helper(void)\n" +
                  helper_block + line(3, 3) + "{ return 1; }\n\n\n\n" + totals[1] + line(4, 1) +
                  "int main(void)\n" + no_caller_block(blank, "main") + line(5, 2) +
                  "{ return helper(); }\n\n\n\n")
        << "lll " << lll;
    // Both the scratch file and the map are closed by now. A higher count would mean that the
    // section left a source or object file open.
    EXPECT_EQ(open_file_count(), 1);
  }
}

TEST(SourceListing, FailuresToOpenFiles) {
  {
    MapProject run;
    ObjectContents contents = source_contents(run, "gone.c", {{"x\n", code(0)}});
    run.add(contents);
    // Deleted after run.add, so the project still names a source that can no longer be opened. The
    // error gives the path of the source, not that of the object file.
    ASSERT_TRUE(delete_file(contents.source));
    only_listing();
    EXPECT_FALSE(generate_map());
    EXPECT_EQ(error_record().code, kErrOpenSource);
    EXPECT_EQ(error_record().argument, contents.source);
    EXPECT_EQ(error_record().module, Module::kLinf);
    EXPECT_FALSE(test::fs::exists(run.map_path())) << "a map that failed part-way is deleted";
  }
  // The same missing file is reported as a temporary one when there are several sources, and as an
  // ordinary file when there is one. The map stays empty: unlike the name lists, this section
  // opens its data before it writes any heading.
  for (bool several : {false, true}) {
    MapProject run;
    run.add(source_contents(run, "main.c", {{"x\n", code(0)}}));
    MapContext map;
    map.several = several;
    map.data_path = run.path("missing.lxo");
    map.map = open_file(run.path("out.lx"), "wt");
    EXPECT_FALSE(write_line_info_section(map));
    EXPECT_TRUE(close_file(map.map));
    EXPECT_EQ(error_record().code, several ? kErrOpenTemporary : kErrOpenFile);
    EXPECT_EQ(error_record().argument, map.data_path);
    EXPECT_EQ(error_record().module, Module::kLinf);
    EXPECT_EQ(test::read_file(run.path("out.lx")), "");
  }
}

TEST(SourceListing, MissingLineRecordsFailTheListing) {
  MapProject run;
  settings.lfi = 0;
  ObjectContents contents =
      source_contents(run, "main.c", {{"a\n", code(0)}, {"b\n", code(0)}, {"c\n", code(0)}});
  // The order matters: the project record is made with three lines, and the object file is then
  // written again with two.
  run.add(contents);
  // The record promises three lines, the object file holds two records.
  contents.lines = 2;
  test::write_object(run.path("main.lxo"), contents);
  MapContext map;
  map.data_path = run.path("main.lxo");
  // This succeeds, as the functions can still be read; the shortage shows when the third line
  // needs its record.
  ASSERT_TRUE(load_function_table(map));
  map.map = open_file(run.path("out.lx"), "wt");
  EXPECT_FALSE(write_line_info_section(map));
  EXPECT_TRUE(close_file(map.map));
  EXPECT_EQ(error_record().code, kErrReadFile);
  EXPECT_EQ(error_record().argument, run.path("main.lxo"));
  EXPECT_EQ(error_record().module, Module::kLinf);
  // The lines before the failure are already in the map and stay there, since deleting a failed
  // map is left to generate_map. The error names the object file, because its records ran out and
  // not the lines of the source.
  EXPECT_EQ(test::read_file(run.path("out.lx")),
            kHeading + "/* L-1               | */a\n/* L-2               | */b\n");
}

}  // namespace
}  // namespace lx
