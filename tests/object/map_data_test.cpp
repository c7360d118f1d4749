/*
 * Describes small sources in memory, merges their object files into the project's map data in tmp5
 * and compares the result with bytes worked out by hand or with another run's. MapProject takes
 * the ObjectContents one by one, the test then sets its options or damages a file, and
 * build_project_map_data does the merge. Sections are found again through the offsets in the
 * trailer at the end of tmp5. Settings, work file names, the error record, the memory budget and
 * the LX_ environment variables are global, so a test sets them before the build, and the
 * variables are removed after it.
 */
#include "object/map_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/errors.h"
#include "base/memory.h"
#include "format/coding.h"
#include "map/map_frame.h"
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

// The length is passed to the string constructor because most values hold zero bytes, at which a
// plain C string would end: 7 gives 07 00 00 00.
std::string le32(std::int32_t value) {
  unsigned char bytes[4];
  encode_i32(bytes, value);
  return std::string(reinterpret_cast<char*>(bytes), 4);
}

std::string le16(std::uint16_t value) {
  unsigned char bytes[2];
  encode_u16(bytes, value);
  return std::string(reinterpret_cast<char*>(bytes), 2);
}

// A function record as its 104 bytes, with callCount 0 and counts 0 after lineCount.
std::string function_bytes(const std::string& name, std::int32_t header, std::int32_t body,
                           std::uint16_t count) {
  // The sizes add up to the record: 79 for the zero-padded name, 1, three values of 4, a count of
  // 2 and 10 zeros make 104. The name must not exceed 79 bytes, or the unsigned subtraction wraps
  // round.
  return name + std::string(79 - name.size(), '\0') + "\x01" + le32(header) + le32(body) + le32(0) +
         le16(count) + std::string(10, '\0');
}

std::string tmp5() {
  return test::read_file(temp_names.work(5));
}

// The trailer is the last thing in the file, so it is located from the end. The string must hold
// at least kTrailerSize bytes, or the pointer would fall before its start.
Trailer trailer_of(const std::string& file) {
  return Trailer::decode(
      reinterpret_cast<const unsigned char*>(file.data() + file.size() - kTrailerSize));
}

// Overwrites a 32-bit value of source i's object file and of its record, as
// a refresh of a damaged object file would leave them.
void damage(std::int32_t i, std::int64_t offset, std::int32_t value) {
  // The record counts from 1: record 1 is the source added first. A failed ASSERT here leaves only
  // this helper, and the calling test goes on.
  ProjectRecord record;
  ASSERT_TRUE(read_record(i, record));
  std::string bytes = test::read_file(std::string(record.object_path()));
  // Four bytes replace four, so the file keeps its size and the offsets of what follows stay true.
  bytes.replace(static_cast<std::size_t>(offset), 4, le32(value));
  test::write_file(std::string(record.object_path()), bytes);
  unsigned char totals[kTotalsRecordSize];
  // The totals are found through the trailer the record held before the damage; only afterwards is
  // that trailer replaced by the one now in the file.
  std::memcpy(totals, bytes.data() + record.trailer.totals(), sizeof totals);
  record.totals = TotalsRecord::decode(totals);
  record.trailer =
      Trailer::decode(reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - 20));
  ASSERT_TRUE(write_record(i, record));
}

// Line numbers here are local to a.c. As the first source it keeps them in the merged data, while
// its 100 lines are what shifts the numbers of the source after it.
ObjectContents first_source() {
  ObjectContents a;
  a.source = "a.c";
  // The first and sixth counters are left 0, yet the merged totals expect 150 and 2 there: the
  // lines and the functions are counted from the contents below.
  a.totals = {0, 10, 5, 80, 3, 0, 2, 2, 3};
  a.lines = 100;
  // Just the first line gets a record with a flag; the golden bytes show the other 99 as zeros.
  a.line_records.resize(1);
  a.line_records[0].isEmpty = true;
  a.functions = {make_function("f", 7, 4, 8)};
  a.calls = {{"f", {7}}, {"printf", {8}}};
  a.identifiers = {{"x", {3, 3, 9}}};
  return a;
}

