// Generation control: which object files a run makes, and the refresh of
// the project records from the object files before the map is written.
// Reports under module prjct.
#pragma once

namespace lx {

enum class GenerationMode { kLink, kMake, kBuild };

// Makes every object file that is out of date (Make) or all of them (Build).
// Link makes none, and refuses (error 29) a kept object file that does not
// fit its source.
[[nodiscard]] bool generate_objects(GenerationMode mode);
// Copies each object file's totals and trailer into its project record.
[[nodiscard]] bool refresh_project_records();

}  // namespace lx
