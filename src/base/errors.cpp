/*
 * Keeps one process-wide error record and turns it into the text shown when a run fails. The
 * report functions funnel into the basic `report_error`, which fills the record while its code is
 * 0; the wrappers then add an argument if that call was the one that recorded. A constant table
 * indexed by error code decides the wording, where the argument goes and whether the system's
 * error number is kept. Formatting reads the record without changing it, so `reset_errors` must
 * run before another error can be recorded.
 */
#include "base/errors.h"

#include <array>
#include <cstdio>

#include "platform/files.h"
#include "platform/system.h"

namespace lx {

namespace {

enum class Form { kMessage, kWithArgument, kMessageArgument, kWithLimit255, kWithLimit78 };

struct ErrorInfo {
  const char* message;
  Form form;
  // False where the program itself found the fault: a system error number left from an earlier
  // call would be misleading, and `run_main` would return it as the exit code instead of 255.
  bool keeps_os_error;
};

// The index is the `ErrorCode` value, so the order must match the enum. A row left out at the end
// still compiles and leaves a null message.
constexpr std::array<ErrorInfo, kErrorCodeCount> kErrors = {{
    {"Unknown error, or no error at all!", Form::kMessage, true},
    {"No matching file(s)!", Form::kWithArgument, true},
    {"Failed on open project file!", Form::kWithArgument, true},
    {"Failed on write to file!", Form::kWithArgument, true},
    {"Failed on create project file!", Form::kWithArgument, true},
    {"A rare error due to a bug in the program. Please write down the\n"
     "below information and a short description of what caused this\n"
     "error (if possible). Then contact the author to get help!",
     Form::kMessage, true},
    {"Can't fetch time stamp, or file not found!", Form::kWithArgument, true},
    {"Conflicting options: Can't link map without making .lxo-files!", Form::kMessage, false},
    {"Unknown generate method!", Form::kMessage, false},
    // The system's reason is kept: without it a full file table or a
    // folder that refuses the file reads as no reason at all.
    {"Failed on create temporary file:", Form::kMessageArgument, true},
    {"To many arguments from system! (Try to use an option file.)", Form::kMessage, false},
    {"Failed on open temporary file!", Form::kWithArgument, true},
    {"Failed on sort contents of file!", Form::kWithArgument, true},
    {"Seek error!", Form::kWithArgument, true},
    {"Out of memory! (Try to split source into smaller modules)", Form::kMessage, true},
    {"Failed on read file!", Form::kWithArgument, true},
    {"Failed on open file!", Form::kWithArgument, true},
    {"Unknown or illegal argument of option! (Using default)", Form::kWithArgument, false},
    {"Only one sourcefile can be specified if some has wildcard(s)!", Form::kMessage, false},
    {"Unknown option or switch!", Form::kWithArgument, false},
    {"To long line in sourcefile! Max length of a line is", Form::kWithLimit255, false},
    {"To many {-block-} levels in sourcefile (max is 15)", Form::kWithArgument, false},
    {"Failed on create final map file", Form::kWithArgument, true},
    {"Failed on open sourcefile", Form::kWithArgument, true},
    {"Failed on open options file", Form::kWithArgument, true},
    {"Illegal level of block. Probably due to a syntax error.", Form::kWithArgument, false},
    {"Failed on copy filebytes to", Form::kMessageArgument, true},
    {"Function name is to long. Max length is", Form::kWithLimit78, false},
    {"Identifier name is to long. Max length is", Form::kWithLimit78, false},
    {"Object file damaged or made for another source!", Form::kWithArgument, false},
    {"Two sources would share one object file!", Form::kWithArgument, false},
    {"Source file is also a file this run writes!", Form::kWithArgument, false},
}};

// Indexed by the value of `Module`, so both lists must keep the same order.
constexpr std::array<const char*, 16> kModuleNames = {
    "N/A",   "main", "alloc", "contf", "conv",  "difid", "flow",  "funcr",
    "idlst", "linf", "optfi", "optio", "prjct", "prtlk", "scanf", "sortf"};

ErrorRecord record;

}  // namespace

const char* module_name(Module module) {
  return kModuleNames[static_cast<std::size_t>(module)];
}

const ErrorRecord& error_record() {
  return record;
}

std::string_view error_message(int code) {
  if (code < 0 || code >= kErrorCodeCount) return {};
  return kErrors[static_cast<std::size_t>(code)].message;
}

int report_error(int code, Module module, int line) {
  // A nonzero return tells the wrappers that an earlier error stands, so they leave its argument
  // alone.
  if (record.code != 0) return record.code;
  record.code = code;
  // Read at the time of the report, so a call made between the failure and the report can change
  // the number recorded.
  record.os_error = last_os_error;
  record.module = module;
  record.line = line;
  record.argument.clear();
  // The range is tested before the table is indexed; a code outside it is still recorded, with its
  // system number.
  if (code >= 0 && code < kErrorCodeCount &&
      !kErrors[static_cast<std::size_t>(code)].keeps_os_error) {
    record.os_error = 0;
  }
  return 0;
}

int report_error(int code, std::string_view argument, Module module, int line) {
  // `line` is handed on explicitly, since the default argument would give this line instead of the
  // caller's.
  int before = report_error(code, module, line);
  if (before == 0) record.argument = std::string(argument.substr(0, 79));
  return before;
}

int report_error_at(int code, std::string_view path, std::int32_t source_line, Module module,
                    int line) {
  int before = report_error(code, path, module, line);
  if (before == 0) record.argument += ':' + std::to_string(source_line);
  return before;
}

int report_error(int code, const File* file, Module module, int line) {
  // A null `file`, or one without a name, is reported with an empty argument.
  const char* name = file ? file_name_of(file) : nullptr;
  return report_error(code, name ? std::string_view(name) : std::string_view(), module, line);
}

int reset_errors() {
  int before = record.code;
  record = ErrorRecord{};
  last_os_error = 0;
  return before;
}

// Code 20 with argument "a.c:12" takes the form `kWithLimit255`, so its message is followed by "
// 255. (a.c:12)".
std::string format_error_report() {
  if (record.code < 0 || record.code >= kErrorCodeCount) return {};
  const ErrorInfo& info = kErrors[static_cast<std::size_t>(record.code)];
  std::string out = "\nError: ";
  out += info.message;
  switch (info.form) {
    case Form::kMessage:
      break;
    case Form::kWithArgument:
      out += " (" + record.argument + ")";
      break;
    case Form::kMessageArgument:
      out += " " + record.argument;
      break;
    case Form::kWithLimit255:
      out += " 255. (" + record.argument + ")";
      break;
    case Form::kWithLimit78:
      out += " 78. (" + record.argument + ")";
      break;
  }
  std::string os_text = record.os_error == 0 ? "None" : os_error_text(record.os_error);
  out += "\n\n    Error #: " + std::to_string(record.code) +
         "\nMsg from OS: " + std::to_string(record.os_error) + " = " + os_text +
         "\n  LX module: " + module_name(record.module) +
         "\n  LX line #: " + std::to_string(record.line) + "\n\n";
  return out;
}

// The report goes with the rest of the console text, to standard output;
// to standard error when standard output is what failed, or refuses it.
void print_error_report() {
  std::string report = format_error_report();
  bool output_failed = record.code == kErrWriteFile && record.argument == kStandardOutput;
  if (output_failed || !write_stdout(report)) write_stderr(report);
}

}  // namespace lx
