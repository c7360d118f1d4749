#include "driver/cleanup.h"

#include <cstring>

#include "driver/console.h"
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

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The map file name of a source, as make_map_file_name composes it, without
// allocating.
void map_name_of(char* out, std::size_t size, const char* map_directory, const char* source) {
  std::size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < size) out[n++] = c;
  };
  std::size_t directory_length = std::strlen(map_directory);
  for (std::size_t i = 0; i < directory_length; ++i) put(map_directory[i]);
  if (directory_length > 0 && directory_length < 66 && !is_separator(map_directory[directory_length - 1])) {
    put('/');
  }
  const char* name = source;
  for (const char* c = source; *c; ++c) {
    if (is_separator(*c)) name = c + 1;
  }
  const char* end = name + std::strlen(name);
  for (const char* c = end; c > name + 1; --c) {
    if (c[-1] == '.') {
      end = c - 1;
      break;
    }
  }
  for (const char* c = name; c < end; ++c) put(*c);
  for (const char* c = ".lx"; *c; ++c) put(*c);
  out[n] = '\0';
}

bool read_project_record(std::int32_t i, unsigned char* bytes) {
  if (!project.valid || project.name.empty()) return false;
  char native[4096];
  native_copy(native, sizeof native, project.name.c_str());
  long offset = static_cast<long>(kProjectHeader.size() + 1 +
                                  static_cast<std::size_t>(i - 1) * kProjectRecordSize);
  return signal_safe_read_at(native, offset, bytes, kProjectRecordSize);
}

// The field of a record as a terminated text, whatever the record holds.
void record_text(char* out, const unsigned char* field, std::size_t width) {
  std::memcpy(out, field, width);
  out[width] = '\0';
}

void delete_temporary_files() {
  for (const std::string& name : temp_names.tmp) unlink_native(name.c_str());
  if (!project.name.empty()) unlink_native(project.name.c_str());
  for (const std::string& name : temp_names.drawn_project_names) unlink_native(name.c_str());
  for (const std::string& name : temp_names.worker_names) unlink_native(name.c_str());
}

void on_break() {
  stop_workers_in_signal_handler();  // before anything they could still make is deleted
  if (say_shows(3)) signal_safe_write(break_message);
  close_all_files_in_signal_handler();
  delete_unfinished_outputs();
  unsigned char bytes[kProjectRecordSize];
  char text[82];
  if (project.count >= 1 && read_project_record(1, bytes)) {
    char map_name[4096];
    record_text(text, bytes, 81);
    map_name_of(map_name, sizeof map_name, settings.pmf.c_str(), text);
    unlink_native(map_name);
  }
  if (settings.dtu) {
    for (std::int32_t i = 1; i <= project.count; ++i) {
      if (read_project_record(i, bytes)) {
        record_text(text, bytes + 81, 81);
        unlink_native(text);
      } else if (static_cast<std::size_t>(i) <= project.object_paths.size()) {
        unlink_native(project.object_paths[static_cast<std::size_t>(i - 1)].c_str());
      }
    }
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
  for (const std::string& name : temp_names.worker_names) delete_file(name);
  BreakGuard guard;  // the break handler reads the list
  temp_names.worker_names.clear();
}

void install_on_break() {
  std::strcpy(break_message, "\r");
  std::strcat(break_message, kBreakMessage);
  if (stdout_is_terminal()) std::strcat(break_message, "\x1b[K");
  install_break_handler(on_break);
}

}  // namespace lx
