/*
 * Pins down the project file byte by byte and the functions that work on its records: appending,
 * reading, rewriting, starting anew, and finding the source that holds a given line. The file is
 * 41 bytes of heading followed by records of 220 bytes, numbered from 1. Each test that touches
 * the project makes a ScopedRun first, and those that look at the bytes call close_project and
 * then the local read_file, which has lx write out what it still holds in memory. The paths of
 * object files and the order of time stamps are checked without a project.
 */
#include "project/project_file.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "test_util.h"

namespace lx {
namespace {

using test::ScopedRun;

// The project file as it stands on disk once lx writes out what it holds
// in memory (as it does when memory runs short).
std::string read_file(const std::string& name) {
  EXPECT_TRUE(write_out_held_files());
  return test::read_file(name);
}

ProjectRecord record_of(const std::string& source, std::int32_t lines = 0) {
  return test::project_record(source, lines);
}

TEST(ProjectFile, LayoutOfThreeRecords) {
  ScopedRun run;
  for (const char* source : {"a.c", "b.c", "c.c"}) ASSERT_TRUE(append_record(record_of(source)));
  EXPECT_EQ(project.count, 3);
  ProjectRecord second;
  ASSERT_TRUE(read_record(2, second));
  second.set_object("./b.lxo");
  second.refreshed = 1;
  // Four different bytes, so that the comparison below shows their order on disk: the lowest comes
  // first.
  second.totals.lines = 0x01020304;
  second.trailer.offset[4] = -1;
  ASSERT_TRUE(write_record(2, second));
  close_project();

  std::string bytes = read_file(temp_names.tmpprj);
  // 41 bytes of heading and 3 records of 220 make 701.
  ASSERT_EQ(bytes.size(), 701u);
  EXPECT_EQ(bytes.substr(0, 40), "Loxter ver. 0.99c for DOS. Projectfile.\n");
  EXPECT_EQ(bytes[40], 26);
  // The whole record is compared, so the bytes not set below must be zero on disk too. The source
  // path starts at 0, the object path at 81, refreshed at 162, the line count at 164, and the last
  // trailer offset fills the final 4 bytes from 216.
  std::string record(220, '\0');
  record.replace(0, 3, "b.c");
  record.replace(81, 7, "./b.lxo");
  record[162] = 1;
  record.replace(164, 4, "\x04\x03\x02\x01");
  record.replace(216, 4, "\xff\xff\xff\xff");
  // Record n starts at 41 + (n - 1) * 220, so the second is at 261 and the third at 481.
  EXPECT_EQ(bytes.substr(261, 220), record);
  EXPECT_EQ(bytes.substr(41, 3), "a.c");
  EXPECT_EQ(bytes.substr(481, 3), "c.c");

  ProjectRecord again;
  ASSERT_TRUE(read_record(2, again));  // reopened on demand
  EXPECT_EQ(again, second);
}

TEST(ProjectFile, ReadsOutsideTheRecordsFailSilently) {
  ScopedRun run;
  ProjectRecord record;
  EXPECT_FALSE(read_record(1, record));  // no project yet
  ASSERT_TRUE(append_record(record_of("a.c")));
  EXPECT_FALSE(read_record(0, record));
  EXPECT_FALSE(read_record(2, record));
  // A number outside 1 to the count is only a false result; no error is recorded for it.
  EXPECT_EQ(error_record().code, 0);
  EXPECT_TRUE(read_record(1, record));
}

TEST(ProjectFile, ResetStartsTheFileAnew) {
  ScopedRun run;
  ASSERT_TRUE(append_record(record_of("a.c")));
  ASSERT_TRUE(append_record(record_of("b.c")));
  reset_project();
  ASSERT_TRUE(append_record(record_of("c.c")));
  close_project();
  std::string bytes = read_file(temp_names.tmpprj);
  // One record: 41 + 220. Had the old file been written over without being cut, its second record
  // would remain and the size would be 481.
  EXPECT_EQ(bytes.size(), 261u);
  EXPECT_EQ(bytes.substr(41, 3), "c.c");
}

TEST(ProjectFile, CreateFailureIsError4) {
  ScopedRun run;
  // The directory does not exist, so the file cannot be created, and the first append is the call
  // that reports it.
  temp_names.tmpprj = run.dir().file("no/such/dir/lx_00000.tmp");
  EXPECT_FALSE(append_record(record_of("a.c")));
  EXPECT_EQ(error_record().code, kErrCreateProject);
  EXPECT_EQ(error_record().argument, temp_names.tmpprj);
}

TEST(ProjectFile, ObjectPathOf) {
  ScopedRun run;
  struct Case {
    const char* pof;
    const char* source;
    const char* object;
  };
  // The directories of the source are dropped, with a backslash counting as a separator too, and
  // only the last extension is replaced: parse.tab.c gives parse.tab.lxo. A slash is added to a
  // pof that lacks one, but not to an empty pof.
  const Case cases[] = {
      {"./", "main.c", "./main.lxo"},
      {"./", "../src/main.c", "./main.lxo"},
      {"./", "a\\x.c", "./x.lxo"},
      {"./", "b/x.c", "./x.lxo"},
      {"obj/", "lib/parse.tab.c", "obj/parse.tab.lxo"},
      {"obj", "noext", "obj/noext.lxo"},
      {"", "x.c", "x.lxo"},
  };
  for (const Case& c : cases) {
    settings.pof = c.pof;
    EXPECT_EQ(object_path_of(c.source), c.object) << c.source;
  }
}

TEST(ProjectFile, NewerStamp) {
  FileStamp a = FileStamp::from_fields(40, 5, 6, 7, 8, 9);
  FileStamp later = FileStamp::from_fields(40, 5, 6, 7, 8, 10);
  // The comparison is strict: of two equal stamps neither is newer.
  EXPECT_FALSE(newer_stamp(a, a));
  EXPECT_TRUE(newer_stamp(later, a));
  EXPECT_FALSE(newer_stamp(a, later));
  // Fields compare from the year down, not as one number.
  FileStamp next_year = FileStamp::from_fields(41, 1, 1, 0, 0, 0);
  // Every field below the year is larger here than in next_year, so the year alone must decide.
  FileStamp december = FileStamp::from_fields(40, 12, 31, 23, 59, 29);
  EXPECT_TRUE(newer_stamp(next_year, december));
  EXPECT_FALSE(newer_stamp(FileStamp{}, a));
}

TEST(ProjectFile, FindSourceOfLine) {
  ScopedRun run;
  ASSERT_TRUE(append_record(record_of("a.c", 10)));
  ASSERT_TRUE(append_record(record_of("b.c", 20)));
  struct Case {
    std::int32_t g;
    bool found;
    const char* source;
    std::int32_t first;
  };
  const Case cases[] = {{1, true, "a.c", 1},   {10, true, "a.c", 1}, {11, true, "b.c", 11},
                        {30, true, "b.c", 11}, {31, false, "", 0},   {0, false, "", 0},
                        {-5, false, "", 0}};
  for (const Case& c : cases) {
    std::int32_t first = 0;
    ProjectRecord record;
    EXPECT_EQ(find_source_of_line(c.g, first, record), c.found) << c.g;
    // What first and record hold after a failed search is left open.
    if (!c.found) continue;
    EXPECT_EQ(record.source_path(), c.source) << c.g;
    EXPECT_EQ(first, c.first) << c.g;
  }
}

}  // namespace
}  // namespace lx
