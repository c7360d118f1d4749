// The files a run writes are never its sources: a run in which a source is
// the same file (by its path, or by its device and inode) as its map, an
// object file, the JSON or the DOT beside the map, the pages' folder or any
// file in it (the folder is made anew and the old one goes), the name index
// of a query that keeps its object files, an option file written by wof, or
// a work file of the run is refused before anything of it is written, and
// the project is forgotten, so that the clean-up deletes no object file.
// Reports error 31, naming the source, under module main.
//
// A pattern never takes the run's own work files or project file as
// sources: its matches skip them (skip_run_files).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace lx {

// The files of the run that no pass names after a source: the work files,
// the project file and the option files written.
std::vector<std::string> run_file_names();
// For the sources of the project, with their maps and object files.
[[nodiscard]] bool check_project_outputs();
// For a project whose object files passed this check before, each with
// the device and inode it has now, as its source has: whether no source
// (of the version given, one per record) is a file of the run or the map.
// Reports nothing, and leaves last_os_error as it was.
[[nodiscard]] bool no_source_is_a_run_file(const std::vector<FileVersion>& sources);
// Drops from the matches of a pattern in `directory` (file names there)
// the work files and the project file of this run. Only names of their
// form (lx_*.tmp) are asked about. The temporary names of the outputs
// need no skipping: none exists before the matches are listed.
void skip_run_files(const std::string& directory, std::vector<std::string>& names);
// Whether a file name has the form of lx's own files (lx_*.tmp), which only
// such names can be.
bool has_run_file_form(std::string_view name);
// For the matches of a pattern, each a project of its own: no match may be
// a file that the pass of any match writes.
[[nodiscard]] bool check_match_outputs(const std::vector<std::string>& sources);

}  // namespace lx
