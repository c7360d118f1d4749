/*
 * Checks how the error record is filled and how the report text is built from it. A test sets
 * last_os_error as a failing system call would, reports an error, then compares the record or the
 * formatted report with the exact wording. Record and system number are shared state that outlives
 * a test, and the first error blocks later ones, so a reset has to come before each case that
 * expects its own error.
 */
#include "base/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/files.h"

namespace lx {
namespace {

// Resets on both sides of a test: before it, so that an earlier error cannot hold the record, and
// after it, so that none is left for other tests in the same process.
class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_errors(); }
  void TearDown() override { reset_errors(); }
};

TEST_F(ErrorsTest, ReportOfAnOpenFailure) {
  last_os_error = ENOENT;
  // The return value is the code that stood before the call, so 0 means that this error was the
  // one recorded.
  EXPECT_EQ(report_error(kErrOpenProject, "/tmp/lx_a0b1c.tmp", Module::kPrjct), 0);
  std::string report = format_error_report();
  // Taken from the record instead of written out, so the expected text holds whatever the line
  // number is. The last check only asks that it is above zero.
  std::string line = std::to_string(error_record().line);
  EXPECT_EQ(report,
            "\nError: Failed on open project file! (/tmp/lx_a0b1c.tmp)\n\n"
            "    Error #: 2\n"
            "Msg from OS: 2 = No such file or directory\n"
            "  LX module: prjct\n"
            "  LX line #: " +
                line + "\n\n");
  EXPECT_GT(error_record().line, 0);
}

TEST_F(ErrorsTest, TheFirstErrorStands) {
  last_os_error = ENOENT;
  EXPECT_EQ(report_error(kErrOpenFile, "first", Module::kContf), 0);
  last_os_error = EACCES;
  // The second report changes nothing and returns the code already standing; argument, system
  // number and module all stay those of the first call.
  EXPECT_EQ(report_error(kErrReadFile, "second", Module::kConv), kErrOpenFile);
  EXPECT_EQ(error_record().code, kErrOpenFile);
  EXPECT_EQ(error_record().argument, "first");
  EXPECT_EQ(error_record().os_error, ENOENT);
  EXPECT_EQ(error_record().module, Module::kContf);
  // The reset returns the code it clears, and it sets last_os_error to 0 as well.
  EXPECT_EQ(reset_errors(), kErrOpenFile);
  EXPECT_EQ(error_record().code, 0);
  EXPECT_EQ(last_os_error, 0);
}

TEST_F(ErrorsTest, MessageLinesInTheirFiveForms) {
  struct Case {
    int code;
    const char* line;
  };
  const Case cases[] = {
      {kErrIllegalBlockLevel,
       "Error: Illegal level of block. Probably due to a syntax error. (arg)\n"},
      {kErrNoMatchingFiles, "Error: No matching file(s)! (arg)\n"},
      {kErrCreateTemporary, "Error: Failed on create temporary file: arg\n"},
      {kErrCopyBytes, "Error: Failed on copy filebytes to arg\n"},
      {kErrLineTooLong, "Error: To long line in sourcefile! Max length of a line is 255. (arg)\n"},
      {kErrFunctionNameTooLong, "Error: Function name is to long. Max length is 78. (arg)\n"},
      {kErrIdentifierTooLong, "Error: Identifier name is to long. Max length is 78. (arg)\n"},
      {kErrTooManyBlockLevels, "Error: To many {-block-} levels in sourcefile (max is 15) (arg)\n"},
      {kErrForeignObject, "Error: Object file damaged or made for another source! (arg)\n"},
      {kErrSharedObject, "Error: Two sources would share one object file! (arg)\n"},
  };
  for (const Case& c : cases) {
    reset_errors();
    report_error(c.code, "arg", Module::kScanf);
    std::string report = format_error_report();
    // The report opens with a newline, so the search starts at 1. The position found then serves
    // as the length, which keeps the closing newline: in "\nab\n" it is 3, and substr(1, 3) gives
    // "ab\n".
    EXPECT_EQ(report.substr(1, report.find('\n', 1)), c.line) << c.code;
  }
}

