#include "project/generation.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/console.h"
#include "base/errors.h"
#include "object/work_files.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "project/project_file.h"

namespace lx::test {
namespace {

namespace chrono = std::chrono;

const std::string kHeader = "Loxter ver. 0.99c for DOS. Objectfile.\n";
const std::string kHeading = "Generating object file(s):\n";

// The source record of an empty source: layout 2 and the hash of no bytes
// (xxhsum -H1 of an empty file: ef46db3751d8e999).
std::string empty_source_record() {
  return Bytes().raw({2, 0, 0, 0, 0x99, 0xe9, 0xd8, 0x51, 0x37, 0xdb, 0x46, 0xef}).str();
}

// The object file of an empty source "s.c" whose totals claim `lines`
// lines: T0 = 56, T1 to T4 = 92.
std::string small_object(std::int32_t lines) {
  return Bytes()
      .text(kHeader)
      .raw({0x1a})
      .text("s.c")
      .raw({0})
      .text(empty_source_record())
      .i32(lines)
      .zeros(32)
      .raw({56, 0, 0, 0, 92, 0, 0, 0, 92, 0, 0, 0, 92, 0, 0, 0, 92, 0, 0, 0});
}

// The same for an empty source of any path: T0 follows the path's NUL and
// the source record.
std::string empty_object_of(const std::string& source) {
  auto totals = static_cast<std::int32_t>(kHeader.size() + 1 + source.size() + 1 + 12);
  std::int32_t rest = totals + 36;
  return Bytes()
      .text(kHeader)
      .raw({0x1a})
      .text(source)
      .raw({0})
      .text(empty_source_record())
      .zeros(36)
      .i32(totals)
      .i32(rest)
      .i32(rest)
      .i32(rest)
      .i32(rest);
}

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  // The search goes on one character after each hit, so overlapping occurrences count as well.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Gives each test an empty project whose sources, object files and project file lie in a temporary
// directory of its own.
class GenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_errors();
    // Saved before the changes below, because TearDown copies these values back.
    saved_ = settings;
    saved_names_ = temp_names;
    // object_path_of takes the directory from pof, so this must stand before add_source works out
    // a path.
    settings.pof = dir.str() + "/";
    settings.dis = 2;
    set_display_level(settings.dis);
    temp_names.tmpprj = dir.file("project.tmp");
    use_work_names(dir);
    reset_project();
  }
  void TearDown() override {
    // Done while temp_names still holds the test's own names; dir itself lives until the fixture
    // is destroyed, after TearDown.
    reset_project();
    settings = saved_;
    temp_names = saved_names_;
  }

  // Appends a source (written when `text` is given) and returns its object path.
  std::string add_source(const std::string& name, const char* text = "int x;\n") {
    std::string source = dir.file(name);
    // With a null text the record names a source that is not on disk.
    if (text) write_file(source, text);
    ProjectRecord record;
    record.set_source(source);
    record.set_object(object_path_of(source));
    EXPECT_TRUE(append_record(record));
    // Returned as a string of its own, since the record ends with this call.
    return std::string(record.object_path());
  }

  static void set_age(const std::string& path, int seconds_ago) {
    auto now = std::filesystem::file_time_type::clock::now();
    // A larger number gives an older file. Writing a file renews its time, so this has to come
    // after the last write to it.
    std::filesystem::last_write_time(path, now - chrono::seconds(seconds_ago));
  }

  // Runs generate_objects and returns what it printed.
  std::string generate(GenerationMode mode, bool& ok) {
    // GoogleTest allows one capture of stdout at a time, so it must be ended below whether or not
    // the generation succeeds.
    testing::internal::CaptureStdout();
    ok = generate_objects(mode);
    return testing::internal::GetCapturedStdout();
  }

  TempDir dir;
  Settings saved_;
  TempNames saved_names_;
};

