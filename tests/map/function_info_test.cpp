// The information block of a function, written straight from a hand-made
// map-data source. "<>" stands for the blank annotation, so that each
// line shows where it is written.
#include "map/function_info.h"

#include <gtest/gtest.h>

#include "map/function_table.h"
#include "object_fixture.h"
#include "options/settings.h"
#include "platform/files.h"

namespace lx {
namespace {

using test::make_function;

// Holds what FunctionInfo reads: the function table, the trailer and one open handle on a freshly
// written object file. A test sets its options after constructing this, and the destructor puts
// all settings back to their defaults for the next test.
struct InfoRun {
  test::TempDir dir;
  FunctionTable table;
  Trailer trailer;
  File* data = nullptr;

  InfoRun(const std::vector<FunctionRecord>& functions, const test::Entries& calls) {
    test::ObjectContents contents;
    contents.functions = functions;
    contents.calls = calls;
    contents.lines = 40;
    trailer = test::write_object(dir.file("data.lxo"), contents);
    // Opened after write_object has made the file, and kept open so that successive blocks read
    // through one handle.
    data = open_file(dir.file("data.lxo"), "r+b");
    table.assign(functions);
  }
  ~InfoRun() {
    // The destructor's body runs before dir is destroyed, so the file is closed while its
    // directory still exists.
    close_file(data);
    settings = Settings{};
  }

  // The block of the function named `name`, with reference letter `letter`.
  std::string block_of(const std::string& name, char letter = 'L') {
    // A new FunctionInfo is built for each block, and block.lx is opened for writing anew, so the
    // text returned holds this block alone.
    FunctionInfo info(table, letter, "<>");
    File* map = open_file(dir.file("block.lx"), "wt");
    EXPECT_TRUE(info.write(map, data, trailer, table.at(table.index_of_name(name))));
    EXPECT_TRUE(close_file(map));
    return test::read_file(dir.file("block.lx"));
  }
};

// Switches the five counts together. The list of callers has its own switch, LLC, and is not
// touched.
void counts_on(int on) {
  settings.LLF = settings.LEF = settings.LCF = settings.LCO = settings.LCC =
      static_cast<std::int16_t>(on);
}

TEST(FunctionInfo, CountsAndCallersOfParse) {
  InfoRun run({make_function("main", 10, 4), make_function("parse", 15, 14)}, {{"parse", {11}}});
  settings.LLF = 1;
  EXPECT_EQ(run.block_of("parse"),
            "/*\n"
            "<>General info about 'parse ()':\n\n"
            "<>Total number of lines: 14\n"
            "\n"
            "<>List of callers of 'parse ()':\n\n"
            "<>main ()\tL-10\n"
            "*/\n");
}

TEST(FunctionInfo, EveryCountWithoutCallers) {
  // 65535 is the largest value of 16 unsigned bits; it must print in full and not as a negative
  // number.
  FunctionRecord f = make_function("f", 1, 65535);
  f.emptyLines = 2;
  f.commentLines = 3;
  f.codeLines = 9;
  f.commentBlocks = 1;
  InfoRun run({f}, {});
  counts_on(1);
  settings.LLC = 0;
  // With gcb at 0 the lines of the two comment marks stay but are empty, so the block begins and
  // ends with a blank line.
  settings.gcb = 0;
  EXPECT_EQ(run.block_of("f"),
            "\n"
            "<>General info about 'f ()':\n\n"
            "<>Total number of lines: 65535\n"
            "<>Empty lines: 2\n"
            "<>Commentlines: 3\n"
            "<>Lines with code: 9\n"
            "<>Blocks of comment: 1\n"
            "\n");
}

// f does have a caller, itself, so the empty result comes from the switches. Not even the comment
// marks may remain.
TEST(FunctionInfo, NothingAtAllWhenEveryPartIsOff) {
  InfoRun run({make_function("f", 1, 3)}, {{"f", {2}}});
  counts_on(0);
  settings.LLC = 0;
  EXPECT_EQ(run.block_of("f"), "");
}

TEST(FunctionInfo, CallersInCallOrderEachOnceOrNone) {
  // parse is called twice from main, once from itself, once from init and
  // once from line 30, which no function holds.
  InfoRun run(
      {make_function("init", 20, 3), make_function("main", 10, 4), make_function("parse", 15, 3)},
      {{"parse", {11, 12, 16, 21, 30}}});
  EXPECT_EQ(run.block_of("parse"),
            "/*\n"
            "<>List of callers of 'parse ()':\n\n"
            "<>main ()\tL-10\n"
            "<>parse ()\tL-15\n"
            "<>init ()\tL-20\n"
            "*/\n");
  EXPECT_EQ(run.block_of("main"),
            "/*\n"
            "<>List of callers of 'main ()':\n\n"
            "<>No caller\n"
            "*/\n");
  EXPECT_EQ(run.block_of("init", 'G'),
            "/*\n"
            "<>List of callers of 'init ()':\n\n"
            "<>No caller\n"
            "*/\n");
}

TEST(FunctionInfo, RecordsOfOneNameAreOneCaller) {
  // Two static functions named helper, one after the other, both call put.
  InfoRun run(
      {make_function("helper", 1, 2), make_function("helper", 3, 2), make_function("put", 6, 2)},
      {{"put", {2, 4}}});
  EXPECT_EQ(run.block_of("put"), "/*\n<>List of callers of 'put ()':\n\n<>helper ()\tL-1\n*/\n");
}

TEST(FunctionInfo, SeveralSourcesShowGlobalHeaderLines) {
  InfoRun run({make_function("main", 104, 4), make_function("parse", 15, 3)}, {{"parse", {105}}});
  settings.gcb = 0;
  EXPECT_EQ(run.block_of("parse", 'G'),
            "\n<>List of callers of 'parse ()':\n\n<>main ()\tG-104\n\n");
}

TEST(FunctionInfo, NamesOfSeventySevenCharactersAreReadWhole) {
  std::string longest(77, 'n');
  InfoRun run(
      {make_function("main", 10, 4), make_function(longest, 15, 3), make_function("zeta", 20, 2)},
      {{longest, {11}}, {"zeta", {12, 16}}});
  EXPECT_EQ(run.block_of(longest),
            "/*\n<>List of callers of '" + longest + " ()':\n\n<>main ()\tL-10\n*/\n");
  EXPECT_EQ(run.block_of("zeta"), "/*\n<>List of callers of 'zeta ()':\n\n<>main ()\tL-10\n<>" +
                                      longest + " ()\tL-15\n*/\n");
}

TEST(FunctionInfo, ReadingTheCallsLeavesTheMapDataWhereItStood) {
  InfoRun run({make_function("main", 10, 4), make_function("parse", 15, 3)}, {{"parse", {11}}});
  // The block is written from the same handle a caller may be reading lines with, so its position
  // must be restored. It is checked after a function with a caller and after one without.
  ASSERT_TRUE(seek_file(run.data, run.trailer.lines() + 8, 0));
  run.block_of("parse");
  EXPECT_EQ(tell_file(run.data), run.trailer.lines() + 8);
  run.block_of("main");
  EXPECT_EQ(tell_file(run.data), run.trailer.lines() + 8);
}

}  // namespace
}  // namespace lx
