/*
 * Runs make_object_file on small C sources written to a temporary directory and checks the bytes
 * of the work files, the object file, the error record and the count of open files. Expected
 * records are built by hand, byte by byte, so a change in record layout shows up here as a
 * mismatch. The work file names, display level, errors and open files are global state, which the
 * fixture sets before each test and puts back after it. Tests that go through several failing
 * cases also clear the errors between them, so that no check reads the code of an earlier case.
 */
#include "scan/scanner.h"
#include "project/object_making.h"

#include <gtest/gtest.h>

#include <string>

#include "base/console.h"
#include "base/errors.h"
#include "object/work_files.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "test_util.h"

namespace lx {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Takes integers so that zero bytes survive; a string built from a literal would end at the first
// one.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// An 84-byte occurrence record of a short name.
std::string occurrence(const std::string& name, int line) {
  // The name must not exceed 80 characters, or the unsigned subtraction wraps around. "g" gets 79
  // zero bytes after it.
  std::string record = name + std::string(80 - name.size(), '\0');
  // The line number is stored low byte first with the upper three bytes fixed at zero, so this
  // works for lines up to 255.
  return record + bytes({line, 0, 0, 0});
}

class ScanSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    close_all_files();
    reset_errors();
    saved_names_ = temp_names;
    saved_dis_ = settings.dis;
    settings.dis = 0;
    set_display_level(settings.dis);
    for (int n = 1; n <= 7; ++n) {
      // The array counts from 0 and the file names from 1: lx_work1.tmp goes to tmp[0].
      temp_names.tmp[static_cast<std::size_t>(n - 1)] =
          dir_.file("lx_work" + std::to_string(n) + ".tmp");
    }
  }
  void TearDown() override {
    temp_names = saved_names_;
    settings.dis = saved_dis_;
    set_display_level(settings.dis);
    // Runs before dir_ is destroyed, so no file in it is still open at that point.
    close_all_files();
    reset_errors();
  }

  std::string source(const std::string& text) {
    write_file(source_path(), text);
    return source_path();
  }
  std::string source_path() const { return dir_.file("main.c"); }
  std::string object() const { return dir_.file("main.lxo"); }
  std::string work(int n) const { return read_file(temp_names.work(n)); }
  bool object_exists() const { return std::filesystem::exists(object()); }

  TempDir dir_;
  TempNames saved_names_;
  std::int16_t saved_dis_ = 2;
};

TEST_F(ScanSourceTest, WritesTheFourWorkFilesWhateverTheLineEnd) {
  const char* texts[] = {
      "int f(int a)\n{\n  return g(a);\n}\n",
      "int f(int a)\r\n{\r\n  return g(a);\r\n}\r\n",
      "int f(int a)\n{\n  return g(a);\n}",
  };
  // Four bytes a line. The first is the block depth after the line: 0 for the header, 1 once the
  // brace opens, 0 again after it closes.
  std::string lines =
      bytes({0x00, 0x40, 0, 0, 0x01, 0x40, 0, 0, 0x01, 0x40, 0, 0, 0x00, 0x40, 0, 0});
  std::string function(104, '\0');
  function[0] = 'f';
  function[79] = 1;  // bodyOpen
  function[80] = 1;  // headerLine
  function[84] = 2;  // bodyLine
  function[88] = 1;  // callCount
  function[92] = 4;  // lineCount
  // Lower than the four lines of the function, although all four line records above carry 0x40, so
  // the two counts can't be derived from each other.
  function[98] = 2;  // codeLines
  for (const char* text : texts) {
    ASSERT_TRUE(make_object_file(source(text), object(), temp_names)) << text;
    EXPECT_EQ(work(1), occurrence("g", 3));
    EXPECT_EQ(work(2), lines);
    EXPECT_EQ(work(3), function);
    // Parameter and use both count as identifiers, while f, the called g and the keywords stay out
    // of this file.
    EXPECT_EQ(work(4), occurrence("a", 1) + occurrence("a", 3));
    EXPECT_TRUE(object_exists());
    EXPECT_EQ(open_file_count(), 0);
  }
}

