#include "driver/cleanup.h"

#include <algorithm>
#include <cstring>

#include "base/console.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/workers.h"
#include "project/project_file.h"

namespace lx {

namespace {

constexpr const char kBreakMessage[] =
    "\n\nOops! <Control-C> or <Control-Break> detected.\nTerminating program...\n";

// Prepared before the handler can run: the message as say() would print it.
char break_message[sizeof kBreakMessage + 8];

// Copies `path` into `out` with "\\" turned into "/".
void native_copy(char* out, std::size_t size, const char* path) {
  std::size_t i = 0;
  for (; path[i] && i + 1 < size; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
  out[i] = '\0';
}

void unlink_native(const char* path) {
  char native[4096];
  native_copy(native, sizeof native, path);
  signal_safe_unlink(native);
}

void delete_temporary_files() {
  for (const std::string& name : temp_names.tmp) unlink_native(name.c_str());
  if (!project.name.empty()) unlink_native(project.name.c_str());
  for (const std::string& name : temp_names.drawn_project_names) unlink_native(name.c_str());
}

// Everything it deletes is known in memory: by the time it runs, the
// clean-up may have deleted the project file already.
void on_break() {
  stop_workers_in_signal_handler();  // before anything they could still make is deleted
  if (say_shows(3)) signal_safe_write(break_message);
  close_all_files_in_signal_handler();
  // What the run had put in place stays, and so does every output it was
  // to replace: the new ones are deleted under their temporary names.
  delete_unfinished_outputs();
  if (settings.dtu) {
    std::size_t known =
        std::min(static_cast<std::size_t>(std::max(project.count, 0)), project.object_paths.size());
    for (std::size_t i = 0; i < known; ++i) unlink_native(project.object_paths[i].c_str());
  }
  delete_temporary_files();
  exit_now(255);
}

}  // namespace

void exit_cleanup() {
  close_all_files();  // deletes what was written of an unfinished output
  delete_unfinished_outputs();
  project.file = nullptr;
  if (settings.dtu) {
    // A record that cannot be read back is deleted by the path it was last
    // written with: a failed read must not leave the object files behind.
    for (std::int32_t i = 1; i <= project.count; ++i) {
      ProjectRecord record;
      if (read_record(i, record)) {
        delete_file(record.object_path());
      } else if (static_cast<std::size_t>(i) <= project.object_paths.size()) {
        delete_file(project.object_paths[static_cast<std::size_t>(i - 1)]);
      }
    }
    close_project();
  }
  for (const std::string& name : temp_names.tmp) {
    if (!name.empty()) delete_file(name);
  }
  if (!project.name.empty()) delete_file(project.name);
  for (const std::string& name : temp_names.drawn_project_names) delete_file(name);
}

void install_on_break() {
  std::strcpy(break_message, "\r");
  std::strcat(break_message, kBreakMessage);
  if (stdout_is_terminal()) std::strcat(break_message, "\x1b[K");
  install_break_handler(on_break);
}

}  // namespace lx
