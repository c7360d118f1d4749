/*
 * Runs map generation on small projects built by MapProject and compares the map file, its name
 * and the error record with worked-out results. Other tests take the parts beneath it one by one:
 * load_function_table fills a FunctionTable from a data file, the table answers lookups by line,
 * name and index, Selection filters names, and the layout functions write rules and references.
 * The settings, the error record and the memory budget are global, so a test that changes them
 * puts them back or sets them up again before the next check. Line and name lookups are held
 * against plain scans of the same records, which makes table order the rule wherever several
 * records match.
 */
#include "map/map_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>

#include "base/errors.h"
#include "base/memory.h"
#include "map/map_layout.h"
#include "object_fixture.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "project/project_file.h"

namespace lx {
namespace {

using test::make_function;
using test::MapProject;
using test::ObjectContents;

// Clears the six section switches in the global settings, so a map generated afterwards has
// nothing to write.
void all_sections_off() {
  settings.iti = settings.ifr = settings.ilf = settings.iil = settings.csi = settings.ili = 0;
}

// The source's directory is dropped and only its last extension is replaced: lib.v2.c gives
// lib.v2.lx, while README, having none, gets .lx appended. A slash is added after pmf only where
// it doesn't already end in one, and an empty pmf adds no directory at all.
TEST(MapFileName, DirectoryOfPmfAndNameOfFirstSource) {
  struct Case {
    const char* pmf;
    const char* source;
    const char* expected;
  } cases[] = {
      {"", "SRC/MAIN.C", "MAIN.lx"},           {"maps", "SRC/MAIN.C", "maps/MAIN.lx"},
      {"maps/", "SRC/MAIN.C", "maps/MAIN.lx"}, {"./", "main.c", "./main.lx"},
      {"out", "lib.v2.c", "out/lib.v2.lx"},    {"", "README", "README.lx"},
  };
  for (const Case& c : cases) {
    settings.pmf = c.pmf;
    EXPECT_EQ(make_map_file_name(c.source), c.expected) << c.pmf << " " << c.source;
  }
  // This test builds no project, so it puts the global settings back itself; otherwise the last
  // pmf would carry over into later tests.
  settings = Settings{};
}

// An empty map is still a map: the file must exist with no text in it, and no error may be
// recorded. The open file count shows that each file opened on the way was closed again.
TEST(MapFrame, EveryOptionOffGivesAnEmptyMapAndSuccess) {
  // One source and two are both run, since a MapContext keeps the two cases apart by its several
  // flag.
  for (int sources : {1, 2}) {
    MapProject run;
    ObjectContents a;
    a.functions = {make_function("main", 1, 3)};
    a.lines = 3;
    run.add(a);
    if (sources == 2) {
      ObjectContents b;
      b.source = "b.c";
      b.lines = 2;
      run.add(b);
    }
    all_sections_off();
    ASSERT_TRUE(generate_map()) << sources;
    EXPECT_TRUE(test::fs::exists(run.map_path()));
    EXPECT_EQ(run.read_map(), "");
    EXPECT_EQ(error_record().code, 0);
    EXPECT_EQ(open_file_count(), 1) << "only the project file stays open";
  }
}

// The error must name the whole map file, main.lx included, and not just the directory that is
// missing.
TEST(MapFrame, MapFileThatCannotBeCreatedIsError22) {
  MapProject run;
  run.add(ObjectContents{});
  settings.pmf = run.path("missing-directory");
  ASSERT_FALSE(generate_map());
  EXPECT_EQ(error_record().code, kErrCreateMap);
  EXPECT_EQ(error_record().argument, run.path("missing-directory") + "/main.lx");
  EXPECT_EQ(error_record().module, Module::kConv);
}

// The map begun is deleted; the map of a run before stays as it was.
TEST(MapFrame, MissingObjectFileKeepsTheMapBeforeAndIsError16) {
  MapProject run;
  run.add(ObjectContents{});
  // The object file is deleted only after run.add, so the project still lists it and the failure
  // comes when it is opened.
  ASSERT_TRUE(delete_file(run.path("main.lxo")));
  test::write_file(run.map_path(), "the map before\n");
  ASSERT_FALSE(generate_map());
  EXPECT_EQ(error_record().code, kErrOpenFile);
  EXPECT_EQ(error_record().argument, run.path("main.lxo"));
  EXPECT_EQ(error_record().module, Module::kFuncr);
  EXPECT_EQ(run.read_map(), "the map before\n");
  // Leftovers are looked for in the map's own directory: keeping the old map is not enough if a
  // half-written one stays beside it.
  EXPECT_TRUE(test::temp_files_in(test::fs::path(run.map_path()).parent_path()).empty());
}

// With several set, a data file that can't be opened is reported as a temporary file
// (kErrOpenTemporary); a missing object file of a single source gives kErrOpenFile instead. The
// path is never created here, so the open must fail.
TEST(FunctionTableLoad, MissingMapDataFileOfSeveralSourcesIsError11) {
  MapProject run;
  MapContext map;
  map.several = true;
  map.data_path = run.path("tmp5.tmp");
  ASSERT_FALSE(load_function_table(map));
  EXPECT_EQ(error_record().code, kErrOpenTemporary);
  EXPECT_EQ(error_record().argument, map.data_path);
  EXPECT_EQ(error_record().module, Module::kFuncr);
}

TEST(FunctionTableLoad, ReadsRecordsInFileOrderAndTheTrailer) {
  MapProject run;
  ObjectContents contents;
  contents.functions = {make_function("b", 9, 2), make_function("a", 1, 5)};  // as stored
  contents.lines = 12;
  run.add(contents);
  MapContext map;
  map.data_path = run.path("main.lxo");
  ASSERT_TRUE(load_function_table(map));
  ASSERT_EQ(map.functions.function_count(), 2);
  EXPECT_EQ(map.functions.at(0).name_view(), "b");
  EXPECT_EQ(map.functions.at(1), contents.functions[1]);
  ProjectRecord record;
  ASSERT_TRUE(read_record(1, record));
  EXPECT_EQ(map.trailer, record.trailer);
}

// Each damaged file is derived from one valid object file or is far too short to be one. All must
// end in the same read error, naming the file that was loaded.
TEST(FunctionTableLoad, DamagedFilesAreReadErrorsOfTheFile) {
  MapProject run;
  ObjectContents contents;
  contents.functions = {make_function("a", 1, 5), make_function("b", 9, 2)};
  run.add(contents);
  std::string object = test::read_file(run.path("main.lxo"));
  MapContext map;
  map.data_path = run.path("damaged.lxo");
  std::string past_end = object;  // a trailer whose T1 points past the end of the file
  past_end[past_end.size() - 13] = '\x7f';
  std::string too_many = object;     // totals that promise more records than the file holds
  too_many[40 + 7 + 12 + 20] = 100;  // functions counter of the totals after "main.c\0" and
                                     // the source record
  for (const std::string& bad : {std::string("Loxter"), past_end, too_many}) {
    // The error record is global, so it is cleared for each file; otherwise the error of the one
    // before could pass for this one's.
    reset_errors();
    last_os_error = ENOENT;  // a failure handled before must not show
    test::write_file(map.data_path, bad);
    EXPECT_FALSE(load_function_table(map));
    EXPECT_EQ(error_record().code, kErrReadFile);
    EXPECT_EQ(error_record().argument, map.data_path);
    EXPECT_EQ(error_record().module, Module::kFuncr);
    EXPECT_EQ(error_record().os_error, 0) << "damage, no failed system call";
  }
  // The same map served all three failed loads, so a count of 0 shows that none of them left
  // records behind, not even those read before the damage was met.
  EXPECT_EQ(map.functions.function_count(), 0);
}

// The project is built before the limit is set, so only the load runs under the small budget.
TEST(FunctionTableLoad, TableBeyondTheMemoryBudgetIsError14) {
  MapProject run;
  ObjectContents contents;
  for (int i = 0; i < 20; ++i)
    contents.functions.push_back(make_function("f" + std::to_string(i), i + 1, 1));
  run.add(contents);
  setenv("LX_MEMORY", "1000", 1);
  // The budget is reset after LX_MEMORY changes, both here and after unsetenv, so that the new
  // value takes effect and later tests are back on the normal one.
  reset_memory_budget();
  MapContext map;
  map.data_path = run.path("main.lxo");
  // EXPECT and not ASSERT: a failed ASSERT would leave the test here and skip the two lines that
  // lift the limit.
  EXPECT_FALSE(load_function_table(map));
  unsetenv("LX_MEMORY");
  reset_memory_budget();
  EXPECT_EQ(error_record().code, kErrOutOfMemory);
  EXPECT_EQ(error_record().module, Module::kFuncr);
}

// The lookups must answer exactly as a scan of the table from its start.
std::int32_t scan_for_line(const std::vector<FunctionRecord>& records, std::int64_t line) {
  // A record covers headerLine up to headerLine + lineCount - 1, both included: header 5 with 2
  // lines covers 5 and 6. With 0 lines the end lies before the start, so the record matches
  // nothing. The first match is returned, which settles overlaps by table order.
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::int64_t first = records[i].headerLine;
    if (first <= line && line <= first + records[i].lineCount - 1)
      return static_cast<std::int32_t>(i);
  }
  return -1;
}

TEST(FunctionTable, LineLookupsMatchALinearScan) {
  // Few records on a few lines, many records in a long file, and records
  // far apart (the line buckets then widen).
  struct Shape {
    int records;
    std::int64_t lines;
    std::uint16_t length;
  };
  const Shape shapes[] = {{12, 40, 9}, {400, 6000, 60}, {30, 2000000000, 5000}};
  // A fixed seed gives the same sequence of draws on each run, so a failing shape and round can be
  // met again.
  std::mt19937 random(7);
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 200; ++round) {
      std::vector<FunctionRecord> records;
      // The count runs from 0 to one less than shape.records, so empty tables are tried too.
      int count = static_cast<int>(random() % static_cast<unsigned>(shape.records));
      for (int i = 0; i < count; ++i) {
        // The draw is cast to a signed type before 2 is taken off, so a draw of 0 gives line -2
        // and doesn't wrap round to a huge value. Lengths may be 0, and ranges may overlap freely
        // in these rounds.
        records.push_back(make_function(
            "f" + std::to_string(i),
            static_cast<std::int32_t>(static_cast<std::int64_t>(random() % shape.lines) - 2),
            static_cast<std::uint16_t>(random() % shape.length)));
      }
      // Every other round the functions of a real program: one after
      // another, some on the line after the one before, in table order
      // unlike line order; now and then an empty record among them.
      if (round % 2 == 1) {
        std::int64_t line = static_cast<std::int64_t>(random() % 4) - 2;
        for (FunctionRecord& record : records) {
          auto length = static_cast<std::uint16_t>(random() % 7 == 0 ? 0 : 1 + random() % 12);
          record = make_function(std::string(record.name_view()), static_cast<std::int32_t>(line),
                                 length);
          line += length + static_cast<std::int64_t>(random() % 3);
        }
        std::shuffle(records.begin(), records.end(), random);
      }
      FunctionTable table;
      table.assign(records);
      // Ascending, as the sections mostly ask, then descending and at
      // random: the answer never depends on the lookup before. Each record's
      // first and last line and those around them are asked for as well.
      std::vector<std::int64_t> lines;
      for (std::int64_t line = -5; line < 60; ++line) lines.push_back(line);
      for (std::int64_t line = 60; line >= -5; --line) lines.push_back(line);
      for (int k = 0; k < 60; ++k) {
        // Reaches from line -6 to 23 lines past the shape's length, so lines outside the records
        // are asked for as well.
        lines.push_back(static_cast<std::int64_t>(random() % (shape.lines + 30)) - 6);
      }
      for (const FunctionRecord& record : records) {
        // For an empty record the second edge is the line before its header, which is still worth
        // asking for.
        for (std::int64_t edge : {std::int64_t{record.headerLine},
                                  std::int64_t{record.headerLine} + record.lineCount - 1}) {
          for (std::int64_t near = -1; near <= 1; ++near) lines.push_back(edge + near);
        }
      }
      for (std::int64_t line : lines) {
        ASSERT_EQ(table.index_containing_line(line), scan_for_line(records, line))
            << "records " << shape.records << " round " << round << " line " << line;
      }
    }
  }
}

