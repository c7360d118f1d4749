#include "driver/run.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "base/memory.h"
#include "driver/cleanup.h"
#include "driver/output_guard.h"
#include "map/map_frame.h"
#include "map/outputs.h"
#include "options/help.h"
#include "options/long_options.h"
#include "options/option_file.h"
#include "options/parser.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "project/project_file.h"
#include "project/source_names.h"
#include "query/queries.h"

namespace lx {

bool join_arguments(int argc, const char* const* argv, std::string& command_line) {
  command_line.clear();
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (command_line.size() + argument.size() > kMaxCommandLine) {
      report_error(kErrTooManyArguments, Module::kMain);
      return false;
    }
    command_line += argument;
    command_line += ' ';
  }
  return true;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  // Iterative matching with one backtrack point for the last "*".
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// The lines a query printed in this run, for the exit code.
std::int64_t query_answers = 0;

// With kept object files, those an earlier run checked and that have not
// changed since are not read whole again. The test seam counts every file
// operation in order, so with a fault to inject nothing more is read.
bool generate_all(GenerationMode mode, QueryFiles& files) {
  // A query whose kept files all stand as its name index recorded them has
  // nothing to check or make.
  if (files.unchanged()) return run_query(query_answers, nullptr, files);
  CheckedObjects checked;
  CheckedObjects* kept = settings.dtu == 0 && !faults_active() ? &checked : nullptr;
  if (kept != nullptr && mode != GenerationMode::kBuild) read_earlier_checks(checked);
  if (!generate_objects(mode, kept)) return false;
  if (long_settings.is_query()) return run_query(query_answers, kept, files);
  if (settings.gen != 2 && !generate_outputs()) return false;
  return true;
}

// The matching plain files of a pattern, in byte order of their names.
bool matching_files(std::string_view pattern, const std::string& directory,
                    std::vector<std::string>& names) {
  names.clear();
  std::vector<DirectoryEntry> entries;
  if (!list_directory(directory, entries)) return false;
  std::string_view file_pattern = pattern.substr(directory.size());
  for (const DirectoryEntry& entry : entries) {
    if (entry.is_directory || entry.name.empty() || entry.name[0] == '.') continue;
    if (wildcard_match(file_pattern, entry.name)) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return true;
}

// The work files and the outputs' temporaries that runs killed outright
// left in the folders this run writes in (one listing of each) go: a run
// alive holds the lock of each name it made, a killed one holds none.
// A source of the run is never taken for such a name, though it may look
// like one: the file names of the sources and patterns that could be are
// kept aside.
void sweep_killed_runs() {
  std::string project_folder = temp_names.tmpprj;
  to_directory(project_folder);
  std::vector<std::string> sources;
  for (const ProjectRecord& record : project.records) {
    std::string name = name_part(record.source_path());
    if (has_wildcards(name) || has_run_file_form(name)) sources.push_back(std::move(name));
  }
  KeepName keep;
  if (!sources.empty()) {
    keep = [sources = std::move(sources)](std::string_view name) {
      return std::any_of(sources.begin(), sources.end(),
                         [&](const std::string& source) { return wildcard_match(source, name); });
    };
  }
  name_outputs_after(temp_names.tmpprj);
  sweep_dead_temporaries_soon({project_folder, settings.ptf, settings.pmf, settings.pof},
                              std::move(keep));
}

}  // namespace

bool run_wildcard(GenerationMode mode, std::string_view pattern) {
  std::string directory(pattern);
  to_directory(directory);
  std::vector<std::string> names;
  bool listed = matching_files(pattern, directory, names);
  if (listed) skip_run_files(directory, names);
  if (!listed || names.empty()) {
    report_error(kErrNoMatchingFiles, pattern, Module::kMain);
    return false;
  }
  std::vector<std::string> sources;
  for (const std::string& name : names) sources.push_back(directory + name);
  if (!check_match_outputs(sources)) return false;
  for (const std::string& name : names) {
    reset_project();
    ProjectRecord record;
    clear_record(record);
    std::string source = directory + name;
    if (source.size() > kMaxPathLength) {  // it would be cut in the record
      last_os_error = ENAMETOOLONG;
      report_error(kErrOpenSource, source, Module::kMain);
      return false;
    }
    record.set_source(source);
    record.set_object(object_path_of(source));
    if (!append_record(record)) return false;
    QueryFiles files;  // never asked: each match is checked
    if (!generate_all(mode, files)) return false;
    // With dtu on, a match's object file goes as soon as its map is made;
    // the clean-up at the end only knows the project of the last match.
    if (settings.dtu) delete_file(record.object_path());
    if (!long_settings.is_query()) write_stdout("\n\n");
  }
  return true;
}

bool run_program(std::string_view command_line) {
  if (command_line.empty()) {
    write_stdout(std::string(kBanner) + "\n\n" + std::string(kUsage));
    return true;
  }
  clear_open_files();
  set_held_file_budget(&held_file_budget());
  reset_project();
  reset_settings();
  if (!long_settings.is_query()) say(3, "%s\n\n", std::string(kBanner).c_str());
  SourcesAhead ahead(command_line);  // a wof in a default option file never writes one
  ParsedSources sources({append_source});
  read_default_option_files(sources);
  if (!parse_options(command_line, ParseMode::kCommandLine, sources)) return false;
  if (long_settings.is_query()) set_display_level(settings.dis = 0);  // answers only
  if (!make_work_file_names()) return false;
  if (settings.met == 1 && settings.gen == 3) {
    report_error(kErrLinkWithoutMake, Module::kMain);
    return false;
  }
  if (project.count == 0) return true;
  sweep_killed_runs();
  if (!assign_object_paths()) return false;
  // A pattern names no file: its matches are checked by run_wildcard.
  bool pattern = false;
  if (project.count == 1) {
    ProjectRecord record;
    if (!read_record(1, record)) return false;
    pattern = has_wildcards(record.source_path());
  }
  QueryFiles files;
  if (!pattern) files.ask(no_source_is_a_run_file);
  if (!pattern && !files.unchanged() && !check_project_outputs()) return false;
  GenerationMode mode;
  switch (settings.met) {
    case 1:
      mode = GenerationMode::kLink;
      break;
    case 2:
      mode = GenerationMode::kMake;
      break;
    case 3:
      mode = GenerationMode::kBuild;
      break;
    default:
      report_error(kErrUnknownMethod, Module::kMain);
      return false;
  }
  if (project.count == 1) {
    ProjectRecord record;
    if (!read_record(1, record)) return false;
    if (has_wildcards(record.source_path())) return run_wildcard(mode, record.source_path());
  }
  if (!generate_all(mode, files)) return false;
  close_project();
  return true;
}

bool run_convention_flags(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help") {
      write_stdout(std::string(kUsage) + "\n" + help_text("") + "\n" + long_options_help());
      return true;
    }
    if (argument == "--version") {
      write_stdout("lx " + std::string(kVersion) + "\n" + std::string(kBanner) + "\n");
      return true;
    }
  }
  return false;
}

