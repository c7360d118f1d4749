// Whether a kept object file still stands for the bytes of its source: told
// by the times of the two files where they can tell, and by a hash of the
// source's bytes where they cannot.
//
// An object file records the hash of the bytes its scan read
// (SourceRecord, format/object_format.h), and has as its modification time
// the moment the scan opened the source. Every write of a file, and every
// change of its times (touch -r, cp -p, tar x, rsync -t set them back),
// sets its status-change time to the moment it happens. So the times tell
// that a source holds what its object file was made from when
//
// - both times of the source lie at least kSettled before the object file's
//   modification time: nothing was done to the source since the scan, nor
//   in the moments before it, where a later write could leave the times as
//   they were (FAT counts in two-second steps, other file systems in ticks
//   of their clock);
// - the object file's status-change time lies at most kSettled after its
//   modification time: the file is the one the scan wrote, not a copy of an
//   object file made elsewhere with its time kept (cp -a, rsync -t, tar x),
//   nor one whose time was set since;
// - the file systems of both keep status-change times of their own (FAT,
//   exFAT and FUSE may only copy the modification time there);
// - the object file carries the identity of the source it was made from
//   (device, inode, status-change time: note_output_origin), and it is the
//   source's as it stands: an object file made elsewhere and copied in
//   soon after, whose times cannot tell, carries another one.
//
// Otherwise the source is read whole and hashed, and it holds its bytes
// still when the hash is the one recorded. An untouched tree whose object
// files were made in one run and kept is told by the times alone: nothing
// is read.
//
// Reports nothing; last_os_error is left as it was.
#pragma once

#include <cstdint>
#include <string_view>

#include "format/object_format.h"
#include "platform/files.h"

namespace lx {

// A file's version is settled at a moment when both its times lie this far
// before it: any later write changes at least one of them, on every file
// system that keeps them at all (two-second steps, a clock tick, a little
// difference between clocks).
inline constexpr std::int64_t kSettled = std::int64_t{3} * 1000000000;

// True when a file of this version, asked at `moment`, changes its version
// with any later write (see kSettled).
bool version_settled(const FileVersion& version, std::int64_t moment);

// True when the file system that holds `path` (on `device`) keeps
// status-change times (keeps_change_times), asked once per device.
bool device_keeps_change_times(std::string_view path, std::int64_t device);

// True when the times of the source (of version `source`) and of its object
// file (of version `object`) tell that the source holds what the object
// file was made from, by the rule above.
// `origin` is the identity the object file carries (null: none).
bool times_tell_unchanged(std::string_view source_path, const FileVersion& source,
                          std::string_view object_path, const FileVersion& object,
                          const FileVersion* origin);

// True when the source at `source_path`, of version `source`, holds the
// bytes its object file (of version `object`, recording `recorded`) was
// made from: by the times where they tell, else by the hash of its bytes.
bool source_unchanged(std::string_view source_path, const FileVersion& source,
                      std::string_view object_path, const FileVersion& object,
                      const FileVersion* origin, const SourceRecord& recorded);

}  // namespace lx
