// Seams of the platform layer for tests: what a test asks of the files
// layer that lx itself never needs to know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lx {

class File;

// True while the file's bytes are held in memory.
bool is_held_in_memory(const File* file);
// Number of entries of the open-file table in use.
int open_file_count();
// The temporary name that open_output_file writes `name` under.
std::string output_temporary_name(std::string_view name);
// False where the system makes no files without a name (the POSIX
// stand-ins): outputs are then written under their temporary names, and a
// file meant to have no name has one for a moment after it is made, so a
// process killed outright may leave such names behind.
bool system_makes_unnamed_files();
// After `count` appends of an output placed side by side (mapped_appends.h),
// the next is refused, and the caller appends the rest one after another:
// for the tests of that switch. SIZE_MAX, the default, refuses none.
void refuse_mapped_appends_after(std::size_t count);
// Sets the bytes after which a worker copy turns to its other spool, small
// for the tests of the turns; gives the setting before.
std::int64_t set_spool_turn(std::int64_t bytes);

}  // namespace lx