TEST(FunctionTable, LineLookupAfterANewLoadForgetsTheOldTable) {
  FunctionTable table;
  table.assign({make_function("a", 1, 5), make_function("b", 10, 5), make_function("c", 20, 5)});
  EXPECT_EQ(table.index_containing_line(22), 2);
  table.assign({make_function("z", 1, 3)});
  EXPECT_EQ(table.index_containing_line(22), -1);
  EXPECT_EQ(table.index_containing_line(2), 0);
  table.clear();
  EXPECT_EQ(table.index_containing_line(2), -1);
}

// 3000 records share at most 1000 names, so most lookups must choose the lowest index among
// duplicates.
TEST(FunctionTable, NameLookupsFindTheFirstRecordOfEachName) {
  // Names of every length, each on several records, in no order.
  std::mt19937 random(11);
  std::vector<FunctionRecord> records;
  for (int i = 0; i < 3000; ++i) {
    int k = static_cast<int>(random() % 1000);
    // k % 70 + 1 letters followed by k itself: 71 gives aa71. The number at the end keeps names of
    // different k apart.
    records.push_back(make_function(
        std::string(static_cast<std::size_t>(k % 70) + 1, 'a') + std::to_string(k), i + 1, 1));
  }
  FunctionTable table;
  table.assign(records);
  // Values from 1000 to 1099 were never drawn above, so these names must give -1.
  for (int k = 0; k < 1100; ++k) {
    std::string name = std::string(static_cast<std::size_t>(k % 70) + 1, 'a') + std::to_string(k);
    std::int32_t first = -1;
    for (std::size_t i = 0; i < records.size() && first < 0; ++i) {
      if (records[i].name_view() == name) first = static_cast<std::int32_t>(i);
    }
    ASSERT_EQ(table.index_of_name(name), first) << name;
  }
  for (std::int32_t i = 0; i < table.function_count(); ++i) {
    ASSERT_EQ(table.name(i), records[static_cast<std::size_t>(i)].name_view());
  }
}

