#include "project/source_freshness.h"

#include <algorithm>
#include <unordered_map>

namespace lx {

bool version_settled(const FileVersion& version, std::int64_t moment) {
  return std::max(version.modified, version.changed) <= moment - kSettled;
}

bool device_keeps_change_times(std::string_view path, std::int64_t device) {
  // A run asks about the files of one or a few file systems: once each. A
  // worker copy asks again in its own copy of the table.
  static std::unordered_map<std::int64_t, bool> keeps;
  auto found = keeps.find(device);
  if (found != keeps.end()) return found->second;
  return keeps[device] = keeps_change_times(path);
}

bool times_tell_unchanged(std::string_view source_path, const FileVersion& source,
                          std::string_view object_path, const FileVersion& object,
                          const FileVersion* origin) {
  if (source.length < 0 || object.length < 0 || origin == nullptr) return false;
  if (origin->device != source.device || origin->inode != source.inode ||
      origin->changed != source.changed) {
    return false;
  }
  return version_settled(source, object.modified) && object.changed <= object.modified + kSettled &&
         device_keeps_change_times(source_path, source.device) &&
         device_keeps_change_times(object_path, object.device);
}

bool source_unchanged(std::string_view source_path, const FileVersion& source,
                      std::string_view object_path, const FileVersion& object,
                      const FileVersion* origin, const SourceRecord& recorded) {
  if (times_tell_unchanged(source_path, source, object_path, object, origin)) return true;
  const int os_error = last_os_error;
  std::uint64_t hash = 0;
  FileVersion hashed;
  // The file hashed must be the one whose version was asked.
  bool same = hash_file(source_path, hash, hashed) && hash == recorded.hash && hashed == source;
  last_os_error = os_error;
  return same;
}

}  // namespace lx
