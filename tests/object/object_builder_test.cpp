/*
 * Runs the object build on hand-made work files and compares the object file, the name list, the
 * printed progress and the error record with values worked out here. A test fills a WorkData and
 * the totals that go with it, passes both to build_from and examines the BuildResult; after a
 * failure the cause is read from the global error record. The settings are global too, so the
 * fixture saves and restores them around a test that changes iln or dis. Totals and work data must
 * agree in their record counts, because the build refuses a mismatch.
 */
#include "object/object_builder.h"

#include <gtest/gtest.h>

#include <random>

#include "base/console.h"
#include "base/errors.h"
#include "format/object_format.h"
#include "object/work_files.h"
#include "options/settings.h"
#include "platform/files.h"

namespace lx::test {
namespace {

// The text is 39 bytes long and the 0x1a byte follows it, so the source path starts at 40. A path
// of three characters and its NUL then fill 40 to 43, which puts the source record at 44.
const std::string kHeader = "Loxter ver. 0.99c for DOS. Objectfile.\n";

// Fills the fields by position, from 0: lines, empty lines, comment lines, code lines, comment
// blocks, functions, directives, calls, identifiers. A shorter list sets only the leading fields:
// {102, 0, 0, 0, 0, 14} means 102 lines and 14 functions.
TotalsRecord totals_of(std::initializer_list<std::int32_t> fields) {
  TotalsRecord totals;
  int i = 0;
  for (std::int32_t value : fields) totals.field(i++) = value;
  return totals;
}

class ObjectBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_errors();
    // The copy has to be taken before dis is changed, or TearDown would put the changed value
    // back.
    saved_ = settings;
    settings.dis = 0;
    // TearDown restores the settings but not the display level, so a test that raised the level
    // relies on this call in the next SetUp.
    set_display_level(settings.dis);
  }
  void TearDown() override { settings = saved_; }
  TempDir dir;
  Settings saved_;
};

TEST_F(ObjectBuilderTest, EmptySourceGivesHeaderTotalsAndTrailer) {
  BuildResult built = build_from(dir, "e.c", TotalsRecord{}, WorkData{});
  ASSERT_TRUE(built.ok);
  // 39 + 1 + 3 + 1 + 12 + 36 + 20 bytes: the source record as the scan
  // handed it (layout 2, here a hash of 0) at 44; T0 = 56, T1 = T2 = T3 =
  // T4 = 92.
  std::string expected =
      Bytes()
          .text(kHeader)
          .raw({0x1a})
          .text("e.c")
          .raw({0x00})
          .raw({2, 0, 0, 0})
          .zeros(8)
          .zeros(36)
          .raw({56, 0, 0, 0, 92, 0, 0, 0, 92, 0, 0, 0, 92, 0, 0, 0, 92, 0, 0, 0});
  EXPECT_EQ(built.object.size(), 112u);
  EXPECT_EQ(built.object, expected);
  EXPECT_EQ(built.names, "");
}

// A source of nine lines: b (lines 1 to 5) calls f on line 3 and twice on
// line 4; a (line 6) calls g; x is used on lines 3, 3 and 9.
struct TinySource {
  // A function record takes 104 bytes: 79 for the zero-filled name, 1 for bodyOpen, three 4-byte
  // numbers and six 2-byte counts.
  std::string b = Bytes()
                      .name("b", 79)
                      .raw({1})            // bodyOpen
                      .raw({1, 0, 0, 0})   // headerLine 1
                      .raw({2, 0, 0, 0})   // bodyLine 2
                      .raw({3, 0, 0, 0})   // callCount 3
                      .raw({5, 0})         // lineCount 5
                      .raw({0, 0, 0, 0})   // emptyLines, commentLines
                      .raw({2, 0})         // codeLines 2
                      .raw({0, 0, 0, 0});  // commentBlocks, preprocessorLines
  std::string a = Bytes()
                      .name("a", 79)
                      .raw({1})
                      .raw({6, 0, 0, 0})
                      .raw({6, 0, 0, 0})
                      .raw({1, 0, 0, 0})
                      .raw({1, 0})
                      .zeros(10);
  std::string lines = Bytes()
                          .raw({0x00, 0x40, 0, 0, 0x01, 0x40, 0, 0, 0x11, 0x40, 0, 0})
                          .raw({0x01, 0x40, 0, 0, 0x00, 0x40, 0, 0, 0x00, 0x40, 0, 0})
                          .raw({0x00, 0x20, 0, 0, 0x00, 0x20, 0, 0, 0x00, 0x40, 1, 0});
  // Nine lines, 2 empty and 7 with code, then 2 functions, 4 calls and 3 identifiers. Calls and
  // identifiers count occurrences, not names: f adds three calls and x three identifiers.
  TotalsRecord totals = totals_of({9, 2, 0, 7, 0, 2, 0, 4, 3});

