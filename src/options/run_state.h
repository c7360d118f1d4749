// The state of one run beside its options: the names of its temporary
// files and the program directory.
//
// The driver sets `program_directory` at start and draws the work-file
// names once the command line is read; the project file draws its own name
// when it is first made. Everything else reads them. The scanner and the
// object-file builder are handed the work-file names they use as a value
// (WorkFileNames), so that a worker process can give them files of its own
// without touching the names of the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lx {

// The names of the seven work files tmp1 .. tmp7.
struct WorkFileNames {
  std::array<std::string, 7> tmp;  // tmp1 .. tmp7 at index 0 .. 6
  const std::string& work(int n) const { return tmp[static_cast<std::size_t>(n - 1)]; }
};

// The eight temporary names of a run.
struct TempNames : WorkFileNames {
  std::string tmpprj;
  // Every tmpprj reserved in this run (res[] draws a fresh one each time);
  // the clean-up deletes them all.
  std::vector<std::string> drawn_project_names;
};
extern TempNames temp_names;

// The program directory with a trailing "/", set by the driver at start.
extern std::string program_directory;

// Draws and reserves tmpprj in project_temp_directory(). The project file
// draws it when it is first made, so that a ptf given before the first
// source (in a default option file, or earlier on the command line) takes
// it. False after reporting.
[[nodiscard]] bool draw_project_name();
// Draws tmp1 .. tmp7 in the ptf directory. False after reporting.
[[nodiscard]] bool make_work_file_names();
// Draws and reserves a fresh name lx_XXXXX.tmp in `directory`.
[[nodiscard]] bool make_temp_name(std::string_view directory, std::string& name,
                                  std::size_t capacity = 81);
// The directory in which tmpprj is drawn: the folder of the work files (ptf,
// as it stands when the first source is named) when it can be written, else
// $TMPDIR, else /tmp.
std::string project_temp_directory();
// Seeds the generator of temporary names (tests use a fixed seed).
void seed_random(std::uint64_t seed);

}  // namespace lx