TEST(FunctionTable, Lookups) {
  FunctionTable table;
  table.assign({make_function("Main", 20, 3), make_function("a", 1, 10), make_function("b", 5, 2),
                make_function("empty", 30, 0)});
  FunctionRecord out = make_function("untouched", 0, 0);
  // Overlapping ranges: the record first in table order wins.
  ASSERT_TRUE(table.function_containing_line(5, out));
  EXPECT_EQ(out.name_view(), "a");
  // The line right after a closing brace belongs to no function.
  EXPECT_TRUE(table.function_containing_line(10, out));
  EXPECT_FALSE(table.function_containing_line(11, out));
  EXPECT_EQ(out.name_view(), "a") << "left unchanged";
  EXPECT_TRUE(table.function_containing_line(22, out));
  EXPECT_EQ(out.name_view(), "Main");
  EXPECT_FALSE(table.function_containing_line(30, out)) << "a record of no lines holds none";

  EXPECT_TRUE(table.function_at(3, out));
  EXPECT_EQ(out.name_view(), "empty");
  EXPECT_FALSE(table.function_at(4, out));
  EXPECT_FALSE(table.function_at(-1, out));

  EXPECT_TRUE(table.is_defined_function("Main"));
  // Names are compared by case and in full: neither another case nor a mere beginning of a name
  // counts as defined.
  EXPECT_FALSE(table.is_defined_function("main"));
  EXPECT_FALSE(table.is_defined_function("ma"));
  EXPECT_EQ(table.index_of_name("b"), 2);
  table.clear();
  EXPECT_TRUE(table.functions_opening_on(1).empty());
  // Information blocks: by body line, then header line, then table order.
  table.assign({make_function("a", 7, 2, 8), make_function("b", 8, 1), make_function("c", 6, 3, 8),
                make_function("d", 7, 2, 8), make_function("e", 9, 1)});
  auto opening = table.functions_opening_on(8);
  EXPECT_EQ(std::vector<std::int32_t>(opening.begin(), opening.end()),
            (std::vector<std::int32_t>{2, 0, 3, 1}));
  EXPECT_TRUE(table.functions_opening_on(7).empty());
  EXPECT_EQ(table.functions_opening_on(9).size(), 1u);
  table.clear();
  EXPECT_EQ(table.function_count(), 0);
  EXPECT_FALSE(table.function_containing_line(5, out));
  EXPECT_FALSE(table.is_defined_function("a"));
}