  // The function records go in as b, a and must come out as a, b, so a build that skipped the sort
  // would not match object().
  WorkData work() const {
    WorkData data;
    data.calls = occurrences({{"f", 3}, {"f", 4}, {"f", 4}, {"g", 6}});
    data.lines = lines;
    data.functions = b + a;  // in the order their bodies closed
    data.identifiers = occurrences({{"x", 3}, {"x", 3}, {"x", 9}});
    return data;
  }

  // The argument is the 16 bytes after the name x: three line numbers and the zero that ends them.
  // Only these depend on iln, so both orders share the rest. The offsets follow from the sizes: 92
  // + 2 * 104 = 300 for the calls, 300 + 18 + 10 = 328 for the identifiers, 328 + 18 = 346 for the
  // lines, and 346 + 36 + 20 = 402 in all. In the trailer 300 is written 0x2c, 1, 0, 0.
  std::string object(std::initializer_list<unsigned char> identifier_values) const {
    return Bytes()
        .text(kHeader)
        .raw({0x1a})
        .text("t.c")
        .raw({0x00})
        .raw({2, 0, 0, 0})  // 44: the source record
        .zeros(8)
        .raw({9, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0})
        .raw({2, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0})
        .text(a)  // 92: a before b
        .text(b)
        .raw({'f', 0, 3, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0})  // 300
        .raw({'g', 0, 6, 0, 0, 0, 0, 0, 0, 0})
        .raw({'x', 0})  // 328
        .raw(identifier_values)
        .text(lines)  // 346
        .raw({56, 0, 0, 0, 92, 0, 0, 0, 0x2c, 1, 0, 0, 0x48, 1, 0, 0, 0x5a, 1, 0, 0})
        .str();
  }
};

