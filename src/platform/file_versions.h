// The versions of many files at once: file_version for each, for a run
// that compares a whole project's files with what it recorded of them.
#pragma once

#include <string_view>
#include <vector>

#include "platform/files.h"

namespace lx {

// The version of each named file, in order; FileVersion{} for one that
// cannot be asked. A status call costs mostly the walk of its path, so with
// many names a few threads ask side by side (they take no signal). Opens
// nothing and leaves last_os_error as it was.
std::vector<FileVersion> file_versions(const std::vector<std::string_view>& names);

}  // namespace lx
