// Output folders, written as a new folder beside their own and put in its
// place whole; and the outputs put in place together once all are
// complete. No system call of its own: descriptors.h and os_extras.h make
// them.
#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_internal.h"
#include "platform/internal.h"
#include "platform/os_extras.h"
#include "platform/system.h"

namespace lx {

namespace {

// An output complete under its temporary name, to be put in place.
struct HeldOutput {
  std::string temporary;    // native; a folder's without the trailing "/"
  std::string destination;  // native
  OwnFiles ours = nullptr;  // a folder's; null for a file
};

bool holding = false;
// Never destroyed: the break handler may read the unfinished names after
// the end of main.
std::vector<HeldOutput>& held = *new std::vector<HeldOutput>;

// Whether what stands at `path` may be replaced by a folder of outputs:
// nothing, or a folder of nothing but plain files and links that `ours`
// accepts (their names go to `own`, when given). False with errno set
// otherwise.
bool replaceable(const std::string& path, OwnFiles ours, std::vector<std::string>* own,
                 unsigned& permissions) {
  PathKind kind;
  if (!path_kind(path, kind, permissions)) return false;
  if (kind == PathKind::kNothing) return true;
  if (kind != PathKind::kFolder) {
    errno = ENOTDIR;
    return false;
  }
  std::vector<FolderEntry> entries;
  if (!list_folder(path, entries)) return false;
  for (FolderEntry& entry : entries) {
    if (!entry.file_or_link || !ours(entry.name)) {
      errno = ENOTEMPTY;
      return false;
    }
    if (own) own->push_back(std::move(entry.name));
  }
  return true;
}

void delete_new_folder(const std::string& temporary) {
  remove_folder_files(temporary.c_str());
  forget_unfinished(temporary + "/");
}

// Deletes the folder that the exchange took from `output.destination` to
// `output.temporary`, when it is one lx may replace; else exchanges it back
// (errno set). `restored` tells whether the new folder is at the temporary
// name again.
bool clear_replaced(const HeldOutput& output, bool& restored) {
  std::vector<std::string> own;
  unsigned permissions = 0;
  if (!replaceable(output.temporary, output.ours, &own, permissions)) {
    int failure = errno;
    restored = exchange_paths(output.temporary, output.destination);
    errno = failure;
    return false;
  }
  // A file that came into the old folder since is left in it, under the
  // temporary name.
  (void)remove_folder_of(output.temporary, own);
  forget_unfinished(output.temporary + "/");
  return true;
}

// Where the system cannot exchange two folders: the old one is moved aside,
// the new one renamed into place, the old one deleted.
bool place_by_renames(const HeldOutput& output, bool& restored) {
  PathKind kind;
  unsigned permissions = 0;
  if (!path_kind(output.destination, kind, permissions)) return false;
  if (kind == PathKind::kNothing) {
    restored = !rename_path(output.temporary, output.destination);
    if (!restored) forget_unfinished(output.temporary + "/");
    return !restored;
  }
  HeldOutput old{output_temporary_name(output.destination + ".old"), output.destination,
                 output.ours};
  if (!rename_path(output.destination, old.temporary)) return false;
  std::vector<std::string> own;
  int failure = 0;
  if (!replaceable(old.temporary, output.ours, &own, permissions)) {
    failure = errno;
  } else if (!rename_path(output.temporary, output.destination)) {
    failure = errno;
  }
  if (failure != 0) {
    (void)rename_path(old.temporary, old.destination);
    errno = failure;
    return false;
  }
  forget_unfinished(output.temporary + "/");
  (void)remove_folder_of(old.temporary, own);
  return true;
}

// Puts the new folder in place; false (errno set) when it could not be,
// the new folder deleted then (unless it could not be told from the old).
bool place_folder(const HeldOutput& output) {
  BreakGuard guard;
  bool restored = true;
  errno = 0;
  bool placed = exchange_paths(output.temporary, output.destination)
                    ? clear_replaced(output, restored)
                    : place_by_renames(output, restored);
  if (placed) return true;
  int failure = errno;
  if (restored) {
    delete_new_folder(output.temporary);
  } else {
    forget_unfinished(output.temporary + "/");
  }
  errno = failure;
  return false;
}

HeldOutput folder_output(std::string_view name, OwnFiles ours) {
  return HeldOutput{output_temporary_name(name), native_path(name), ours};
}

void delete_held(const HeldOutput& output) {
  if (output.ours) {
    delete_new_folder(output.temporary);
  } else {
    unlink_path(output.temporary.c_str());
    forget_unfinished(output.temporary);
  }
}

}  // namespace

bool check_output_folder(std::string_view name, OwnFiles ours) {
  unsigned permissions = 0;
  errno = 0;
  if (replaceable(native_path(name), ours, nullptr, permissions)) return true;
  capture_errno();
  return false;
}

bool open_output_folder(std::string_view name, OwnFiles ours) {
  HeldOutput output = folder_output(name, ours);
  unsigned permissions = 0;
  errno = 0;
  if (!replaceable(output.destination, ours, nullptr, permissions)) {
    capture_errno();
    return false;
  }
  if (fault_injected(FaultKind::kCreate, name)) {
    capture_errno();
    return false;
  }
  BreakGuard guard;  // from the creation of the folder to its record
  if (!make_folder(output.temporary)) {
    capture_errno();
    return false;
  }
  note_unfinished(output.temporary + "/");
  // Where the system keeps no permissions, the folder has those it gives.
  if (permissions != 0) (void)set_path_permissions(output.temporary, permissions);
  return true;
}

File* create_in_output_folder(std::string_view name, const char* mode) {
  if (fault_injected(FaultKind::kOpen, name)) {
    capture_errno();
    return nullptr;
  }
  std::string path = native_path(name);
  std::size_t slash = path.rfind('/');
  Mode parsed = parse_mode(mode);
  if (slash == std::string::npos || !parsed.valid || !parsed.access.truncate) {
    last_os_error = EINVAL;
    return nullptr;
  }
  if (!table_has_room()) return nullptr;
  std::string file_path = output_temporary_name(path.substr(0, slash)) + path.substr(slash);
  errno = 0;
  int fd = create_exclusive(file_path);
  if (fd < 0 && errno == EEXIST) {
    unlink_path(file_path.c_str());
    fd = create_exclusive(file_path);
  }
  SystemFileInfo info;
  if (fd < 0 || !describe_descriptor(fd, info)) {
    capture_errno();
    if (fd >= 0) close_descriptor(fd);
    return nullptr;
  }
  File* file = new File;
  file->text = parsed.text;
  file->readable = parsed.access.read;
  file->writable = true;
  attach_descriptor(file, fd, info, true);
  return enter_file(file, name);
}

bool commit_output_folder(std::string_view name, OwnFiles ours) {
  HeldOutput output = folder_output(name, ours);
  if (holding) {
    BreakGuard guard;
    held.push_back(std::move(output));
    return true;
  }
  if (place_folder(output)) return true;
  capture_errno();
  return false;
}

void discard_output_folder(std::string_view name) {
  delete_new_folder(output_temporary_name(name));
}

void hold_output_commits() {
  holding = true;
}

bool output_commits_held() {
  return holding;
}

void hold_output_file(std::string temporary, std::string destination) {
  BreakGuard guard;
  held.push_back(HeldOutput{std::move(temporary), std::move(destination), nullptr});
}

void adopt_held_output(std::string_view name, OwnFiles ours) {
  HeldOutput output = folder_output(name, ours);
  BreakGuard guard;
  held.push_back(std::move(output));
}

bool place_held_outputs(std::string& failed) {
  BreakGuard guard;
  holding = false;
  std::vector<HeldOutput> outputs = std::move(held);
  held.clear();
  bool ok = true;
  for (const HeldOutput& output : outputs) {
    if (!ok) {
      delete_held(output);
      continue;
    }
    errno = 0;
    if (output.ours ? place_folder(output)
                    : rename_into_place(output.temporary, output.destination)) {
      if (!output.ours) forget_unfinished(output.temporary);
      continue;
    }
    capture_errno();
    failed = output.destination;
    ok = false;
    if (!output.ours) delete_held(output);
  }
  return ok;
}

void drop_held_outputs() {
  BreakGuard guard;
  holding = false;
  for (const HeldOutput& output : held) delete_held(output);
  held.clear();
}

}  // namespace lx