// Shares f and x with the first source and adds names of its own, so that a merge meets names
// found in both sources, in the first only and in the second only.
ObjectContents second_source() {
  ObjectContents b;
  b.source = "b.c";
  b.totals = {0, 4, 6, 30, 1, 0, 0, 2, 2};
  b.lines = 50;
  b.line_records.resize(1);
  b.line_records[0].isPreprocessor = true;
  b.functions = {make_function("main", 1, 10, 2)};
  b.calls = {{"f", {7}}, {"g", {8}}};
  b.identifiers = {{"x", {2}}, {"y", {5}}};
  return b;
}

TEST(MapData, TwoSourcesGoldenBytes) {
  MapProject run;
  run.add(first_source());
  run.add(second_source());
  // The identifier section is made only when this option is on.
  settings.iil = 1;
  ASSERT_TRUE(build_project_map_data());
  std::string expected;
  // Totals: the field-wise sum, functions included.
  for (std::int32_t value : {150, 14, 11, 110, 4, 2, 2, 4, 5}) expected += le32(value);
  // Functions at 36, global lines, sorted by name.
  expected += function_bytes("f", 7, 8, 4);
  expected += function_bytes("main", 101, 102, 10);
  // Calls at 244: f of both sources, g only in the second, printf only in the first.
  expected += std::string("f\0", 2) + le32(7) + le32(107) + le32(0);
  // An entry is a name with its zero byte, the line numbers and a closing 0. The lengths are
  // explicit because a string made from the bare literal would lose the zero byte.
  expected += std::string("g\0", 2) + le32(108) + le32(0);
  expected += std::string("printf\0", 7) + le32(8) + le32(0);
  // Identifiers at 283.
  expected += std::string("x\0", 2) + le32(3) + le32(3) + le32(9) + le32(102) + le32(0);
  expected += std::string("y\0", 2) + le32(105) + le32(0);
  // Lines at 315: 100 records of a.c, then 50 of b.c.
  expected += std::string("\x00\x20\x00\x00", 4) + std::string(99 * 4, '\0');
  expected += std::string("\x00\x00\x01\x00", 4) + std::string(49 * 4, '\0');
  // The trailer holds the start of the five sections. Nine totals of 4 bytes put the functions at
  // 36, two records of 104 put the calls at 244, entries of 14, 10 and 15 bytes put the
  // identifiers at 283, and 22 and 10 bytes put the lines at 315.
  for (std::int32_t offset : {0, 36, 244, 283, 315}) expected += le32(offset);
  EXPECT_EQ(tmp5(), expected);
  EXPECT_EQ(error_record().code, 0);
  EXPECT_EQ(open_file_count(), 1) << "only the project file stays open";
}

TEST(MapData, SectionsFollowTheirOptions) {
  // The first five fields are option values, the last three say which sections must then hold
  // data.
  struct Case {
    std::int16_t ilf, csi, LLC, ili, iil;
    bool calls, identifiers, lines;
  } cases[] = {
      {0, 0, 0, 1, 0, false, false, true},  // T2 = T3 = T4: only the lines follow the functions
      {0, 0, 1, 1, 0, true, false, true},   // LLC with ili asks for the calls
      {0, 0, 1, 0, 0, false, false, false}, {1, 0, 0, 0, 0, true, false, false},
      {0, 1, 0, 0, 1, true, true, false},   {0, 0, 0, 0, 1, false, true, false},
  };
  for (const Case& c : cases) {
    MapProject run;
    run.add(first_source());
    run.add(second_source());
    settings.ilf = c.ilf;
    settings.csi = c.csi;
    settings.LLC = c.LLC;
    settings.ili = c.ili;
    settings.iil = c.iil;
    ASSERT_TRUE(build_project_map_data());
    std::string file = tmp5();
    Trailer trailer = trailer_of(file);
    SCOPED_TRACE(testing::Message() << c.ilf << c.csi << c.LLC << c.ili << c.iil);
    EXPECT_EQ(trailer.functions(), 36);
    EXPECT_EQ(trailer.calls(), 36 + 2 * 104);
    // A section left out has no bytes, so its offset equals that of the next one. The sizes are
    // those of the golden test: 39 bytes of calls, 32 of identifiers and 150 line records of 4
    // bytes.
    EXPECT_EQ(trailer.identifiers() - trailer.calls(), c.calls ? 39 : 0);
    EXPECT_EQ(trailer.lines() - trailer.identifiers(), c.identifiers ? 32 : 0);
    EXPECT_EQ(static_cast<std::int64_t>(file.size()) - 20 - trailer.lines(), c.lines ? 600 : 0);
  }
}