TEST_F(ScanSourceTest, EmptySourceStillBuildsAnObjectFile) {
  // An empty source has zero lines, not one empty line, so even the line records are empty.
  ASSERT_TRUE(make_object_file(source(""), object(), temp_names));
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(work(n), "") << n;
  EXPECT_TRUE(object_exists());
}

TEST_F(ScanSourceTest, ContinuedDirectiveReadInTextMode) {
  ASSERT_TRUE(make_object_file(source("#define M { \\\r\n }\r\nint k;\r\n"), object(), temp_names));
  // Both lines of the directive have 1 in the third byte, and its braces leave the depth at 0. The
  // declaration after it has neither mark, so the directive ends with its continuation.
  EXPECT_EQ(work(2), bytes({0x00, 0x40, 1, 0, 0x00, 0x40, 1, 0, 0x00, 0x40, 0, 0}));
  EXPECT_EQ(work(4), occurrence("k", 3));
}

TEST_F(ScanSourceTest, LinesUpTo255CharactersWithTheirNewline) {
  struct Case {
    std::string text;
    bool accepted;
    const char* where = "";  // the ":line" of the error
  };
  // The newline counts towards the limit: 254 spaces plus newline make 255 and pass, 255 plus
  // newline make 256 and fail. A last line without newline may therefore hold 255 characters
  // itself.
  const Case cases[] = {
      {std::string(254, ' ') + "\n", true},
      {"x;\n" + std::string(255, ' '), true},  // the last line, without newline
      {std::string(255, ' ') + "\n", false, ":1"},
      {"x;\n" + std::string(256, ' '), false, ":2"},
      {"x;\n" + std::string(400, ' ') + "\ny;\n", false, ":2"},
      {"x;\n\n" + std::string(400, ' ') + "\ny;\n", false, ":3"},
  };
  for (const Case& c : cases) {
    reset_errors();
    write_file(object(), "old");
    EXPECT_EQ(make_object_file(source(c.text), object(), temp_names), c.accepted) << c.text.size();
    EXPECT_EQ(read_file(object()) == "old", !c.accepted)
        << "a refused source keeps the object file before";
    // Holds for both outcomes: neither success nor refusal leaves the temporary output behind.
    EXPECT_FALSE(std::filesystem::exists(output_temporary_name(object())));
    EXPECT_EQ(open_file_count(), 0);
    if (!c.accepted) {
      EXPECT_EQ(error_record().code, kErrLineTooLong);
      EXPECT_EQ(error_record().argument, source_path() + c.where);
    }
  }
}

// The object file made so far is deleted; the one that stood there before
// is left as it was.
TEST_F(ScanSourceTest, ScanErrorsKeepTheObjectFileBefore) {
  struct Case {
    std::string text;
    int code;
  };
  // Sixteen open braces are one level too many, and a closing brace at depth 0 is refused. The
  // last two names are both 78 characters long; the leading digit makes the difference between the
  // two error codes.
  const Case cases[] = {
      {"int main(void)\n" + std::string(16, '{') + "\n", kErrTooManyBlockLevels},
      {"int x;\n}\n", kErrIllegalBlockLevel},
      {"int " + std::string(78, 'n') + "(void);\n", kErrIdentifierTooLong},
      {"0" + std::string(77, 'n') + "(void);\n", kErrFunctionNameTooLong},
  };
  for (const Case& c : cases) {
    reset_errors();
    write_file(object(), "old");
    EXPECT_FALSE(make_object_file(source(c.text), object(), temp_names));
    EXPECT_EQ(error_record().code, c.code);
    EXPECT_EQ(read_file(object()), "old") << c.code;
    EXPECT_FALSE(std::filesystem::exists(output_temporary_name(object()))) << c.code;
    EXPECT_EQ(open_file_count(), 0);
  }
}

TEST_F(ScanSourceTest, MissingSourceOpensNothing) {
  EXPECT_FALSE(make_object_file(source_path(), object(), temp_names));
  EXPECT_EQ(error_record().code, kErrOpenSource);
  EXPECT_EQ(error_record().argument, source_path());
  EXPECT_FALSE(object_exists());
  // The source is opened before the work files, so a failure there must not create them.
  EXPECT_FALSE(std::filesystem::exists(temp_names.work(1)));
  // Without this the directory case could pass on the code left by the missing file.
  reset_errors();
  EXPECT_FALSE(make_object_file(dir_.str(), object(), temp_names));  // a directory
  EXPECT_EQ(error_record().code, kErrOpenSource);
}

