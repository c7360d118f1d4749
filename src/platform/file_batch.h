// Many files at once: the versions of a whole project's files, or the
// bytes of many, asked side by side by a few threads where there are many
// (a status call or a small read costs mostly the system's work on a path
// and its file, which does not wait on the others). The threads take no
// signal, open nothing through the open-file table and leave last_os_error
// as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace lx {

// The version of each named file (file_version), in order; FileVersion{}
// for one that cannot be asked.
std::vector<FileVersion> file_versions(const std::vector<std::string_view>& names);

// The bytes of each named plain file, read whole; `read[i]` is false for a
// file that is not a plain file or cannot be read whole, which the caller
// reads again its own way (to report it).
void read_plain_files(const std::vector<std::string_view>& names, std::vector<std::string>& bytes,
                      std::vector<bool>& read);

}  // namespace lx