TEST(MapData, SameFunctionNameInTwoSourcesSortsByTheStoredBytes) {
  MapProject run;
  run.add(test::source_contents("a.c", 250, {make_function("f", 5, 1)}));
  run.add(test::source_contents("b.c", 10,
                                {make_function("f", 6, 1)}));  // global 256: bytes 00 01 00 00
  ASSERT_TRUE(build_project_map_data());
  std::string file = tmp5();
  EXPECT_EQ(file.substr(36, 104), function_bytes("f", 256, 256, 1));
  EXPECT_EQ(file.substr(140, 104), function_bytes("f", 5, 5, 1));
}

// Names that share their first bytes, shorter and longer than 8 bytes,
// with bytes above 127, and enough of them that the table of names grows
// several times: the merged section lists them in the order of their bytes.
TEST(MapData, CallNamesMergeInTheOrderOfTheirBytes) {
  std::vector<std::string> names = {
      "a", "ab", "abcdefg",           "abcdefgh", "abcdefgh_",    "abcdefghi",       "abcdefgg_z",
      "Z", "_x", "\xc3\xa9t\xc3\xa9", "\x7f",     "abcdefgh\xff", "zzzzzzzzzzzzzzzz"};
  // 7919 and 3001 have no common factor, so the 3000 names are distinct but come in a scattered
  // order.
  for (int i = 0; i < 3000; ++i) names.push_back("n" + std::to_string(i * 7919 % 3001));
  ObjectContents a = first_source();
  ObjectContents b = second_source();
  a.calls.clear();
  b.calls.clear();
  std::map<std::string, std::vector<std::int32_t>> expected_values;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto line = static_cast<std::int32_t>(i % 90 + 1);
    // Of every four names in turn, the first is in a.c only, the next two are in both sources and
    // the last is in b.c only.
    if (i % 4 != 3) {
      a.calls.push_back({names[i], {line}});
      expected_values[names[i]].push_back(line);
    }
    if (i % 4 != 0) b.calls.push_back({names[i], {line, line + 1}});
  }
  // The lines of b.c follow those of a.c under the same name, moved by 100. For i = 1 the line is
  // 2: a.c gives 2, b.c gives 102 and 103.
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto line = static_cast<std::int32_t>(i % 90 + 1);
    if (i % 4 != 0) {
      expected_values[names[i]].push_back(100 + line);
      expected_values[names[i]].push_back(100 + line + 1);
    }
  }
  std::sort(a.calls.begin(), a.calls.end());
  std::sort(b.calls.begin(), b.calls.end());
  MapProject run;
  run.add(a);
  run.add(b);
  ASSERT_TRUE(build_project_map_data());
  std::string expected;
  // The map walks its keys in the order of std::string, which compares bytes as unsigned. Names
  // with bytes above 127 therefore come last, and a name comes before the longer ones it begins.
  for (const auto& [name, values] : expected_values) {
    expected += name + '\0';
    for (std::int32_t value : values) expected += le32(value);
    expected += le32(0);
  }
  std::string file = tmp5();
  Trailer trailer = trailer_of(file);
  EXPECT_EQ(file.substr(static_cast<std::size_t>(trailer.calls()),
                        static_cast<std::size_t>(trailer.identifiers() - trailer.calls())),
            expected);
}

