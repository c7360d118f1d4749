// The files a run writes are never its sources: a run in which a source is
// the same file (by its path, or by its device and inode) as its map, an
// object file, an option file written by wof, or a work file of the run is
// refused before anything of it is written, and the project is forgotten,
// so that the clean-up deletes no object file. Reports error 29, naming the
// source, under module main.
#pragma once

#include <string>
#include <vector>

namespace lx {

// For the sources of the project, with their maps and object files.
[[nodiscard]] bool check_project_outputs();
// For the matches of a pattern, each a project of its own: no match may be
// a file that the pass of any match writes.
[[nodiscard]] bool check_match_outputs(const std::vector<std::string>& sources);

}  // namespace lx