// Parentheses, commas, blanks, tabs and newlines separate the fields, so "main()" in the list
// selects main but not a name spelled main(). Where no list is given every name is selected; a
// given list of delimiters alone selects none, not even the empty name. A field is cut to 77
// characters, so 80 x's select the name of 77 and not the one of 80.
TEST(Selection, FieldsBetweenDelimiters) {
  std::string long_name(80, 'x');
  struct Case {
    std::string list;
    bool given;
    std::string name;
    bool selected;
  } cases[] = {
      {"", false, "anything", true},
      {"main(), init, report", true, "main", true},
      {"main(), init, report", true, "init", true},
      {"main(), init, report", true, "report", true},
      {"main(), init, report", true, "mai", false},
      {"main(), init, report", true, "main()", false},
      {"Printf", true, "printf", false},
      {"(), \t\n", true, "", false},
      {"(), \t\n", true, "main", false},
      {"a\tb\nc", true, "c", true},
      {long_name, true, std::string(77, 'x'), true},
      {long_name, true, long_name, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_selected(c.name, c.list, c.given), c.selected) << c.list << " / " << c.name;
    // The free function and a Selection built once from the list must agree on each case.
    EXPECT_EQ(Selection(c.list, c.given).is_selected(c.name), c.selected);
  }
}

