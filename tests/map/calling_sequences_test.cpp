// The list of calling sequences and its index, on hand-made object files.
// Every expected text below was worked out by hand from the layout rules.
#include "map/calling_sequences.h"

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/errors.h"
#include "map/map_frame.h"
#include "map/sections.h"
#include "object_fixture.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace lx {
namespace {

using test::make_function;
using test::MapProject;
using test::ObjectContents;

// The comment opening takes 3 characters and the rule 77, which makes the same 80 columns as
// kThin. With gcb at 0 the tests expect 80 '=' and no opening.
const std::string kOpenRule = "/* " + std::string(77, '=') + "\n";
const std::string kThin = std::string(80, '-') + "\n";
const std::string kTitle = "List of calling sequences:\n\n\n";

// Only the calling sequences are written.
void only_calling_sequences() {
  // These switches must be set before the map is generated. Options not named here, such as gcb,
  // cir, NFI and the flowchart options, keep their values, so a test may set them before or after
  // this call.
  settings.iti = settings.ifr = settings.ilf = settings.iil = settings.ili = 0;
  settings.csi = 1;
}

// Writes the object file, selects the one section, generates the map and returns its text, in that
// order. Failures are noted with EXPECT and do not stop the test, so the caller's comparison still
// shows what was written.
std::string calling_sequences_of(MapProject& run, const ObjectContents& contents) {
  run.add(contents);
  only_calling_sequences();
  EXPECT_TRUE(generate_map());
  EXPECT_EQ(error_record().code, 0);
  return run.read_map();
}

// Each entry brings its own leading newline and has none at its end, so the closing comment mark
// lands on the line of the last entry. The blank lines that end the section are not included;
// callers append them.
std::string index_of(const std::string& entries) {
  return "\n\n\n" + kThin + "Index to list of calling sequences:\n\n" + entries + " */\n";
}

// main (1-5) calls init on line 3 and printf on line 4; init (7-10) calls
// printf on line 8.
ObjectContents main_init_printf() {
  ObjectContents contents;
  // make_function takes the header line and the number of lines, so init at 7 with 4 lines covers
  // 7-10. The functions stand in name order, not in source order. A call belongs to the function
  // whose range holds its line: of printf's lines, 4 is main's and 8 is init's.
  contents.functions = {make_function("init", 7, 4), make_function("main", 1, 5)};
  contents.calls = {{"init", {3}}, {"printf", {4, 8}}};
  contents.lines = 10;
  return contents;
}

TEST(CallingSequences, ListFormOfMainInitPrintf) {
  MapProject run;
  EXPECT_EQ(calling_sequences_of(run, main_init_printf()),
            kOpenRule + kTitle +
                "L-1\tmain ()\n"
                "L-2\t|    init ()\n"
                "L-3\t|    |    printf () External\n"
                "L-4\t|    printf () External\n" +
                index_of("\nF-1\tinit ()\tL-2\nF-2\tmain ()\tL-1") + "\n\n\n");
}

TEST(CallingSequences, CycleEndsAtTheFirstFunctionMetAgain) {
  MapProject run;
  ObjectContents contents;  // main calls a, a calls b, b calls a
  contents.functions = {make_function("a", 5, 3), make_function("b", 9, 3),
                        make_function("main", 1, 3)};
  contents.calls = {{"a", {2, 10}}, {"b", {6}}};
  contents.lines = 11;
  EXPECT_EQ(calling_sequences_of(run, contents),
            kOpenRule + kTitle +
                "L-1\tmain ()\n"
                "L-2\t|    a ()\n"
                "L-3\t|    |    b ()\n"
                "L-4\t|    |    |    a () ... [L-2]\n" +
                index_of("\nF-1\ta ()\tL-2\nF-2\tb ()\tL-3\nF-3\tmain ()\tL-1") + "\n\n\n");
}

TEST(CallingSequences, TreesInNameOrderShareTheSequenceIndex) {
  MapProject run;
  ObjectContents contents;  // alpha and beta both call util; "Beta" sorts before "alpha"
  contents.functions = {make_function("Beta", 12, 2), make_function("alpha", 1, 3),
                        make_function("beta", 5, 3), make_function("util", 9, 2)};
  contents.calls = {{"util", {2, 6}}};
  contents.lines = 13;
  EXPECT_EQ(
      calling_sequences_of(run, contents),
      kOpenRule + kTitle +
          "L-1\tBeta ()\n"
          "\n\n" +
          kThin +
          "L-2\talpha ()\n"
          "L-3\t|    util ()\n"
          "\n\n" +
          kThin +
          "L-4\tbeta ()\n"
          "L-5\t|    util () ... [L-3]\n" +
          index_of(
              "\nF-1\tBeta ()\tL-1\nF-2\talpha ()\tL-2\nF-3\tbeta ()\tL-4\nF-4\tutil ()\tL-3") +
          "\n\n\n");
}

TEST(CallingSequences, StrippedReferencesAndTheTopLevelTest) {
  MapProject run;
  ObjectContents contents;
  // main (1-6) calls f twice and x once; f (8-10) calls itself and x;
  // g is called only from line 20, outside every function; h only by
  // itself. Neither g nor h is top-level, and neither is ever shown.
  contents.functions = {make_function("f", 8, 3), make_function("g", 12, 2),
                        make_function("h", 15, 2), make_function("main", 1, 6)};
  contents.calls = {{"f", {2, 3, 9}}, {"g", {20}}, {"h", {16}}, {"x", {4, 10}}};
  contents.lines = 20;
  EXPECT_EQ(calling_sequences_of(run, contents),
            kOpenRule + kTitle +
                "L-1\tmain ()\n"
                "L-2\t|    f ()\n"
                "L-3\t|    |    x () External\n"
                "L-4\t|    x () External\n" +
                index_of("\nF-1\tf ()\tL-2\nF-2\tmain ()\tL-1") + "\n\n\n");
  // The stripped reference file: each entry with the first call line of
  // each other calling function.
  std::string stripped = test::read_file(temp_names.work(4));
  // Builds the text from numbers because it holds zero bytes, at which a plain string literal
  // would be cut when turned into a std::string.
  auto bytes = [](std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text += static_cast<char>(v);
    return text;
  };
  // An entry is the name with a zero byte, then call lines of four bytes each, lowest byte first,
  // ended by a line of 0. f keeps only 2; x keeps 4 and 10. g and h have no line left, so the
  // ending zero follows the name at once, yet they stay in the file: having an entry at all is
  // what tells them from main, which has none.
  EXPECT_EQ(stripped, bytes({'f', 0, 2, 0, 0, 0, 0,  0, 0, 0,  //
                             'g', 0, 0, 0, 0, 0,               //
                             'h', 0, 0, 0, 0, 0,               //
                             'x', 0, 4, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CallingSequences, TwoRecordsOfOneNameAreOneFunction) {
  MapProject run;
  ObjectContents contents;  // two static helpers of one name, the second calls put
  contents.functions = {make_function("helper", 1, 2), make_function("helper", 4, 2)};
  contents.calls = {{"put", {5}}};
  contents.lines = 5;
  EXPECT_EQ(calling_sequences_of(run, contents), kOpenRule + kTitle +
                                                     "L-1\thelper ()\nL-2\t|    put () External\n" +
                                                     index_of("\nF-1\thelper ()\tL-1") + "\n\n\n");
}

TEST(CallingSequences, NoTopLevelFunctionFallsBackToCdtWithAWarning) {
  MapProject run;
  ObjectContents contents;  // main calls worker, worker calls main
  contents.functions = {make_function("main", 1, 3), make_function("worker", 5, 3)};
  contents.calls = {{"main", {6}}, {"worker", {2}}};
  contents.lines = 7;
  run.add(contents);
  only_calling_sequences();
  // The warning is looked for on standard output, so the display level is set first and the
  // capture spans just the generation of the map. The map itself is read from its file and must
  // not contain the warning.
  settings.dis = 1;
  set_display_level(settings.dis);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(generate_map());
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("\rWarning! No top level function. Tries to use default!: main ()"),
            std::string::npos)
      << console;
  EXPECT_EQ(run.read_map(), kOpenRule + kTitle +
                                "L-1\tmain ()\n"
                                "L-2\t|    worker ()\n"
                                "L-3\t|    |    main () ... [L-1]\n" +
                                index_of("\nF-1\tmain ()\tL-1\nF-2\tworker ()\tL-2") + "\n\n\n");
}

// Without a top-level function the default main is tried, and here it has no record either.
// Generation still succeeds: the section keeps its title, has no tree and no index, and closes
// according to gcb and NFI.
TEST(CallingSequences, NoTreeAtAllEndsTheSectionAfterTheWarning) {
  struct Case {
    bool functions;  // a, b calling each other, cdt main undefined; else none at all
    int gcb, nfi;
    std::string expected;
  } cases[] = {
      {false, 1, 0, kOpenRule + kTitle + " */\n\n\n\n"},
      {false, 1, 1, kOpenRule + kTitle + " */\n\n\n\n\f"},
      {true, 0, 1, std::string(80, '=') + "\n" + kTitle + "\n\n\n\f"},
  };
  for (const Case& c : cases) {
    MapProject run;
    ObjectContents contents;
    if (c.functions) {
      contents.functions = {make_function("a", 1, 2), make_function("b", 3, 2)};
      contents.calls = {{"a", {4}}, {"b", {2}}};
      contents.lines = 4;
    }
    run.add(contents);
    only_calling_sequences();
    // gcb at 1 frames the section in comment marks; at 0 the closing mark goes and the opening
    // rule is all '='. NFI at 1 adds a form feed after the last blank lines.
    settings.gcb = static_cast<std::int16_t>(c.gcb);
    settings.NFI = static_cast<std::int16_t>(c.nfi);
    settings.dis = 1;
    set_display_level(settings.dis);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(generate_map());
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Warning! No top level function. Tries to use default!: main ()"),
              std::string::npos);
    EXPECT_EQ(run.read_map(), c.expected) << c.functions << c.gcb << c.nfi;
  }
}

// The three switches act independently. cir decides whether the index is written, gcb whether
// comment marks frame the section, and NFI whether a form feed ends it. With gcb at 1 the closing
// mark comes last, after the index if there is one and straight after the tree if not.
TEST(CallingSequences, SectionEndsWithAndWithoutIndexAndCommentMarks) {
  ObjectContents contents;  // one top-level function without calls
  contents.functions = {make_function("main", 1, 2)};
  contents.lines = 2;
  struct Case {
    int cir, gcb, nfi;
    std::string expected;
  } cases[] = {
      {1, 1, 0, kOpenRule + kTitle + "L-1\tmain ()\n" + index_of("\nF-1\tmain ()\tL-1") + "\n\n\n"},
      {0, 1, 1, kOpenRule + kTitle + "L-1\tmain ()\n */\n\n\n\n\f"},
      {0, 0, 0, std::string(80, '=') + "\n" + kTitle + "L-1\tmain ()\n\n\n\n"},
      {1, 0, 1,
       std::string(80, '=') + "\n" + kTitle + "L-1\tmain ()\n\n\n\n" + kThin +
           "Index to list of calling sequences:\n\n\nF-1\tmain ()\tL-1\n\n\n\n\f"},
  };
  for (const Case& c : cases) {
    MapProject run;
    run.add(contents);
    // The helper calling_sequences_of is not needed here: the switches under test are set between
    // this call and the generation.
    only_calling_sequences();
    settings.cir = static_cast<std::int16_t>(c.cir);
    settings.gcb = static_cast<std::int16_t>(c.gcb);
    settings.NFI = static_cast<std::int16_t>(c.nfi);
    ASSERT_TRUE(generate_map());
    EXPECT_EQ(run.read_map(), c.expected) << c.cir << c.gcb << c.nfi;
  }
}

// main (1-3) calls sub on line 2, sub (5-7) calls leaf on line 6.
ObjectContents main_sub_leaf() {
  ObjectContents contents;
  // leaf has a single line, 9, and calls nothing. The chain is three levels deep so that the
  // flowcharts show an indent below the first level too.
  contents.functions = {make_function("leaf", 9, 1), make_function("main", 1, 3),
                        make_function("sub", 5, 3)};
  contents.calls = {{"leaf", {6}}, {"sub", {2}}};
  contents.lines = 9;
  return contents;
}

// cwi is the width of one level, csg selects the graphic characters, and csf picks boxes (2) or
// the plain list (1). The form changes neither the L numbers nor the index, so one index text
// serves all cases. A box is six columns wider than its text: "main ()" has 7 characters and its
// border 13.
TEST(CallingSequences, FlowchartForms) {
  const std::string index =
      index_of("\nF-1\tleaf ()\tL-3\nF-2\tmain ()\tL-1\nF-3\tsub ()\tL-2") + "\n\n\n";
  struct Case {
    int cwi, csg, csf;
    std::string trees;
  } cases[] = {
      {5, 0, 2,
       "L-1\t+-----------+\n"
       "\t|  main ()  |\n"
       "\t+-----------+\n"
       "\t|    \n"
       "L-2\t|    +----------+\n"
       "\t+----|  sub ()  |\n"
       "\t     +----------+\n"
       "\t|    |    \n"
       "L-3\t|    |    +-----------+\n"
       "\t|    +----|  leaf ()  |\n"
       "\t|         +-----------+\n"},
      {1, 0, 2,
       "L-1\t+-----------+\n"
       "\t|  main ()  |\n"
       "\t+-----------+\n"
       "\t|\n"
       "L-2\t|+----------+\n"
       "\t+-|  sub ()  |\n"
       "\t +----------+\n"
       "\t||\n"
       "L-3\t||+-----------+\n"
       "\t|+-|  leaf ()  |\n"
       "\t| +-----------+\n"},
      {2, 0, 2,
       "L-1\t+-----------+\n"
       "\t|  main ()  |\n"
       "\t+-----------+\n"
       "\t| \n"
       "L-2\t| +----------+\n"
       "\t+-|  sub ()  |\n"
       "\t  +----------+\n"
       "\t| | \n"
       "L-3\t| | +-----------+\n"
       "\t| +-|  leaf ()  |\n"
       "\t|   +-----------+\n"},
      {5, 1, 2,
       "L-1\t\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557\n"
       "\t\u2551  main ()  \u2551\n"
       "\t\u255A\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255D\n"
       "\t\u2502    \n"
       "L-2\t\u2502    \u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557\n"
       "\t\u2514\u2500\u2500\u2500>\u2562  sub ()  \u2551\n"
       "\t     \u255A\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255D\n"
       "\t\u2502    \u2502    \n"
       "L-3\t\u2502    \u2502    "
       "\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557\n"
       "\t\u2502    \u2514\u2500\u2500\u2500>\u2562  leaf ()  \u2551\n"
       "\t\u2502         "
       "\u255A\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255D\n"},
      {3, 1, 1,
       "L-1\tmain ()\n"
       "L-2\t\u2502  sub ()\n"
       "L-3\t\u2502  \u2502  leaf ()\n"},
  };
  for (const Case& c : cases) {
    MapProject run;
    // These are set before the map is made and survive the helper, which changes only the section
    // switches.
    settings.cwi = static_cast<std::int16_t>(c.cwi);
    settings.csg = static_cast<std::int16_t>(c.csg);
    settings.csf = static_cast<std::int16_t>(c.csf);
    EXPECT_EQ(calling_sequences_of(run, main_sub_leaf()), kOpenRule + kTitle + c.trees + index)
        << "cwi " << c.cwi << " csg " << c.csg << " csf " << c.csf;
  }
}

// The characters of a UTF-8 text.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted. U+2554 is E2 95 94 in
  // UTF-8 and so counts as one, which makes graphic and plain boxes comparable by width.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // After the last newline start equals the size; "a\nb\n" ends with start at 4. Text behind the
  // last newline would be missing from the result, so it is reported here.
  EXPECT_EQ(start, text.size()) << "every line ends";
  return lines;
}

// The part of a line after its tab.
std::string after_tab(const std::string& line) {
  // A line without a tab comes back whole, because npos + 1 wraps to 0.
  return line.substr(line.find('\t') + 1);
}

// Calls the line writer directly instead of making maps, so both character sets, widths 1 to 32
// and depths 0 to 3 can be checked against widths computed here. The same style object serves the
// list and the box; only its flowchart flag is switched.
TEST(CallingSequences, EveryIndentWidthLinesUpTheBoxes) {
  const std::string text = "name () External";
  for (bool graphic : {false, true}) {
    const ChartSet& chart = chart_set(graphic);
    for (int width = 1; width <= 32; ++width) {
      SequenceStyle style(false, width, chart);
      for (std::int64_t depth = 0; depth <= 3; ++depth) {
        // One level is the vertical character and blanks up to the width; at width 1 it is that
        // character alone.
        std::string level =
            std::string(chart[0]) + std::string(static_cast<std::size_t>(width - 1), ' ');
        std::string indent;
        for (std::int64_t k = 0; k < depth; ++k) indent += level;

        std::string list;
        style.flowchart = false;
        append_sequence_line(list, style, 12, depth, text);
        EXPECT_EQ(list, "L-12\t" + indent + text + "\n");

        std::string box;
        style.flowchart = true;
        append_sequence_line(box, style, 12, depth, text);
        std::vector<std::string> lines = lines_of(box);
        // A box has three lines, and below the first level a connecting line comes before them.
        // This is an ASSERT because the checks that follow index into lines.
        ASSERT_EQ(lines.size(), depth > 0 ? 4u : 3u);
        std::size_t top = depth > 0 ? 1 : 0;
        if (depth > 0) {
          EXPECT_EQ(lines[0], "\t" + indent);
        }
        // The L number stands on the top border, not on the connecting line above it; the other
        // lines start with a bare tab.
        EXPECT_EQ(lines[top].substr(0, 5), "L-12\t");
        for (std::size_t i = top + 1; i < lines.size(); ++i) EXPECT_EQ(lines[i][0], '\t');
        for (std::size_t i = top; i < lines.size(); ++i) {
          std::string body = after_tab(lines[i]);
          std::size_t left = static_cast<std::size_t>(depth * width);
          // At width 1 the branch and its dash need two columns where the indent offers one, so
          // the line with the text is pushed one column right. At depth 2 its left wall has 3
          // columns before it, while the borders have 2.
          if (width == 1 && depth > 0 && i == top + 1) left = static_cast<std::size_t>(depth) + 1;
          // The 6 are two walls and two blanks on each side of the text. At width 5 and depth 2 a
          // line of this 16-character text has 10 + 16 + 6 = 32 characters.
          EXPECT_EQ(characters(body), left + text.size() + 6)
              << "width " << width << " depth " << depth << " line " << i << ": " << body;
        }
        EXPECT_EQ(after_tab(lines[top]).substr(0, indent.size()), indent);
        // chart[4] marks a box that hangs from a caller, so a box at depth 0 must not contain it.
        // Where the set uses one character for chart[4] and chart[5], even that box does contain
        // it.
        EXPECT_EQ(box.find(chart[4]) != std::string::npos, depth > 0 || chart[4] == chart[5]);
      }
    }
  }
}

TEST(CallingSequences, FailuresToOpenFiles) {
  struct Case {
    int work;  // the work file made unreachable, or 5 for the map-data source
    int code;
    Module module;
  } cases[] = {
      {6, kErrOpenTemporary, Module::kDifid},
      {1, kErrOpenTemporary, Module::kDifid},
      {4, kErrOpenTemporary, Module::kFlow},
      {5, kErrOpenFile, Module::kFlow},
  };
  for (const Case& c : cases) {
    MapProject run;
    run.add(main_init_printf());
    only_calling_sequences();
    MapContext map;
    map.data_path = run.path("main.lxo");
    // The table is loaded while the data path is still good. The path is spoiled afterwards, so
    // the failure arises in write_calling_sequences and not here.
    ASSERT_TRUE(load_function_table(map));
    std::string missing = run.path("no-such-directory/file.tmp");
    if (c.work == 5) {
      map.data_path = missing;
    } else {
      // Work files are numbered from 1 and the array from 0. The directory does not exist, so
      // opening fails for reading and for writing alike.
      temp_names.tmp[static_cast<std::size_t>(c.work - 1)] = missing;
    }
    map.map = open_file(run.path("out.lx"), "wt");
    ASSERT_NE(map.map, nullptr);
    EXPECT_FALSE(write_calling_sequences(map)) << c.work;
    // The map was opened by the test and stays the test's to close, even after a failure. It is
    // closed before the count below, which then shows whether the failed call left files of its
    // own open.
    EXPECT_TRUE(close_file(map.map));
    EXPECT_EQ(error_record().code, c.code) << c.work;
    EXPECT_EQ(error_record().argument, missing);
    EXPECT_EQ(error_record().module, c.module);
    EXPECT_EQ(open_file_count(), 1) << "only the project file stays open";
  }
}

TEST(CallingSequences, DamagedCallSectionIsAReadErrorOfTheObjectFile) {
  MapProject run;
  ObjectContents contents = main_init_printf();
  contents.calls = {{std::string(79, 'n'), {3}}};  // a name longer than any the readers take
  run.add(contents);
  only_calling_sequences();
  // The bad name sits in the object file, so the error must name main.lxo and not a work file,
  // although the calls are what the section processes.
  EXPECT_FALSE(generate_map());
  EXPECT_EQ(error_record().code, kErrReadFile);
  EXPECT_EQ(error_record().argument, run.path("main.lxo"));
  EXPECT_EQ(error_record().os_error, 0) << "damage, no failed system call";
  EXPECT_FALSE(test::fs::exists(run.map_path())) << "a map that failed part-way is deleted";
}

TEST(CallingSequences, SequenceIndexFileIsLeftSorted) {
  MapProject run;
  calling_sequences_of(run, main_init_printf());
  std::string index = test::read_file(temp_names.work(1));
  // Two records for init and main; printf, being external, has none. The sizes are checked first
  // because the offsets below rely on them.
  ASSERT_EQ(index.size(), 2 * kSequenceRecordSize);
  EXPECT_EQ(index.substr(0, 5), std::string("init\0", 5));
  // The sequence line follows the 80-byte name field, lowest byte first: 2 for init. The second
  // record therefore starts at 84 and has its line at 164. The explicit lengths keep the zero
  // bytes in the expected strings.
  EXPECT_EQ(index.substr(80, 4), std::string("\2\0\0\0", 4));
  EXPECT_EQ(index.substr(84, 5), std::string("main\0", 5));
  EXPECT_EQ(index.substr(164, 4), std::string("\1\0\0\0", 4));
  // This work file holds the top-level names, each padded with zeros to 79 bytes: 4 + 75 for main.
  // init is called by main and so does not appear.
  EXPECT_EQ(test::read_file(temp_names.work(6)), std::string("main") + std::string(75, '\0'));
}

// The index made from entries in memory has the order of the index made
// from the sequence index file, whose records sort by their bytes: a name
// before the longer ones it begins, across the first 8 bytes too; upper case
// before lower and bytes above 127 last; one name's lines by the bytes of
// their records, the lowest byte first (256 before 1).
TEST(CallingSequences, IndexInMemorySortsAsItsRecords) {
  MapProject run;
  const std::vector<SequenceIndexEntry> given = {
      {"dup", 2},      {"z", 9},     {"abcdefghij", 5}, {"\xE9t\xE9", 4}, {"dup", 256},
      {"abcdefgh", 1}, {"A", 70000}, {"dup", 1},        {"a", 1},         {"abcdefghi", 3}};
  const std::string expected = index_of(
      "\nF-1\tA ()\tL-70000\nF-2\ta ()\tL-1\nF-3\tabcdefgh ()\tL-1\nF-4\tabcdefghi ()\tL-3"
      "\nF-5\tabcdefghij ()\tL-5\nF-6\tdup ()\tL-256\nF-7\tdup ()\tL-1\nF-8\tdup ()\tL-2"
      "\nF-9\tz ()\tL-9\nF-10\t\xE9t\xE9 ()\tL-4");
  {
    ScopedFile index(run.path("index"), "wb");
    for (const SequenceIndexEntry& entry : given) {
      unsigned char record[kSequenceRecordSize];
      encode_sequence_record(record, entry.name, entry.line);
      ASSERT_TRUE(write_bytes(
          index.get(), std::string_view(reinterpret_cast<char*>(record), kSequenceRecordSize)));
    }
    // Closed explicitly before the next call opens the same path, so that buffered records have
    // reached the file and a failed write is noticed.
    ASSERT_TRUE(index.close());
    ScopedFile map(run.path("from_file"), "wb");
    ASSERT_TRUE(write_calling_sequence_index(map.get(), run.path("index")));
    ASSERT_TRUE(map.close());
  }
  // A copy, because the overload for entries in memory sorts the vector it is given.
  std::vector<SequenceIndexEntry> entries = given;
  {
    ScopedFile map(run.path("from_memory"), "wb");
    ASSERT_TRUE(write_calling_sequence_index(map.get(), entries));
    ASSERT_TRUE(map.close());
  }
  EXPECT_EQ(test::read_file(run.path("from_file")), expected);
  EXPECT_EQ(test::read_file(run.path("from_memory")), expected);
  EXPECT_EQ(entries[5].line, 256);  // left sorted
}

}  // namespace
}  // namespace lx
