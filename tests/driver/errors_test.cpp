/*
 * Checks how an error is recorded and turned into the report text. report_error stores a code, an
 * argument, a module and the current last_os_error in one shared record, which keeps its first
 * error until reset_errors clears it; format_error_report then builds the text from that record.
 * The tests set last_os_error by hand where a failed system call would, and must do so before
 * report_error, which takes the number at that moment.
 */
#include "driver/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/files.h"

namespace lx {
namespace {

// Resets before each test, since an error left in the record would make report_error refuse the
// new one, and after it, so that tests outside this fixture start clean too.
class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_errors(); }
  void TearDown() override { reset_errors(); }
};

TEST_F(ErrorsTest, ReportOfAnOpenFailure) {
  last_os_error = ENOENT;
  EXPECT_EQ(report_error(kErrOpenProject, "/tmp/lx_a0b1c.tmp", Module::kPrjct), 0);
  std::string report = format_error_report();
  // The line comes from the record itself, so the comparison would also pass with 0; the check for
  // a positive number at the end closes that gap. The two 2s in the report are different things:
  // the error code and ENOENT.
  std::string line = std::to_string(error_record().line);
  EXPECT_EQ(report,
            "\nError: Failed on open project file! (/tmp/lx_a0b1c.tmp)\n\n"
            "    Error #: 2\n"
            "Msg from OS: 2 = No such file or directory\n"
            "  LX module: prjct\n"
            "  LX line #: " + line + "\n\n");
  EXPECT_GT(error_record().line, 0);
}

TEST_F(ErrorsTest, TheFirstErrorStands) {
  last_os_error = ENOENT;
  EXPECT_EQ(report_error(kErrOpenFile, "first", Module::kContf), 0);
  last_os_error = EACCES;
  // A refused report returns the code that stands, while an accepted one returns 0.
  EXPECT_EQ(report_error(kErrReadFile, "second", Module::kConv), kErrOpenFile);
  EXPECT_EQ(error_record().code, kErrOpenFile);
  EXPECT_EQ(error_record().argument, "first");
  EXPECT_EQ(error_record().os_error, ENOENT);
  EXPECT_EQ(error_record().module, Module::kContf);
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
      {kErrIllegalBlockLevel, "Error: Illegal level of block. Probably due to a syntax error.\n"},
      {kErrNoMatchingFiles, "Error: No matching file(s)! (arg)\n"},
      {kErrCreateTemporary, "Error: Failed on create temporary file: arg\n"},
      {kErrCopyBytes, "Error: Failed on copy filebytes to arg\n"},
      {kErrLineTooLong, "Error: To long line in sourcefile! Max length of a line is 255. (arg)\n"},
      {kErrFunctionNameTooLong, "Error: Function name is to long. Max length is 78.\n"},
      {kErrIdentifierTooLong, "Error: Identifier name is to long. Max length is 78.\n"},
      {kErrTooManyBlockLevels, "Error: To many {-block-} levels in sourcefile (max is 15) (arg)\n"},
  };
  for (const Case& c : cases) {
    // Without this reset the first case would stand, and every later one would be compared with
    // its message.
    reset_errors();
    report_error(c.code, "arg", Module::kScanf);
    std::string report = format_error_report();
    // The report begins with a line feed. If the next one is at index p, p characters from index 1
    // reach up to and including it: for "\nAB\n", p is 3 and the result is "AB\n".
    EXPECT_EQ(report.substr(1, report.find('\n', 1)), c.line) << c.code;
  }
}

TEST_F(ErrorsTest, CodesThatDropTheSystemNumber) {
  for (int code = 0; code < kErrorCodeCount; ++code) {
    reset_errors();
    last_os_error = EACCES;
    report_error(code, Module::kMain);
    // These codes are stored with 0 even though last_os_error is EACCES, so an old system number
    // can't appear as their cause.
    bool dropped = code == 7 || code == 8 || code == 9 || code == 10 || code == 17 ||
                   code == 18 || code == 19 || code == 20 || code == 21 || code == 25 ||
                   code == 27 || code == 28 || code == 29;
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

TEST_F(ErrorsTest, InternalErrorMessageSpansThreeLines) {
  report_error(kErrInternal, "ignored", Module::kAlloc);
  EXPECT_EQ(format_error_report().substr(0, 60),
            "\nError: A rare error due to a bug in the program. Please wri");
  // The match runs from the last words of the message straight into the code line, so the argument
  // can't stand between them.
  EXPECT_NE(format_error_report().find("error (if possible). Then contact the author to get "
                                       "help!\n\n    Error #: 5\n"),
            std::string::npos);
}

}  // namespace
}  // namespace lx