TEST_F(ScanSourceTest, ObjectFileThatCannotBeCreated) {
  std::string object_path = dir_.file("missing/main.lxo");
  EXPECT_FALSE(make_object_file(source("int x;\n"), object_path, temp_names));
  EXPECT_EQ(error_record().code, kErrOpenFile);
  // The error names the path the caller gave, not the temporary output name.
  EXPECT_EQ(error_record().argument, object_path);
  EXPECT_EQ(open_file_count(), 0);
}

TEST_F(ScanSourceTest, WorkFileThatCannotBeCreated) {
  for (std::size_t failing : {0u, 2u}) {
    reset_errors();
    std::string name = dir_.file("missing/lx_work.tmp");
    std::string saved = temp_names.tmp[failing];
    temp_names.tmp[failing] = name;
    EXPECT_FALSE(make_object_file(source("int x;\n"), object(), temp_names));
    // Restored before the next round, which would otherwise fail on tmp[0] again and never reach
    // tmp[2].
    temp_names.tmp[failing] = saved;
    EXPECT_EQ(error_record().code, kErrOpenTemporary);
    EXPECT_EQ(error_record().argument, name);
    EXPECT_FALSE(object_exists());
    EXPECT_EQ(open_file_count(), 0);
  }
}

// The scanner keeps the occurrences in memory beside tmp1 and tmp4 while
// they fit the budget, and gives that up when they outgrow it: 16000 calls
// outgrow a budget of 300000 bytes (the identifiers still fit it), so that
// run builds from the work files alone. Both give the same bytes.
TEST_F(ScanSourceTest, OccurrencesHeldOrNotGiveTheSameFiles) {
  std::string text = "int f(void)\n{\n";
  // The calls take 16000 * 84 = 1344000 bytes, far over the budget. A w name comes every twentieth
  // round, 800 in all or 67200 bytes, which stays under it.
  for (int i = 0; i < 16000; ++i) {
    text += "  g" + std::to_string(i % 50) + "();";
    text += i % 20 == 0 ? " w" + std::to_string(i % 13) + " = 1;\n" : "\n";
  }
  text += "}\n";
  std::string path = source(text);
  std::string held[5], given_up[5];
  ASSERT_TRUE(make_object_file(path, object(), temp_names));
  // Read now, because the second run writes to the same paths. Index 0 is the object file, 1 to 4
  // the work files.
  held[0] = read_file(object());
  for (int n = 1; n <= 4; ++n) held[n] = work(n);
  {
    test::ScopedBudget budget(300000);
    ASSERT_TRUE(make_object_file(path, object(), temp_names));
  }
  given_up[0] = read_file(object());
  for (int n = 1; n <= 4; ++n) given_up[n] = work(n);
  EXPECT_EQ(held[1].size(), 16000u * 84);
  // Compares inside EXPECT_TRUE so that a mismatch doesn't print files of over a megabyte.
  for (int n = 0; n <= 4; ++n) EXPECT_TRUE(held[n] == given_up[n]) << n;
}

TEST_F(ScanSourceTest, ProgressEveryTwentyOneLinesAndAtTheEnd) {
  settings.dis = 3;
  set_display_level(settings.dis);
  std::string text;
  for (int i = 0; i < 42; ++i) text += "x;\n";
  std::string path = source(text);
  ::testing::internal::CaptureStdout();
  // Kept in a variable rather than asserted here, since an early return would leave stdout
  // captured.
  bool scanned = make_object_file(path, object(), temp_names);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(scanned);
  // The count 42 appears twice: once as a multiple of 21 and once from the report at the end of
  // the scan.
  std::string expected = "\r" + path + ":\n\rScanning lines in source" +
                         "\rScanning lines in source (21)\rScanning lines in source (42)" +
                         "\rScanning lines in source (42)";
  // Only the start is compared, so output that follows the scan doesn't matter.
  EXPECT_EQ(printed.substr(0, expected.size()), expected);
}

}  // namespace
}  // namespace lx