// With gcb on, the opening and closing rules carry the comment marks and give up three of their 80
// characters for them, so all rules stay equally wide. The thin rule has no marks of its own, as
// it stands inside the comment already opened.
TEST(MapLayout, RulesAndReferences) {
  test::TempDir dir;
  for (int gcb : {1, 0}) {
    settings.gcb = static_cast<std::int16_t>(gcb);
    std::string path = dir.file("rules" + std::to_string(gcb));
    File* map = open_file(path, "wt");
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(write_open_rule(map));
    EXPECT_TRUE(write_thin_rule(map));
    EXPECT_TRUE(write_close_rule(map));
    EXPECT_TRUE(write_line_reference(map, kGlobalLetter, 2147483647));
    EXPECT_TRUE(write_close_mark_if_on(map));
    EXPECT_TRUE(write_section_end(map));
    // The file is closed before it is read back, so that no text is still waiting in a buffer.
    ASSERT_TRUE(close_file(map));
    std::string thin = std::string(80, '-') + "\n";
    std::string expected = gcb ? "/* " + std::string(77, '=') + "\n" + thin + std::string(77, '=') +
                                     " */\n" + "G-2147483647 */\n\n\n"
                               : std::string(80, '=') + "\n" + thin + std::string(80, '=') + "\n" +
                                     "G-2147483647\n\n\n";
    EXPECT_EQ(test::read_file(path), expected);
  }
  settings = Settings{};
  EXPECT_EQ(line_reference(kOrdinalLetter, 3), "F-3");
  // The number is written as it is, sign included, after the dash.
  EXPECT_EQ(line_reference(kLocalLetter, -1), "L--1");
}

}  // namespace
}  // namespace lx

namespace lx {
namespace {

TEST(MapFrame, SectionsComeInTheirFixedOrder) {
  MapProject run;
  ObjectContents contents;
  contents.lines = 9;
  contents.totals.codeLines = 6;
  contents.functions = {make_function("main", 2, 6)};
  contents.calls = {{"puts", {3}}};
  contents.identifiers = {{"x", {1, 4}}};
  run.add(contents);
  // Only these two sections are switched on here; the source totals and the index of functions in
  // the expected text come from settings the test leaves alone.
  settings.ilf = settings.iil = 1;
  settings.csi = settings.ili = 0;  // the later sections have tests of their own
  settings.gcb = 0;
  ASSERT_TRUE(generate_map());
  std::string rule = std::string(80, '=') + "\n";
  std::string thin = std::string(80, '-') + "\n";
  EXPECT_EQ(run.read_map(), rule +
                                "Sourcefile...........: main.c\n"
                                "Total number of lines: 9\n"
                                "Empty lines..........: 0     (0%)\n"
                                "Commentlines.........: 0     (0%)\n"
                                "Lines with code......: 6     (66%)\n"
                                "Functions............: 1\n"
                                "Blocks of comment....: 0\n\n\n" +
                                rule + "Index of functions:\n\nF-1\tmain ()\tL-2\n\n\n\n" + rule +
                                "List of function calls:\n\nputs ():\n\tmain ()\tL-2\n\n" + thin +
                                "Total number of blocks with function calls in the list: 1\n" +
                                rule + "\n\n\n" + rule +
                                "List of identifiers:\n\nx:\n\tL-1\n\tmain ()\tL-2\n\n" + thin +
                                "Total number of identifiers in the list: 1\n" + rule + "\n\n\n");
}

TEST(MapFrame, EndToEndLinkRunWithEverySectionOff) {
  test::TempDir dir;
  // The object file as the scanner writes it for this source: three lines
  // of code, the second inside the body, which counts for main.
  ObjectContents contents;
  contents.lines = 3;
  contents.functions = {make_function("main", 1, 3, 2)};
  contents.functions[0].codeLines = 1;
  contents.totals.codeLines = 3;
  LineRecord code;
  code.hasCode = true;
  LineRecord inside = code;
  inside.blockDepth = 1;
  contents.line_records = {code, inside, code};
  test::write_file(dir.path() / "main.c", "int main(void)\n{\n}\n");
  test::write_object(dir.file("main.lxo"), contents);
  // The program is run in the temporary directory on an object file written by hand, so the fields
  // above have to agree with main.c and with each other.
  test::RunResult result = test::run_lx(
      dir.path(), {"met[1]", "iti[-]", "ifr[-]", "csi[-]", "ili[-]", "dis[0]", "main.c"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(test::fs::exists(dir.path() / "main.lx"));
  EXPECT_EQ(test::read_file(dir.path() / "main.lx"), "");
}

}  // namespace
}  // namespace lx