// Make keeps an object file only when it is newer, dtu is off and the file
// is intact; Build makes every one.
TEST_F(GenerationTest, MakeKeepsOnlyNewerIntactObjectsWhenDtuIsOff) {
  enum class Object {
    kMissing,
    kNewer,
    kNewerCut,
    kNewerOfAnother,
    kNewerOfOtherBytes,
    kOlder,
    kSameTime
  };
  struct Case {
    const char* what;
    GenerationMode mode;
    std::int16_t dtu;
    Object object;
    bool made;
  } cases[] = {
      {"newer and intact", GenerationMode::kMake, 0, Object::kNewer, false},
      {"dtu on", GenerationMode::kMake, 1, Object::kNewer, true},
      {"trailer cut off", GenerationMode::kMake, 0, Object::kNewerCut, true},
      {"made for another source", GenerationMode::kMake, 0, Object::kNewerOfAnother, true},
      // The object file's time was set: only the hash it records tells, and
      // it is not the hash of the source's bytes.
      {"made from other bytes", GenerationMode::kMake, 0, Object::kNewerOfOtherBytes, true},
      {"older", GenerationMode::kMake, 0, Object::kOlder, true},
      {"same stamp", GenerationMode::kMake, 0, Object::kSameTime, true},
      {"missing", GenerationMode::kMake, 0, Object::kMissing, true},
      {"build", GenerationMode::kBuild, 0, Object::kNewer, true},
  };
  for (const Case& c : cases) {
    reset_project();
    reset_errors();
    settings.dtu = c.dtu;
    // The objects below are those of an empty source.
    std::string object =
        add_source("s.c", c.object == Object::kNewerOfOtherBytes ? "int x;\n" : "");
    std::filesystem::remove(object);
    set_age(dir.file("s.c"), 100);
    if (c.object != Object::kMissing) {
      std::string bytes =
          empty_object_of(c.object == Object::kNewerOfAnother ? dir.file("t.c") : dir.file("s.c"));
      if (c.object == Object::kNewerCut) bytes.resize(bytes.size() - 20);
      write_file(object, bytes);
      set_age(object, c.object == Object::kOlder ? 200 : c.object == Object::kSameTime ? 100 : 10);
    }
    bool ok = false;
    std::string printed = generate(c.mode, ok);
    EXPECT_TRUE(ok) << c.what;
    if (c.made) {
      EXPECT_EQ(count_of(printed, kHeading), 1) << c.what;
      EXPECT_EQ(printed.substr(0, kHeading.size() + 1), "\r" + kHeading) << c.what;
      EXPECT_EQ(printed.back(), '\n') << c.what;
    } else {
      EXPECT_EQ(printed, "") << c.what;
    }
  }
}

// Link makes nothing and prints nothing; it refuses a kept object file that
// does not fit its source, and leaves a missing one to the refresh.
TEST_F(GenerationTest, LinkRefusesObjectsThatDoNotFitTheirSource) {
  struct Case {
    const char* what;
    std::string header_source;  // empty: no object file
    bool cut;                   // the trailer cut off
    bool ok;
  } cases[] = {
      {"its own", dir.file("s.c"), false, true},
      {"missing", "", false, true},
      {"of another source", dir.file("t.c"), false, false},
      {"of a source whose path ends like it", "s.c", false, false},
      {"of a source whose path begins like it", dir.file("s.c.c"), false, false},
      {"trailer cut off", dir.file("s.c"), true, false},
  };
  for (const Case& c : cases) {
    reset_project();
    reset_errors();
    std::string object = add_source("s.c");
    std::filesystem::remove(object);
    std::string bytes;
    if (!c.header_source.empty()) {
      // The paths "s.c" and dir's "s.c.c" share only an end or a beginning with the real source
      // path, so these cases pass only if whole paths are compared.
      bytes = empty_object_of(c.header_source);
      if (c.cut) bytes.resize(bytes.size() - 20);
      write_file(object, bytes);
    }
    bool ok = !c.ok;
    EXPECT_EQ(generate(GenerationMode::kLink, ok), "") << c.what;
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(error_record().code, c.ok ? kErrNone : kErrForeignObject) << c.what;
    // The error names the object file, not the source it fails to fit.
    EXPECT_EQ(error_record().argument, c.ok ? "" : object) << c.what;
    EXPECT_EQ(error_record().module, c.ok ? Module::kNone : Module::kPrjct) << c.what;
    if (!bytes.empty()) {
      EXPECT_EQ(read_file(object), bytes) << c.what;  // nothing is made or changed
    }
  }
}