TEST(MapData, SmallMemoryBudgetGivesTheSameBytes) {
  ObjectContents a = first_source();
  ObjectContents b = second_source();
  a.calls.clear();
  b.calls.clear();
  for (int i = 0; i < 300; ++i) {
    std::string name = "name" + std::to_string(1000 + i);
    if (i % 3 != 2) a.calls.push_back({name, {i + 1, i + 2}});
    if (i % 3 != 0) b.calls.push_back({name, {i + 3}});
  }
  std::sort(a.calls.begin(), a.calls.end());
  std::sort(b.calls.begin(), b.calls.end());
  std::string whole;
  // The run without a limit must come first, since its bytes are the reference for the run under
  // the small budget.
  for (const char* budget : {"", "1000"}) {
    MapProject run;
    if (*budget) {
      // The variable is set before the reset so that the new budget takes it into account; after
      // the build it is removed and the budget reset once more, for the tests that follow.
      setenv("LX_MEMORY", budget, 1);
      reset_memory_budget();
    }
    run.add(a);
    run.add(b);
    ASSERT_TRUE(build_project_map_data());
    unsetenv("LX_MEMORY");
    reset_memory_budget();
    if (!*budget) {
      whole = tmp5();
      // Spot check: name1001 is in both sources, name1002 in a only, name1000 in a only.
      std::string entry =
          std::string("name1001\0", 9) + le32(2) + le32(3) + le32(100 + 4) + le32(0);
      EXPECT_NE(whole.find(entry), std::string::npos);
    } else {
      EXPECT_EQ(tmp5(), whole);
    }
  }
}

// Projects of many small sources whose names recur across them, merged by
// worker jobs over runs of sources and by one process: the same bytes.
struct ManySources {
  // The two function pointers let a case pair one pattern of calls with another of identifiers, so
  // both sections are merged from different shapes of input.
  const char* what;
  int sources;
  // The calls and identifiers of source i.
  test::Entries (*calls)(int i);
  test::Entries (*identifiers)(int i);
};

test::Entries shared_names(int i) {
  test::Entries entries;
  for (int k = 0; k < 40; ++k) {
    if ((k + i) % 3 == 0) continue;  // each name in about two sources out of three
    entries.push_back({"name" + std::to_string(k), {i % 7 + 1, k + 2}});
  }
  entries.push_back({"only_in_" + std::to_string(i), {3}});
  // Sorting is needed because the names were made in the order of their numbers, while by bytes
  // name10 comes before name2.
  std::sort(entries.begin(), entries.end());
  return entries;
}

test::Entries twice_in_a_source(int i) {
  // A name met twice in one source keeps its later entry.
  return {{"dup", {1, 2}}, {"x" + std::to_string(i % 4), {5}}, {"dup", {i + 9}}};
}

test::Entries some_sources_empty(int i) {
  // Sources 1, 4, 7 and so on have entries and the rest none, so the first source is empty and a
  // run of sources may hold few names or none.
  if (i % 3 != 1) return {};
  return {{"a", {i + 1}}, {"ab", {2}}, {"abcdefgh", {3}}, {"abcdefgh\xff", {4}}, {"\xc3\xa9", {5}}};
}

test::Entries one_name_everywhere(int i) {
  std::vector<std::int32_t> values;
  // Source i gives i % 5 + 1 line numbers: source 7 gives 1, 2 and 3.
  for (int k = 0; k <= i % 5; ++k) values.push_back(k + 1);
  return {{"printk", values}};
}

test::Entries none(int) {
  return {};
}

