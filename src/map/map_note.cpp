#include "map/map_note.h"

#include <string_view>

#include "object/name_table.h"
#include "options/long_options.h"
#include "options/option_file.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/system.h"
#include "project/project_file.h"

namespace lx {

namespace {

constexpr std::string_view kDescriptionHeader = "lx map inputs 1\n";
constexpr const char kNoteLabel[] = "user.lx.map";
constexpr std::string_view kNoteHeader = "lxm1";

// A name of any bytes, told apart from what follows by its length.
void append_name(std::string& out, std::string_view name) {
  out += std::to_string(name.size());
  out += ':';
  out += name;
}

// The line of `name` with the version of the file at `path`; false when it
// cannot be looked at. The status-change time only `with_changed`: that of
// the program's file changes with every link made to it.
bool append_file(std::string& out, std::string_view name, std::string_view path,
                 bool with_changed = true) {
  FileVersion version;
  if (path.empty() || !file_version(path, version)) return false;
  if (!with_changed) version.changed = 0;
  append_name(out, name);
  for (std::int64_t value :
       {version.length, version.modified, version.changed, version.device, version.inode}) {
    out += ' ';
    out += std::to_string(value);
  }
  out += '\n';
  return true;
}

void append_settings(std::string& out) {
  out += option_file_text();
  out += "given " + std::to_string(settings.slf_given) + ' ' + std::to_string(settings.sli_given);
  out += "\nlong " + std::to_string(long_settings.formats) + ' ' +
         std::to_string(long_settings.externals) + ' ' + std::to_string(long_settings.reverse) +
         ' ' + std::to_string(long_settings.depth) + ' ';
  append_name(out, long_settings.tree);
  out += '\n';
}

std::string describe_inputs(const std::string& map_path) {
  std::string out(kDescriptionHeader);
  if (!append_file(out, "program", running_program_file(), false)) return std::string();
  std::string folder = current_directory();
  if (folder.empty()) return std::string();
  append_name(out, folder);
  out += '\n';
  append_name(out, map_path);
  out += '\n';
  append_settings(out);
  out += "sources " + std::to_string(project.count) + '\n';
  for (std::int32_t i = 1; i <= project.count; ++i) {
    ProjectRecord record;
    if (!read_record(i, record)) return std::string();
    if (!append_file(out, record.source_path(), record.source_path()) ||
        !append_file(out, record.object_path(), record.object_path())) {
      return std::string();
    }
  }
  return out;
}

void append_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(value >> (8 * i));
}

// What the map file of `version` made from `inputs` notes: the hashes of
// the description and the map's length, modification time, device and
// inode (not its status-change time, which storing the note changes).
std::string note_of(const std::string& inputs, const FileVersion& version) {
  std::string note(kNoteHeader);
  append_u64(note, hash_bytes(inputs));
  append_u64(note, NameTable::hash(inputs));  // another kind of hash beside it
  for (std::int64_t value : {version.length, version.modified, version.device, version.inode}) {
    append_u64(note, static_cast<std::uint64_t>(value));
  }
  return note;
}

bool note_holds(const std::string& map_path, const std::string& inputs) {
  if (inputs.empty()) return false;
  std::string note;
  FileVersion version;
  return read_file_note(map_path, kNoteLabel, note, version) && note == note_of(inputs, version);
}

}  // namespace

bool map_note_wanted() {
  return settings.dtu == 0 && !faults_active() && project.valid && project.count >= 1 &&
         long_settings.formats == 1u << static_cast<unsigned>(OutputFormat::kText);
}

// The system error number of a failed look or write here is no one's
// business: nothing is reported.
std::string describe_map_inputs(const std::string& map_path) {
  const int os_error = last_os_error;
  std::string inputs = describe_inputs(map_path);
  last_os_error = os_error;
  return inputs;
}

bool map_is_current(const std::string& map_path, const std::string& inputs) {
  const int os_error = last_os_error;
  bool current = note_holds(map_path, inputs);
  last_os_error = os_error;
  return current;
}

void note_map(const std::string& map_path, const std::string& inputs) {
  if (inputs.empty()) return;
  const int os_error = last_os_error;
  (void)write_file_note(map_path, kNoteLabel,
                        [&](const FileVersion& version) { return note_of(inputs, version); });
  last_os_error = os_error;
}

}  // namespace lx
