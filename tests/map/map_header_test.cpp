/*
 * Compares the totals that open a map, character for character. One source gives a block of
 * labelled rows; two or more give a table with a legend, column heads, a line for each source and
 * a line of sums. Each test adds sources with made-up counters to a MapProject, turns the other
 * sections off, chooses rows and then generates the map. The choices are global options, set after
 * the project is built and before generate runs.
 */
#include <gtest/gtest.h>

#include "map/map_frame.h"
#include "object_fixture.h"
#include "options/settings.h"

namespace lx {
namespace {

using test::close_rule;
using test::make_function;
using test::MapProject;
using test::ObjectContents;
using test::open_rule;
using test::thin_rule;

// iti is left as it stands. The tests count on it being on, since it is the switch for the totals
// themselves.
void header_only() {
  settings.ifr = settings.ilf = settings.iil = settings.csi = settings.ili = 0;
}

// The arguments stand in the order the rows have in the map, so rows(0, 0, 0, 0, 1, 1) leaves
// functions and blocks of comment.
void rows(int clt, int cel, int coc, int clc, int cfu, int cco) {
  settings.clt = static_cast<std::int16_t>(clt);
  settings.cel = static_cast<std::int16_t>(cel);
  settings.coc = static_cast<std::int16_t>(coc);
  settings.clc = static_cast<std::int16_t>(clc);
  settings.cfu = static_cast<std::int16_t>(cfu);
  settings.cco = static_cast<std::int16_t>(cco);
}

ObjectContents source(const std::string& name, std::int32_t lines, std::int32_t empty,
                      std::int32_t comments, std::int32_t code, int functions,
                      std::int32_t blocks) {
  ObjectContents contents;
  contents.source = name;
  contents.lines = lines;
  contents.totals.emptyLines = empty;
  contents.totals.commentLines = comments;
  contents.totals.codeLines = code;
  contents.totals.commentBlocks = blocks;
  for (int i = 0; i < functions; ++i)
    contents.functions.push_back(make_function("f" + std::to_string(i), i + 1, 1));
  // The totals need counters only, so sources of up to millions of lines go without a record for
  // each line.
  contents.omit_line_records = lines > 1000;
  return contents;
}

std::string generate(const MapProject& run) {
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
  // failure the map is still read and compared.
  EXPECT_TRUE(generate_map());
  return run.read_map();
}

TEST(TotalsBlock, OneSourceAllRows) {
  for (bool gcb : {true, false}) {
    MapProject run;
    run.add(source("main.c", 200, 30, 20, 150, 3, 7));
    header_only();
    settings.gcb = gcb;
    // A counter is padded to six characters before its percentage: 30 of 200 lines gives "30",
    // four spaces and (15%). The block has no closing rule, so with gcb on the close mark ends the
    // last row.
    EXPECT_EQ(generate(run), open_rule(gcb) +
                                 "Sourcefile...........: main.c\n"
                                 "Total number of lines: 200\n"
                                 "Empty lines..........: 30    (15%)\n"
                                 "Commentlines.........: 20    (10%)\n"
                                 "Lines with code......: 150   (75%)\n"
                                 "Functions............: 3\n"
                                 "Blocks of comment....: 7" +
                                 (gcb ? " */\n" : "") + "\n\n\n");
  }
}

// Dots fill each label up to the longest one shown, so the width changes with the rows. Without
// the total, "Commentlines" sets it and "Functions" gets three dots. Percentages are cut: 2 of 3
// lines is 66%. With zero lines they are left out, but the padding of the counter stays. A counter
// of seven characters runs straight into its percentage.
TEST(TotalsBlock, RowOptionsWidthsAndPercentages) {
  struct Case {
    const char* what;
    int clt, cel, coc, clc, cfu, cco;
    ObjectContents contents;
    std::string body;  // between the opening rule and " */\n\n\n\n"
  } cases[] = {
      {"all rows off", 0, 0, 0, 0, 0, 0, source("dir/main.c", 200, 30, 20, 150, 3, 7),
       "Sourcefile: main.c"},
      {"zero lines: no percentages", 0, 1, 0, 1, 0, 0, source("e.c", 0, 0, 0, 0, 0, 0),
       "Sourcefile.....: e.c\n"
       "Empty lines....: 0     \n"
       "Lines with code: 0     "},
      {"percentages without the lines row", 0, 1, 1, 0, 1, 0, source("p.c", 3, 1, 2, 0, 0, 0),
       "Sourcefile..: p.c\n"
       "Empty lines.: 1     (33%)\n"
       "Commentlines: 2     (66%)\n"
       "Functions...: 0"},
      {"counters of six and more characters", 1, 1, 0, 0, 0, 1,
       source("big.c", 2000000, 1234567, 0, 0, 0, 999999),
       "Sourcefile...........: big.c\n"
       "Total number of lines: 2000000\n"
       "Empty lines..........: 1234567(61%)\n"
       "Blocks of comment....: 999999"},
  };
  for (const Case& c : cases) {
    MapProject run;
    run.add(c.contents);
    header_only();
    rows(c.clt, c.cel, c.coc, c.clc, c.cfu, c.cco);
    EXPECT_EQ(generate(run), open_rule() + c.body + " */\n\n\n\n") << c.what;
  }
}

TEST(TotalsTable, ThreeSourcesAllRows) {
  MapProject run;
  run.add(source("a.c", 100, 10, 20, 70, 2, 5));
  run.add(source("src/b.c", 250, 25, 50, 175, 3, 9));
  run.add(source("c.c", 40, 4, 8, 28, 0, 1));
  header_only();
  // The last column is the number a source's first line has when all sources are counted through:
  // 1, then 1 + 100 = 101, then 101 + 250 = 351. The sums have no such number. "src/b.c" is shown
  // without its directory.
  EXPECT_EQ(
      generate(run),
      open_rule() +
          "A = Sourcefile\n"
          "B = Total number of lines\n"
          "C = Empty lines\n"
          "D = Commentlines\n"
          "E = Lines with code\n"
          "F = Functions\n"
          "G = Blocks of comment\n"
          "\n"
          "       A:            B:      C:      D:      E:      F:      G:      Glob.lin.:\n" +
          thin_rule() +
          "F-1    a.c           100     10      20      70      2       5       G-1\n"
          "F-2    b.c           250     25      50      175     3       9       G-101\n"
          "F-3    c.c           40      4       8       28      0       1       G-351\n" +
          thin_rule() + "       Totaly        390     39      78      273     5       15      \n" +
          close_rule() + "\n\n\n");
}

TEST(TotalsTable, FewRowsNoRowsAndWideValues) {
  {
    SCOPED_TRACE("only functions and blocks of comment");
    MapProject run;
    run.add(source("a.c", 100, 10, 20, 70, 2, 5));
    run.add(source("b.c", 250, 25, 50, 175, 3, 9));
    header_only();
    rows(0, 0, 0, 0, 1, 1);
    settings.gcb = 0;
    // Letters go to the columns shown, not to fixed rows, so Functions is B here. The global line
    // still grows by the 100 lines of a.c although the lines column is off.
    EXPECT_EQ(generate(run), open_rule(false) +
                                 "A = Sourcefile\n"
                                 "B = Functions\n"
                                 "C = Blocks of comment\n"
                                 "\n"
                                 "       A:            B:      C:      Glob.lin.:\n" +
                                 thin_rule() +
                                 "F-1    a.c           2       5       G-1\n"
                                 "F-2    b.c           3       9       G-101\n" +
                                 thin_rule() + "       Totaly        5       14      \n" +
                                 close_rule(false) + "\n\n\n");
  }
  {
    SCOPED_TRACE("no rows: no legend, heads, thin rules or sums");
    MapProject run;
    run.add(source("a.c", 100, 10, 20, 70, 2, 5));
    // At 18 characters the name is wider than its column of 14, so it is neither cut nor followed
    // by a space.
    run.add(source("a-very-long-name.c", 7, 0, 0, 0, 0, 0));
    header_only();
    rows(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(generate(run), open_rule() +
                                 "F-1    a.c           G-1\n"
                                 "F-2    a-very-long-name.cG-101\n" +
                                 close_rule() + "\n\n\n");
  }
  {
    SCOPED_TRACE("a legend without blocks of comment ends without an empty line");
    MapProject run;
    run.add(source("a.c", 12345678, 0, 0, 0, 0, 0));
    run.add(source("b.c", 1, 0, 0, 0, 0, 0));
    header_only();
    rows(1, 0, 0, 0, 0, 0);
    EXPECT_EQ(generate(run), open_rule() +
                                 "A = Sourcefile\n"
                                 "B = Total number of lines\n"
                                 "       A:            B:      Glob.lin.:\n" +
                                 thin_rule() +
                                 "F-1    a.c           12345678G-1\n"
                                 "F-2    b.c           1       G-12345679\n" +
                                 thin_rule() + "       Totaly        12345679\n" + close_rule() +
                                 "\n\n\n");
  }
}

}  // namespace
}  // namespace lx