TEST(MapData, WorkersMergeTheSameBytesAsOneProcess) {
  const ManySources cases[] = {
      {"names shared by many sources", 23, shared_names, twice_in_a_source},
      {"a name twice in a source", 9, twice_in_a_source, shared_names},
      {"sources without entries", 14, some_sources_empty, one_name_everywhere},
      {"one name in every source", 40, one_name_everywhere, none},
      {"two sources", 2, shared_names, some_sources_empty},
  };
  settings.iil = 1;
  for (const ManySources& c : cases) {
    SCOPED_TRACE(c.what);
    std::string serial;
    // One job comes first because its file is the reference for the others. In the case of two
    // sources, 3 and 8 ask for more jobs than there are sources.
    for (const char* jobs : {"1", "2", "3", "8"}) {
      SCOPED_TRACE(jobs);
      setenv("LX_JOBS", jobs, 1);
      MapProject run;
      settings.iil = 1;
      for (int i = 0; i < c.sources; ++i) {
        ObjectContents contents = test::source_contents(
            "s" + std::to_string(i) + ".c", 20 + i, {make_function("f" + std::to_string(i), 2, 1)});
        contents.calls = c.calls(i);
        contents.identifiers = c.identifiers(i);
        run.add(contents);
      }
      // The result is kept and the variable removed before the assertion, which would otherwise
      // leave the test with LX_JOBS still set.
      bool built = build_project_map_data();
      unsetenv("LX_JOBS");
      ASSERT_TRUE(built);
      EXPECT_EQ(open_file_count(), 1) << "only the project file stays open";
      // The reference is empty only in the first round, as a built file has at least its trailer.
      if (serial.empty()) {
        serial = tmp5();
        Trailer trailer = trailer_of(serial);
        // Makes sure that the reference has call entries, or the comparisons could agree on empty
        // sections.
        ASSERT_LT(trailer.calls(), trailer.identifiers());
      } else {
        EXPECT_EQ(tmp5(), serial);
      }
    }
  }
  // Spot check of the serial bytes: "printk" of 40 sources, of 20 + i lines
  // each, holds 1 .. i % 5 + 1 plus the lines before source i.
  std::string expected("printk\0", 7);
  std::int32_t before = 0;
  for (int i = 0; i < 40; ++i) {
    for (int k = 0; k <= i % 5; ++k) expected += le32(before + k + 1);
    before += 20 + i;
  }
  expected += le32(0);
  setenv("LX_JOBS", "4", 1);
  MapProject run;
  for (int i = 0; i < 40; ++i) {
    ObjectContents contents = test::source_contents("s" + std::to_string(i) + ".c", 20 + i, {});
    contents.calls = one_name_everywhere(i);
    run.add(contents);
  }
  bool built = build_project_map_data();
  unsetenv("LX_JOBS");
  ASSERT_TRUE(built);
  std::string file = tmp5();
  Trailer trailer = trailer_of(file);
  EXPECT_EQ(file.substr(static_cast<std::size_t>(trailer.calls()),
                        static_cast<std::size_t>(trailer.identifiers() - trailer.calls())),
            expected);
}

// A source whose call section cannot be read fails a worker job; the run
// then ends as one process ends it, with the report of that source.
TEST(MapData, FailedWorkerJobEndsAsOneProcess) {
  // The first, a middle and the last of the 12 records, so that the failure falls in different
  // parts of the work.
  for (int bad : {1, 6, 12}) {
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(testing::Message() << "source " << bad << ", LX_JOBS=" << jobs);
      setenv("LX_JOBS", jobs, 1);
      MapProject run;
      for (int i = 0; i < 12; ++i) {
        ObjectContents contents = test::source_contents("s" + std::to_string(i) + ".c", 10, {});
        contents.calls = shared_names(i);
        run.add(contents);
      }
      ProjectRecord record;
      ASSERT_TRUE(read_record(bad, record));
      std::string object = test::read_file(std::string(record.object_path()));
      // The first call entry runs past the end of the section.
      damage(bad, static_cast<std::int64_t>(object.size()) - 20 + 12, record.trailer.calls() + 5);
      bool built = build_project_map_data();
      unsetenv("LX_JOBS");
      EXPECT_FALSE(built);
      EXPECT_EQ(error_record().code, kErrReadFile);
      // The report must name the damaged object file whatever the number of jobs.
      EXPECT_EQ(error_record().argument, std::string(record.object_path()));
      EXPECT_EQ(open_file_count(), 1) << "only the project file stays open";
    }
  }
}

