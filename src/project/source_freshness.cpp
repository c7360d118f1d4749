#include "project/source_freshness.h"

#include <algorithm>
#include <unordered_map>

namespace lx {

bool version_settled(const FileVersion& version, std::int64_t moment) {
  return std::max(version.modified, version.changed) <= moment - kSettled;
}

bool device_keeps_change_times(std::string_view path, std::int64_t device) {
  // A run asks about the sources of one or a few file systems: once each.
  // A worker copy asks again in its own copy of the table.
  static std::unordered_map<std::int64_t, bool> keeps;
  auto found = keeps.find(device);
  if (found != keeps.end()) return found->second;
  return keeps[device] = keeps_change_times(path);
}

SourceFreshness source_freshness(const SourceRecord& recorded, const FileVersion& now,
                                 bool keeps_change_times) {
  if (recorded.length < 0 || recorded.length != now.length) return SourceFreshness::kChanged;
  if (recorded.modified != now.modified || recorded.changed != now.changed ||
      recorded.device != now.device || recorded.inode != now.inode) {
    return SourceFreshness::kChanged;
  }
  if (!keeps_change_times || !version_settled(now, recorded.opened_at)) {
    return SourceFreshness::kAsk;
  }
  return SourceFreshness::kSame;
}

bool source_unchanged(std::string_view path, const SourceRecord& recorded, const FileVersion& now) {
  const SourceFreshness freshness =
      source_freshness(recorded, now, device_keeps_change_times(path, now.device));
  if (freshness != SourceFreshness::kAsk) return freshness == SourceFreshness::kSame;
  const int os_error = last_os_error;
  std::uint64_t hash = 0;
  FileVersion hashed;
  bool same = hash_file(path, hash, hashed) && hash == recorded.hash && hashed == now;
  last_os_error = os_error;
  return same;
}

}  // namespace lx
