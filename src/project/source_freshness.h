// Whether a kept object file still stands for the bytes of its source, told
// from the source's version where the times can tell, and from a hash of its
// bytes where they cannot.
//
// The object file records what its scan found of the source (SourceRecord,
// format/object_format.h): the hash of its bytes, and its version (length,
// modification and status-change times, device, inode) as the scan opened
// it, with the moment of that open. The rule:
//
// - another length, or a record that knows no version: the source changed;
// - another modification or status-change time, device or inode: made anew,
//   without a hash. Such a source was written, or its times set back
//   (touch -r, cp -p, tar x, rsync -t), or another file stands at its name
//   (an object file copied from another checkout): the new object file then
//   records the version the source has now, so later runs trust the times
//   again, where a hash that matched would have to be taken on every run;
// - the same version, but the times cannot tell: the file system keeps no
//   status-change time of its own (a touch -r leaves no trace there), or the
//   source was written less than kSettled before the scan opened it (on FAT
//   times have two-second steps; elsewhere a write in the same tick of the
//   file system's clock leaves the times as they were): the source is
//   hashed, and it holds its bytes still when the hash is the one recorded;
// - else the same bytes, and nothing is read.
//
// Reports nothing; last_os_error is left as it was.
#pragma once

#include <cstdint>
#include <string_view>

#include "format/object_format.h"
#include "platform/files.h"

namespace lx {

// A source's version is settled when both of its times lie this far before
// a moment: a write after that moment changes at least one of them, on every
// file system that keeps them at all (FAT's two-second steps, a clock tick,
// a little difference between clocks).
inline constexpr std::int64_t kSettled = std::int64_t{3} * 1000000000;

// True when a file of this version, asked at `moment` (the system clock),
// changes its version with any later write (see kSettled).
bool version_settled(const FileVersion& version, std::int64_t moment);

// True when the file system that holds `path` (on `device`) keeps
// status-change times (keeps_change_times), asked once per device.
bool device_keeps_change_times(std::string_view path, std::int64_t device);

enum class SourceFreshness { kSame, kChanged, kAsk };
// What the version of the source tells, by the rule above; kAsk: the hash
// must tell.
SourceFreshness source_freshness(const SourceRecord& recorded, const FileVersion& now,
                                 bool keeps_change_times);

// True when the source at `path`, of version `now`, holds the bytes its
// object file's `recorded` was made from: by the rule above, hashing the
// source when its version cannot tell.
bool source_unchanged(std::string_view path, const SourceRecord& recorded, const FileVersion& now);

}  // namespace lx