TEST_F(ErrorsTest, CodesThatDropTheSystemNumber) {
  for (int code = 0; code < kErrorCodeCount; ++code) {
    reset_errors();
    last_os_error = EACCES;
    report_error(code, Module::kMain);
    // These codes record 0 although EACCES was set just before; the others, code 0 included, keep
    // it. A new code is expected to keep the number until it is listed here.
    bool dropped = code == 7 || code == 8 || code == 10 || code == 17 || code == 18 || code == 19 ||
                   code == 20 || code == 21 || code == 25 || code == 27 || code == 28 ||
                   code == 29 || code == 30 || code == 31;
    EXPECT_EQ(error_record().os_error, dropped ? 0 : EACCES) << code;
    EXPECT_FALSE(error_message(code).empty());
  }
}

TEST_F(ErrorsTest, NothingRecorded) {
  EXPECT_EQ(format_error_report(),
            "\nError: Unknown error, or no error at all!\n\n"
            "    Error #: 0\n"
            "Msg from OS: 0 = None\n"
            "  LX module: N/A\n"
            "  LX line #: 0\n\n");
}

TEST_F(ErrorsTest, ArgumentIsCutTo79Characters) {
  report_error(kErrOpenFile, std::string(100, 'x'), Module::kConv);
  EXPECT_EQ(error_record().argument, std::string(79, 'x'));
}

// A scanner error names the source and the line where the scan stopped;
// a path of the longest length keeps its whole line number.
TEST_F(ErrorsTest, ScannerErrorsSayWhere) {
  struct Case {
    int code;
    std::string path;
    std::int32_t source_line;
    std::string message_line;
  };
  // With ":2147483647" added the argument has 79 + 11 = 90 characters. The cut to 79 applies to
  // the path alone, before the number is appended, as the case with 90 letters shows.
  const std::string longest(79, 'p');
  const Case cases[] = {
      {kErrLineTooLong, "a/b.c", 7,
       "Error: To long line in sourcefile! Max length of a line is 255. (a/b.c:7)\n"},
      {kErrTooManyBlockLevels, "b.c", 1,
       "Error: To many {-block-} levels in sourcefile (max is 15) (b.c:1)\n"},
      {kErrIllegalBlockLevel, longest, 2147483647,
       "Error: Illegal level of block. Probably due to a syntax error. (" + longest +
           ":2147483647)\n"},
      {kErrFunctionNameTooLong, "f.c", 12,
       "Error: Function name is to long. Max length is 78. (f.c:12)\n"},
      {kErrIdentifierTooLong, std::string(90, 'q'), 3,
       "Error: Identifier name is to long. Max length is 78. (" + std::string(79, 'q') + ":3)\n"},
  };
  for (const Case& c : cases) {
    reset_errors();
    // Set so that the "0 = None" expected below proves that these codes drop the system number.
    last_os_error = EACCES;
    EXPECT_EQ(report_error_at(c.code, c.path, c.source_line, Module::kScanf), 0);
    std::string report = format_error_report();
    EXPECT_EQ(report.substr(1, report.find('\n', 1)), c.message_line) << c.code;
    EXPECT_NE(report.find("\n    Error #: " + std::to_string(c.code) +
                          "\nMsg from OS: 0 = None\n  LX module: scanf\n  LX line #: "),
              std::string::npos)
        << report;
  }
  // Only the first error counts, here as everywhere.
  EXPECT_NE(report_error_at(kErrLineTooLong, "other.c", 1, Module::kScanf), 0);
  // The loop does not reset after its last case, so that case's argument must still stand here.
  EXPECT_EQ(error_record().argument, std::string(79, 'q') + ":3");
}

TEST_F(ErrorsTest, InternalErrorMessageSpansThreeLines) {
  report_error(kErrInternal, "ignored", Module::kAlloc);
  EXPECT_EQ(format_error_report().substr(0, 60),
            "\nError: A rare error due to a bug in the program. Please wri");
  // The blank line follows "help!" directly, so the argument passed in is not printed for this
  // code.
  EXPECT_NE(format_error_report().find("error (if possible). Then contact the author to get "
                                       "help!\n\n    Error #: 5\n"),
            std::string::npos);
}

}  // namespace
}  // namespace lx
