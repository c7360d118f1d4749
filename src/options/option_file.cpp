/*
 * Turns the current settings into commented name[value] lines and feeds such lines back through
 * the option parser. Writing and previewing share one formatter, so the preview matches what
 * reaches the disk. Reading goes line by line and applies options as it goes: a failure halfway
 * leaves the earlier assignments in place.
 */
#include "options/option_file.h"

#include <string>

#include "base/errors.h"
#include "options/parser.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/system.h"

namespace lx {

namespace {

constexpr std::size_t kLineBuffer = 1500;

std::string value_text(const OptionInfo& option) {
  switch (option.kind) {
    case OptionKind::kSwitch:
      return settings.*option.number ? "+" : "-";
    case OptionKind::kText:
      return settings.*option.text;
    default:
      return std::to_string(settings.*option.number);
  }
}

// Groups count from 1, headings from 0. Actions carry group 0, so no action gets a line here and
// value_text never meets their null field pointers.
std::string group_text(int group) {
  std::string text = "\t; ";
  text += kGroupHeadings[static_cast<std::size_t>(group - 1)];
  text += ":\n";
  for (const OptionInfo& option : kOptionTable) {
    if (option.group != group) continue;
    text += option.name;
    text += '[' + value_text(option) + "]\t; ";
    text += option.description;
    text += "\n";
  }
  if (group < kGroupCount) text += "\n";
  return text;
}

}  // namespace

namespace {

// Allocated and never freed, so the list stays usable while static objects are destroyed at exit.
std::vector<std::string>& written = *new std::vector<std::string>;

}  // namespace

const std::vector<std::string>& written_option_files() {
  return written;
}

std::string option_file_text() {
  std::string text;
  for (int group = 1; group <= kGroupCount; ++group) text += group_text(group);
  return text;
}

bool write_option_file(std::string_view name) {
  File* file = open_file(name, "wt");
  if (!file) {
    report_error(kErrOpenOptionFile, name, Module::kOptfi);
    return false;
  }
  // Recorded before the first byte is written, so a file left incomplete by a failed write is
  // listed too.
  written.emplace_back(name);
  for (int group = 1; group <= kGroupCount; ++group) {
    if (!write_bytes(file, group_text(group))) {
      close_file(file);
      return false;
    }
  }
  return close_file(file);
}

bool read_option_file(std::string_view name, ParsedSources& sources) {
  File* file = open_file(name, "rt");
  if (!file) {
    report_error(kErrOpenOptionFile, name, Module::kOptfi);
    return false;
  }
  std::string line;
  for (;;) {
    if (!read_line(line, kLineBuffer, file)) {
      // The error code is examined before close_file runs, so closing cannot disturb the
      // distinction between end of file and a read failure.
      bool at_end = last_os_error == 0;
      close_file(file);
      return at_end;
    }
    bool complete = !line.empty() && line.back() == '\n';
    // A last line without a newline is accepted up to 1498 characters; at 1499 it counts as cut
    // off and ends the reading.
    if (!complete && line.size() >= kLineBuffer - 1) {
      close_file(file);
      return false;
    }
    std::size_t comment = line.find(';');
    if (comment != std::string::npos) line.resize(comment);
    if (!parse_options(line, ParseMode::kOptionFile, sources)) {
      close_file(file);
      return false;
    }
  }
}

void read_default_option_files(ParsedSources& sources) {
  std::string first =
      program_directory + std::string(kDefaultOptionName) + std::string(kOptionExtension);
  std::string second =
      current_directory() + std::string(kDefaultOptionName) + std::string(kOptionExtension);
  // The current directory comes second, so its values override those of the program directory.
  // When both names are equal the file is read once.
  if (!program_directory.empty()) (void)read_option_file(first, sources);
  if (second != first) (void)read_option_file(second, sources);
  reset_errors();
}

}  // namespace lx