TEST_F(ObjectBuilderTest, TinySourceGivesTheDescribedBytes) {
  TinySource source;
  BuildResult built = build_from(dir, "t.c", source.totals, source.work());
  ASSERT_TRUE(built.ok);
  EXPECT_EQ(built.object, source.object({3, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(built.object.size(), 402u);
  EXPECT_EQ(built.names, name_record("x"));  // the name list of the last step
}

TEST_F(ObjectBuilderTest, IlnOffTakesIdentifierLinesByRemoval) {
  settings.iln = 0;
  TinySource source;
  BuildResult built = build_from(dir, "t.c", source.totals, source.work());
  ASSERT_TRUE(built.ok);
  // x at places 1, 2, 3: place 1 gives 3, the last record (9) moves there
  // and gives 9, then the next last (3) does.
  EXPECT_EQ(built.object, source.object({3, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
}

// The identifier section alone, read back through the section reader.
std::vector<SectionEntry> identifier_section(const std::string& object_path) {
  std::vector<SectionEntry> entries;
  File* file = open_file(object_path, "rb");
  Trailer trailer;
  // EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns one. The && chain stops at the first failure, so the offsets are not
  // used before the trailer was read. The caller's check of the entry count then ends the test.
  EXPECT_TRUE(file && read_trailer(file, trailer) &&
              read_section(file, trailer.identifiers(), trailer.lines(), entries));
  if (file) close_file(file);
  return entries;
}

TEST_F(ObjectBuilderTest, IdentifierOrderFollowsIln) {
  // With iln 1 the lines of a keep their source order. With iln 0 the first record gives 2, the
  // last one (9) moves into its place and is taken next, and then the one with 5, hence 2, 9, 5.
  struct Case {
    std::int16_t iln;
    std::vector<std::int32_t> a;
  } cases[] = {{1, {2, 5, 9}}, {0, {2, 9, 5}}};
  for (const Case& c : cases) {
    settings.iln = c.iln;
    WorkData work;
    work.identifiers = occurrences({{"a", 2}, {"b", 3}, {"a", 5}, {"a", 9}});
    // The totals below claim nine lines, so nine line records must exist although only the
    // identifiers are examined.
    work.lines = line_records(9);
    BuildResult built = build_from(dir, "s.c", totals_of({9, 0, 0, 0, 0, 0, 0, 0, 4}), work);
    ASSERT_TRUE(built.ok);
    // The builds of this loop write to the same path, so the section is read before the next round
    // replaces the file.
    std::vector<SectionEntry> entries = identifier_section(dir.file("out.lxo"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_EQ(entries[0].lines, c.a) << "iln " << c.iln;
    EXPECT_EQ(entries[1].name, "b");
    EXPECT_EQ(entries[1].lines, std::vector<std::int32_t>{3});
  }
}

std::string expected_progress(bool percentages) {
  std::string out;
  // Texts marked level1 are expected only when percentages are shown. A text starts with a
  // carriage return and has no newline, so it overwrites the one before it on the screen.
  auto say = [&](const std::string& text, bool level1 = false) {
    if (!level1 || percentages) out += "\r" + text;
  };
  say("Sorting data of functions");
  say("Collecting data about functions");
  // The 14 function records give 50% once and 100% twice; both 100% lines belong to the expected
  // output.
  say("Collecting data about functions: 50%", true);
  say("Collecting data about functions: 100%", true);
  say("Collecting data about functions: 100%", true);
  say("Collecting list of different function calls");
  say("Collecting list of different function calls: 100%", true);
  say("Sorting list of function calls");
  say("Collecting data about list of function calls");
  say("Collecting data about list of function calls: 100%", true);
  say("Collecting list of different identifiers");
  say("Collecting list of different identifiers: 100%", true);
  say("Sorting identifiers");
  say("Collecting data about lines");
  say("Collecting data about lines: 50%", true);
  say("Collecting data about lines: 100%", true);
  say("");  // the erased progress line
  return out;
}

TEST_F(ObjectBuilderTest, ProgressLinesFollowTheDisplayLevel) {
  WorkData work;
  for (int i = 0; i < 14; ++i) {
    work.functions += function_record(make_function("f" + std::to_string(i), i + 1, i + 1, 1));
  }
  work.lines = line_records(102);
  TotalsRecord totals = totals_of({102, 0, 0, 0, 0, 14});
  for (int dis = 0; dis <= 3; ++dis) {
    settings.dis = static_cast<std::int16_t>(dis);
    set_display_level(settings.dis);
    testing::internal::CaptureStdout();
    BuildResult built = build_from(dir, "p.c", totals, work);
    // The capture is ended before the ASSERT below, which would otherwise leave the test with
    // stdout still redirected.
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(built.ok);
    // Level 0 prints nothing, level 1 only the carriage return of the erased line, level 2 the
    // stage texts and level 3 the percentages as well.
    std::string expected = dis >= 2 ? expected_progress(dis == 3) : dis == 1 ? "\r" : "";
    EXPECT_EQ(printed, expected) << "dis " << dis;
  }
}

// Random work data of a source with many names and repeats.
WorkData random_work(unsigned seed, int functions, int calls, int identifiers, int lines,
                     TotalsRecord& totals) {
  // The generator is seeded anew on entry, so repeated calls with the same arguments give the same
  // data, and the rounds for iln 1 and 0 work on equal input.
  std::mt19937 random(seed);
  // The stems include pairs that differ only in case, one that begins with another (read,
  // readLine) and one with bytes above 0x7f, to exercise the name comparison. A pool of n allows
  // at most 7 * n different names, so smaller pools mean more repeats.
  auto name = [&](int pool) {
    static const char* kStems[] = {"a", "B", "read", "Read", "readLine", "x", "\xe9t\xe9"};
    return std::string(kStems[random() % 7]) + std::to_string(random() % pool);
  };
  WorkData work;
  for (int i = 0; i < functions; ++i) {
    auto line = static_cast<std::int32_t>(random() % lines + 1);
    work.functions += function_record(make_function(name(functions / 4 + 1), line, line, 1));
  }
  // Line numbers never fall, as in a source read from top to bottom: about one record in three
  // moves on by a line, and the limit keeps the number within the line records.
  auto occurrence_file = [&](int count, int pool) {
    std::string bytes;
    std::int32_t line = 1;
    for (int i = 0; i < count; ++i) {
      if (random() % 3 == 0 && line < lines) ++line;
      bytes += occurrence(name(pool), line);
    }
    return bytes;
  };
  work.calls = occurrence_file(calls, calls / 2 + 1);
  work.identifiers = occurrence_file(identifiers, identifiers / 6 + 1);
  work.lines = line_records(lines);
  totals = totals_of({lines, 0, 0, 0, 0, functions, 0, calls, identifiers});
  return work;
}

// The budget can force the chunked and on-disk sorts, the spilling name
// list and the reading of tmp1 per name; the object file stays the same.
TEST_F(ObjectBuilderTest, SmallBudgetsGiveTheSameObjectFile) {
  // The 800 function records alone take 800 * 104 = 83200 bytes, more than either budget. The
  // second case has no identifiers because a build whose identifiers do not fit in memory ends
  // with kErrOutOfMemory.
  struct Case {
    const char* what;
    int identifiers;
    std::int64_t budget;
  } cases[] = {
      // Identifiers fit; function and name sorts run in chunks, the call
      // names spill, and the calls are read from tmp1 per name.
      {"chunks and spills", 400, 40000},
      // No work area at all: every sort on disk, every name in the file.
      {"no work area", 0, 3000},
  };
  for (const Case& c : cases) {
    for (int iln : {1, 0}) {
      settings.iln = static_cast<std::int16_t>(iln);
      TotalsRecord totals;
      WorkData work = random_work(11, 800, 1200, c.identifiers, 2000, totals);
      BuildResult reference = build_from(dir, "big.c", totals, work);
      ASSERT_TRUE(reference.ok) << c.what;
      // Declared after the reference build so that only the second build is limited; its
      // destructor lifts the limit before the next round builds its reference.
      ScopedBudget budget(c.budget);
      BuildResult small = build_from(dir, "big.c", totals, work);
      ASSERT_TRUE(small.ok) << c.what << ": error " << error_record().code;
      // Compared inside EXPECT_TRUE so that a failure does not print two binary files of more than
      // 80000 bytes.
      EXPECT_TRUE(small.object == reference.object) << c.what << " iln " << iln;
      EXPECT_EQ(small.names, reference.names) << c.what;
    }
  }
}

// The open modes are listed for tmp1 to tmp4 in order. A file opened "ab" cannot be read, and one
// opened "rb" can be read but not written, which makes the sort of tmp3 fail. The last two cases
// leave the files alone and change one total, to 3 functions against 2 records and to 8 lines
// against 9.
TEST_F(ObjectBuilderTest, FailuresAreReportedWithTheirFiles) {
  TinySource source;
  struct Case {
    const char* what;
    BuildOptions options;
    TotalsRecord totals;
    int code;
    std::string argument;  // file name in dir, or a full path
    Module module;
  } cases[] = {
      {"object file on a full disk",
       {"/dev/full"},
       source.totals,
       kErrWriteFile,
       "/dev/full",
       Module::kContf},
      {"tmp3 cannot be sorted",
       {"", {"w+b", "w+b", "rb", "w+b"}},
       source.totals,
       kErrSortFile,
       "tmp3",
       Module::kContf},
      {"tmp1 cannot be read",
       {"", {"ab", "w+b", "w+b", "w+b"}},
       source.totals,
       kErrReadFile,
       "tmp1",
       Module::kContf},
      {"tmp2 cannot be read",
       {"", {"w+b", "ab", "w+b", "w+b"}},
       source.totals,
       kErrReadFile,
       "tmp2",
       Module::kContf},
      {"tmp4 cannot be read",
       {"", {"w+b", "w+b", "w+b", "ab"}},
       source.totals,
       kErrReadFile,
       "tmp4",
       Module::kContf},
      {"more functions than records",
       {},
       totals_of({9, 2, 0, 7, 0, 3, 0, 4, 3}),
       kErrInternal,
       "",
       Module::kContf},
      {"fewer lines than records",
       {},
       totals_of({8, 2, 0, 7, 0, 2, 0, 4, 3}),
       kErrInternal,
       "",
       Module::kContf},
  };
  for (const Case& c : cases) {
    // The error record is global, so without a reset a case could pass on the error of the one
    // before it.
    reset_errors();
    BuildResult built = build_from(dir, "t.c", c.totals, source.work(), c.options);
    EXPECT_FALSE(built.ok) << c.what;
    EXPECT_EQ(error_record().code, c.code) << c.what;
    std::string argument =
        c.argument.empty() || c.argument[0] == '/' ? c.argument : dir.file(c.argument);
    EXPECT_EQ(error_record().argument, argument) << c.what;
    EXPECT_EQ(error_record().module, c.module) << c.what;
  }
}

TEST_F(ObjectBuilderTest, DamagedOccurrencesAreRefused) {
  for (const std::string& calls : {occurrence("f", 0), occurrence("", 3)}) {
    reset_errors();
    WorkData work;
    work.calls = calls;
    // The totals count one call, which matches the single record, so the refusal does not come
    // from a wrong count.
    BuildResult built = build_from(dir, "d.c", totals_of({0, 0, 0, 0, 0, 0, 0, 1}), work);
    EXPECT_FALSE(built.ok);
    EXPECT_EQ(error_record().code, kErrInternal);
    EXPECT_EQ(error_record().module, Module::kContf);
  }
}

TEST_F(ObjectBuilderTest, IdentifiersBeyondTheBudgetAreError14) {
  TinySource source;
  ScopedBudget budget(1000);  // free memory less 1000 holds nothing
  // The source has only three identifier occurrences, and even these do not fit. No file is at
  // fault, so the error carries no argument.
  BuildResult built = build_from(dir, "t.c", source.totals, source.work());
  EXPECT_FALSE(built.ok);
  EXPECT_EQ(error_record().code, kErrOutOfMemory);
  EXPECT_EQ(error_record().argument, "");
  EXPECT_EQ(error_record().module, Module::kContf);
}

TEST_F(ObjectBuilderTest, NameListThatCannotBeCreatedIsError11) {
  TinySource source;
  use_work_names(dir);
  // build_from points tmp6 into dir; a directory of that name blocks it.
  std::filesystem::create_directory(dir.file("tmp6"));
  BuildResult built = build_from(dir, "t.c", source.totals, source.work());
  EXPECT_FALSE(built.ok);
  EXPECT_EQ(error_record().code, kErrOpenTemporary);
  EXPECT_EQ(error_record().argument, dir.file("tmp6"));
  // The failure is reported under the module that makes the name list, not under kContf as in the
  // other failure tests.
  EXPECT_EQ(error_record().module, Module::kDifid);
}

}  // namespace
}  // namespace lx::test
