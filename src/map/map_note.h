// The note of the inputs of a text map made from kept object files (dtu[-]).
//
// Such a map depends only on what stays on disk between runs and on the
// run's own choices: the program that writes it, the options, the working
// folder, the map's path, and the sources and object files of the project.
// The description of the inputs names each of those files with its version
// (length, modification and status-change times, device, inode; the
// program's without the status-change time, which a link to it changes). After a
// map is made, a note stored with the map file (an extended attribute,
// "user.lx.map") holds two 64-bit hashes of the description and the map
// file's own length, modification time, device and inode. A later run that
// describes its inputs with the same hashes and finds the map file as the
// note says leaves the map as it stands: it is the map this run would
// write. Anything else (a source or object file touched, an option changed,
// another program, the map edited, replaced or gone, no note) makes the
// map anew. Where the file system keeps no extended attributes every map
// is made anew.
//
// Used only while object files are kept, for a run that writes the text
// map alone, and outside the test seam (whose fault numbers would move).
// Nothing is reported, and last_os_error stays as it was.
#pragma once

#include <string>

namespace lx {

// Whether this run's map may be left alone or noted.
bool map_note_wanted();

// The description of what the map at `map_path` is made from; empty when
// some of it cannot be known (a file that cannot be looked at, a program
// whose own version is unknown), and then the map is neither left alone
// nor noted.
std::string describe_map_inputs(const std::string& map_path);

// Whether the map file at `map_path` carries the note of `inputs` and of
// itself as it is now.
bool map_is_current(const std::string& map_path, const std::string& inputs);

// Stores the note with the map just made at `map_path` from `inputs`.
void note_map(const std::string& map_path, const std::string& inputs);

}  // namespace lx
