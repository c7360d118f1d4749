// The error record of a run and its report.
//
// A failing operation calls `report_error` once, with the code that fits,
// an optional argument (usually a file name) and the reporting module; the
// line of the reporting statement is taken from the call site. Only the
// first report of a run counts. The driver prints it once at the end of a
// failed run and derives the exit code from its system error number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lx {

class File;

enum ErrorCode : int {
  kErrNone = 0,
  kErrNoMatchingFiles = 1,
  kErrOpenProject = 2,
  kErrWriteFile = 3,
  kErrCreateProject = 4,
  kErrInternal = 5,
  kErrTimeStamp = 6,
  kErrLinkWithoutMake = 7,
  kErrUnknownMethod = 8,
  kErrCreateTemporary = 9,
  kErrTooManyArguments = 10,
  kErrOpenTemporary = 11,
  kErrSortFile = 12,
  kErrSeek = 13,
  kErrOutOfMemory = 14,
  kErrReadFile = 15,
  kErrOpenFile = 16,
  kErrIllegalArgument = 17,
  kErrWildcardWithOthers = 18,
  kErrUnknownOption = 19,
  kErrLineTooLong = 20,
  kErrTooManyBlockLevels = 21,
  kErrCreateMap = 22,
  kErrOpenSource = 23,
  kErrOpenOptionFile = 24,
  kErrIllegalBlockLevel = 25,
  kErrCopyBytes = 26,
  kErrFunctionNameTooLong = 27,
  kErrIdentifierTooLong = 28,
  kErrForeignObject = 29,
  kErrSharedObject = 30,
  kErrSourceIsOutput = 31,
};
inline constexpr int kErrorCodeCount = 32;

enum class Module {
  kNone,
  kMain,
  kAlloc,
  kContf,
  kConv,
  kDifid,
  kFlow,
  kFuncr,
  kIdlst,
  kLinf,
  kOptfi,
  kOptio,
  kPrjct,
  kPrtlk,
  kScanf,
  kSortf,
};
const char* module_name(Module module);

struct ErrorRecord {
  int code = 0;
  int os_error = 0;
  std::string argument;  // at most 79 characters, and a ":line" after a source path
  Module module = Module::kNone;
  int line = 0;
};

// The record of the run (read-only for callers).
const ErrorRecord& error_record();

// Records an error unless one is recorded already. Returns the code that was
// recorded before (nonzero), or 0 when this call recorded.
int report_error(int code, Module module, int line = __builtin_LINE());
int report_error(int code, std::string_view argument, Module module, int line = __builtin_LINE());
// Records an error of the scanner, whose argument says where it stopped:
// the source path (cut to 79 characters), ":" and the source line number.
int report_error_at(int code, std::string_view path, std::int32_t source_line, Module module,
                    int line = __builtin_LINE());
// The same with the name under which `file` was opened (the open-file
// table's) as the argument.
int report_error(int code, const File* file, Module module, int line = __builtin_LINE());
// Clears the record and last_os_error; returns the code recorded before.
int reset_errors();
// The report of the recorded error, as print_error_report prints it.
std::string format_error_report();
void print_error_report();

// The message text of a code (empty for codes outside 0..31).
std::string_view error_message(int code);

}  // namespace lx