TEST(MapData, Failures) {
  // The argument is relative to the run's directory unless absolute.
  auto expect_failure = [](const MapProject& run, int code, const std::string& argument) {
    ASSERT_FALSE(build_project_map_data());
    EXPECT_EQ(error_record().code, code);
    EXPECT_EQ(error_record().argument,
              argument.empty() || argument[0] == '/' ? argument : run.path(argument));
    EXPECT_EQ(open_file_count(), 1) << "only the project file stays open";
  };
  {
    SCOPED_TRACE("one source");
    MapProject run;
    run.add(first_source());
    // A project of a single source is refused with an internal error that names no file.
    expect_failure(run, kErrInternal, "");
  }
  {
    SCOPED_TRACE("tmp5 cannot be created");
    MapProject run;
    run.add(first_source());
    run.add(second_source());
    // The array counts from 0, so entry 4 is the name of the fifth work file. Its directory does
    // not exist, which makes the creation fail.
    temp_names.tmp[4] = run.path("missing/tmp5.tmp");
    expect_failure(run, kErrOpenTemporary, "missing/tmp5.tmp");
  }
  {
    SCOPED_TRACE("object file missing");
    MapProject run;
    run.add(first_source());
    run.add(second_source());
    // The project record stays in place, so the loss shows only when the build opens the object
    // file.
    ASSERT_TRUE(delete_file(run.path("b.lxo")));
    expect_failure(run, kErrOpenFile, "b.lxo");
  }
  {
    SCOPED_TRACE("fewer function records than the totals say");
    MapProject run;
    run.add(first_source());
    run.add(second_source());
    // The last 20 steps over five counters of 4 bytes, from the lines to the functions. The file
    // holds one function record where 100 are now announced.
    damage(2, 40 + 4 + 12 + 20, 100);  // functions counter after "b.c\0" and the source record
    expect_failure(run, kErrReadFile, "b.lxo");
  }
  {
    SCOPED_TRACE("call entry running past its section");
    MapProject run;
    run.add(first_source());
    run.add(second_source());
    ProjectRecord record;
    ASSERT_TRUE(read_record(1, record));
    std::string object = test::read_file(run.path("a.lxo"));
    // The offset 12 into the 20-byte trailer is the start of the identifiers, which is also the
    // end of the calls. Moved to 5 bytes after their start, it cuts the first entry, whose name f
    // and zero byte take 2 bytes and whose line number takes 4.
    damage(1, static_cast<std::int64_t>(object.size()) - 20 + 12, record.trailer.calls() + 5);
    expect_failure(run, kErrReadFile, "a.lxo");
  }
  {
    SCOPED_TRACE("identifier entry with an unterminated name");
    MapProject run;
    ObjectContents a = first_source();
    // At 90 bytes the name is longer than the 79 a function record has for one, and the entry is
    // reported as a read error of its object file.
    a.identifiers = {{std::string(90, 'x'), {1}}};
    run.add(a);
    run.add(second_source());
    // Without this option the identifiers are not merged and the bad entry would go unnoticed.
    settings.iil = 1;
    expect_failure(run, kErrReadFile, "a.lxo");
  }
  {
    SCOPED_TRACE("fewer line records than lines");
    MapProject run;
    run.add(first_source());
    run.add(second_source());
    // The counter now says 1000 lines while b.c has records for 50.
    damage(2, 40 + 4 + 12, 1000);                // lines counter
    expect_failure(run, kErrReadFile, "b.lxo");  // the damaged file, not the copy's target
  }
  {
    SCOPED_TRACE("write to tmp5 fails");
    MapProject run;
    run.add(first_source());
    run.add(second_source());
    // On Linux this device can be opened but refuses writes for lack of space, so the failure
    // comes from writing and not from creating the file.
    temp_names.tmp[4] = "/dev/full";
    expect_failure(run, kErrWriteFile, "/dev/full");
  }
}

}  // namespace
}  // namespace lx