int run_main(int argc, const char* const* argv) {
  // First of all, so that an interrupt at any later moment ends the way
  // on_break ends a run, never by the signal's default action.
  install_on_break();
  // Before anything is opened: with a closed standard output, the first file
  // opened would receive the console text.
  if (!fill_closed_standard_streams()) return 255;
  reset_errors();
  make_stdout_unbuffered();
  batch_stdout();
  std::string fault_problem = read_fault_environment();
  if (!fault_problem.empty()) {
    write_stdout(fault_problem);
    flush_stdout();
    return 255;
  }
  if (run_convention_flags(argc, argv)) return 0;
  program_directory = find_program_directory(argc > 0 ? argv[0] : nullptr);
  std::vector<const char*> arguments;
  bool ok = take_long_options(argc, argv, arguments);
  arguments.insert(arguments.begin(), argc > 0 ? argv[0] : "lx");
  std::string command_line;
  ok = ok && join_arguments(static_cast<int>(arguments.size()), arguments.data(), command_line);
  bool started = false;
  if (ok) {
    started = true;
    try {
      ok = run_program(command_line);
    } catch (const std::bad_alloc&) {
      last_os_error = ENOMEM;  // the system refused memory
      report_error(kErrOutOfMemory, Module::kMain);
      ok = false;
    }
  }
  // The answers of a query count only once standard output took them all.
  if (ok && long_settings.is_query() && !finish_stdout()) {
    report_error(kErrWriteFile, kStandardOutput, Module::kMain);
    ok = false;
  }
  int code = 0;
  if (!ok) {
    // A reader of the answers that went away (a pipe into head) wants no
    // more of them, nor a report: the run ends with the error's number and
    // says nothing, as a tool that the broken pipe's signal ends.
    const ErrorRecord& error = error_record();
    bool reader_left =
        error.code == kErrWriteFile && error.argument == kStandardOutput && error.os_error == EPIPE;
    if (!reader_left) print_error_report();
    int os_error = error_record().os_error;
    code = os_error != 0 ? os_error : 255;
  } else if (long_settings.is_query() && query_answers == 0) {
    code = 1;  // as grep: no answer
  }
  if (started) exit_cleanup();
  flush_stdout();
  // Nothing is left to interrupt: what follows is the end of the process,
  // which tears down what the handler reads.
  block_break_signals();
  return code;
}

}  // namespace lx