TEST_F(GenerationTest, HeadingOnceForAllSourcesAndNothingAtDis0) {
  add_source("a.c");
  add_source("b.c");
  add_source("c.c");
  bool ok = false;
  // Build makes objects that are already there too, so the second run below has the same work to
  // do and its silence comes from the display level alone.
  std::string printed = generate(GenerationMode::kBuild, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(count_of(printed, kHeading), 1);
  EXPECT_EQ(printed.back(), '\n');

  settings.dis = 0;

  set_display_level(settings.dis);
  printed = generate(GenerationMode::kBuild, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(printed, "");
}

TEST_F(GenerationTest, MissingSourceIsError6AfterEarlierSources) {
  add_source("here.c");
  // The order matters: the sources are taken in the order of their records, so here.c is made
  // before this one fails.
  add_source("gone.c", nullptr);
  bool ok = true;
  std::string printed = generate(GenerationMode::kBuild, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(count_of(printed, kHeading), 1);  // here.c was made
  EXPECT_EQ(error_record().code, kErrTimeStamp);
  EXPECT_EQ(error_record().argument, dir.file("gone.c"));
  EXPECT_EQ(error_record().module, Module::kPrjct);
}

TEST_F(GenerationTest, WithoutProjectIsAnInternalError) {
  bool ok = true;
  // SetUp left the project without records, and unlike the refresh, which then fails without an
  // error code, the generation reports one.
  generate(GenerationMode::kMake, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error_record().code, kErrInternal);
  EXPECT_EQ(error_record().module, Module::kPrjct);
}

TEST_F(GenerationTest, RefreshCopiesTotalsAndTrailerIntoTheRecords) {
  std::string first = add_source("s.c");
  std::string second = add_source("t.c");
  write_file(first, small_object(12));
  write_file(second, small_object(34));
  // A record whose object path is stale gets it anew from pof.
  ProjectRecord record;
  ASSERT_TRUE(read_record(2, record));
  record.set_object("elsewhere/t.lxo");
  ASSERT_TRUE(write_record(2, record));

  ASSERT_TRUE(refresh_project_records());
  Trailer expected;
  expected.offset = {56, 92, 92, 92, 92};
  for (std::int32_t i : {1, 2}) {
    ASSERT_TRUE(read_record(i, record));
    EXPECT_EQ(record.refreshed, 1);
    EXPECT_EQ(record.totals.lines, i == 1 ? 12 : 34);
    EXPECT_EQ(record.trailer, expected);
    EXPECT_EQ(record.object_path(), i == 1 ? first : second);
  }
}

TEST_F(GenerationTest, RefreshFailures) {
  // Only the source is written here, so the first refresh finds no object file.
  std::string object = add_source("s.c");
  // Missing object file: error 16 with the path under the current pof.
  EXPECT_FALSE(refresh_project_records());
  EXPECT_EQ(error_record().code, kErrOpenFile);
  EXPECT_EQ(error_record().argument, object);
  EXPECT_EQ(error_record().module, Module::kPrjct);

  // Too short for a trailer, or a trailer pointing past the end: no totals
  // to read, a read failure of the object file.
  const std::string damaged[] = {
      "short", Bytes().text(kHeader).zeros(10).raw({0x70, 0, 0, 0}).zeros(16).str()};
  // The second file has 39 + 10 + 20 = 69 bytes, long enough for a trailer, but its first offset
  // is 0x70 = 112, past the end.
  for (const std::string& bytes : damaged) {
    reset_errors();
    write_file(object, bytes);
    EXPECT_FALSE(refresh_project_records());
    EXPECT_EQ(error_record().code, kErrReadFile);
    EXPECT_EQ(error_record().argument, object);
    EXPECT_EQ(error_record().module, Module::kPrjct);
  }
  reset_errors();

  reset_project();
  // With no records the refresh fails but leaves the error code at 0.
  EXPECT_FALSE(refresh_project_records());
  EXPECT_EQ(error_record().code, 0);
}

}  // namespace
}  // namespace lx::test
