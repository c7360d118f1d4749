// The names that follow from the sources of the project: the object file
// of each source, and the name the map gives it.
//
// Object files. A source gets pof + its file name without the extension +
// ".lxo" (object_path_of), unless another source of the project, named by
// another path, would get the same object file. Each of the sources that
// would share one gets instead pof + its path as given with every "/" and
// "\" turned into "@" + ".lxo" (shared_object_path_of): a/x.c and b/x.c
// give ./a@x.c.lxo and ./b@x.c.lxo, and ../x.c gives ./..@x.c.lxo.
// That name takes the hashed form (hashed_object_path_of) when the object
// path would be longer than 79 characters, and when it is still another
// source's object file (a folder or file name that holds "@"): the last
// characters of the name, as many as fit, then "~" and the eight hex digits
// of a hash of the whole path (32-bit FNV-1a), then ".lxo". So an object
// path depends only on pof, the source's own path and which other sources
// the project holds, never on their order. Sources named by the same path
// are one source named twice: they share their object file.
//
// Map names. The map names a source by its file name, or by its path as
// given where another source of the project, named by another path, has the
// same file name.
//
// Nothing here touches a file, except that the records are read and written
// through project_file.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lx {

struct ProjectRecord;

std::string shared_object_path_of(std::string_view source);
std::string hashed_object_path_of(std::string_view source);

// The object path of every project record by the rule above, index i - 1
// for record i. False after reporting error 30 (module prjct) when two
// sources would still share one, or when a record cannot be read.
[[nodiscard]] bool project_object_paths(std::vector<std::string>& objects);
// Sets the object path of every record by the rule above.
[[nodiscard]] bool assign_object_paths();

// The name the map gives record i, which is `record`. The sources that
// share a file name are found once for the project, when first asked.
std::string map_name_of(std::int32_t i, const ProjectRecord& record);

// For each entry, whether another entry has the same key and another path.
std::vector<bool> shared_keys(const std::vector<std::string>& keys,
                              const std::vector<std::string>& paths);

}  // namespace lx
