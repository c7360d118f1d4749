#include "project/source_names.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/errors.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "project/project_file.h"

namespace lx {

namespace {

constexpr char kFolderMark = '@';

std::string object_folder() {
  std::string folder = settings.pof;
  add_backslash(folder);
  return folder;
}

// The path with its folder separators turned into the folder mark.
std::string flattened(std::string_view source) {
  std::string name(source);
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; }, kFolderMark);
  return name;
}

std::uint32_t path_hash(std::string_view source) {
  std::uint32_t hash = 2166136261u;
  for (char c : source) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// The last `room` bytes of `name`, not beginning inside a UTF-8 character.
std::string last_bytes(const std::string& name, std::size_t room) {
  if (name.size() <= room) return name;
  std::size_t cut = name.size() - room;
  while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) ++cut;
  return name.substr(cut);
}

// The object path as the record's field of 81 bytes holds it.
std::string stored(std::string path) {
  ProjectRecord record;
  record.set_object(path);
  return std::string(record.object_path());
}

bool read_sources(std::vector<std::string>& sources) {
  sources.clear();
  for (std::int32_t i = 1; i <= project.count; ++i) {
    ProjectRecord record;
    if (!read_record(i, record)) return false;
    sources.emplace_back(record.source_path());
  }
  return true;
}

// Gives the sources marked in `which` the object path `rule` makes.
template <typename Rule>
void rename_marked(std::vector<std::string>& objects, const std::vector<std::string>& sources,
                   const std::vector<bool>& which, Rule rule) {
  for (std::size_t k = 0; k < objects.size(); ++k) {
    if (which[k]) objects[k] = stored(rule(sources[k]));
  }
}

}  // namespace

std::string shared_object_path_of(std::string_view source) {
  std::string object = object_folder() + flattened(source) + std::string(kObjectExtension);
  return object.size() > kMaxPathLength ? hashed_object_path_of(source) : object;
}

std::string hashed_object_path_of(std::string_view source) {
  char hash[16];
  std::snprintf(hash, sizeof hash, "~%08x", static_cast<unsigned>(path_hash(source)));
  std::string folder = object_folder();
  std::string end = hash + std::string(kObjectExtension);
  std::size_t used = folder.size() + end.size();
  std::size_t room = used < kMaxPathLength ? kMaxPathLength - used : 0;
  return folder + last_bytes(flattened(source), room) + end;
}

std::vector<bool> shared_keys(const std::vector<std::string>& keys,
                              const std::vector<std::string>& paths) {
  // Each key with the first entry that holds it, and whether an entry with
  // another path holds it too.
  struct Group {
    std::size_t first;
    bool shared;
  };
  std::unordered_map<std::string_view, Group> groups;
  groups.reserve(keys.size());
  std::vector<const Group*> group_of(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    auto [group, added] = groups.try_emplace(keys[k], Group{k, false});
    if (!added && paths[group->second.first] != paths[k]) group->second.shared = true;
    group_of[k] = &group->second;
  }
  std::vector<bool> shared(keys.size(), false);
  for (std::size_t k = 0; k < keys.size(); ++k) shared[k] = group_of[k]->shared;
  return shared;
}

bool project_object_paths(std::vector<std::string>& objects) {
  std::vector<std::string> sources;
  if (!read_sources(sources)) return false;
  objects.clear();
  for (const std::string& source : sources) objects.push_back(stored(object_path_of(source)));
  std::vector<bool> derived = shared_keys(objects, sources);
  if (std::find(derived.begin(), derived.end(), true) == derived.end()) return true;
  rename_marked(objects, sources, derived, shared_object_path_of);
  std::vector<bool> still = shared_keys(objects, sources);
  for (std::size_t k = 0; k < still.size(); ++k) still[k] = still[k] && derived[k];
  rename_marked(objects, sources, still, hashed_object_path_of);
  std::vector<bool> last = shared_keys(objects, sources);
  auto clash = std::find(last.begin(), last.end(), true);
  if (clash == last.end()) return true;
  report_error(kErrSharedObject, objects[static_cast<std::size_t>(clash - last.begin())],
               Module::kPrjct);
  return false;
}

bool assign_object_paths() {
  std::vector<std::string> objects;
  if (!project_object_paths(objects)) return false;
  // Every record's path changes, which the break handler reads: the signals
  // are held back once for all of them, the records being written in
  // memory. Under the test seam each write is one on the disk, which may
  // pause there, and each record holds them back for itself.
  std::optional<BreakGuard> guard;
  if (!faults_active()) guard.emplace();
  for (std::int32_t i = 1; i <= project.count; ++i) {
    ProjectRecord record;
    if (!read_record(i, record)) return false;
    record.set_object(objects[static_cast<std::size_t>(i - 1)]);
    if (!write_record(i, record)) return false;
  }
  return true;
}

std::string map_name_of(std::int32_t i, const ProjectRecord& record) {
  if (project.name_shared.size() != static_cast<std::size_t>(project.count)) {
    std::vector<std::string> sources, names;
    project.name_shared.assign(static_cast<std::size_t>(project.count), false);
    if (read_sources(sources)) {
      for (const std::string& source : sources) names.push_back(name_part(source));
      project.name_shared = shared_keys(names, sources);
    }
  }
  auto k = static_cast<std::size_t>(i - 1);
  if (i >= 1 && k < project.name_shared.size() && project.name_shared[k]) {
    return std::string(record.source_path());
  }
  return name_part(record.source_path());
}

}  // namespace lx
