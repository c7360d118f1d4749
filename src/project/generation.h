// Generation control: which object files a run makes, and the refresh of
// the project records from the object files before the map is written.
// Reports under module prjct.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/files.h"

namespace lx {

enum class GenerationMode { kLink, kMake, kBuild };

// Kept object files known to be whole and consistent, by object path.
struct CheckedObject {
  std::string source;  // the source it was made for
  FileVersion version;
};
struct CheckedObjects {
  // Found so by an earlier run under the same checks (checked_rules): a
  // file of this version is not read whole again, only its header is
  // compared with the source.
  std::unordered_map<std::string, CheckedObject> earlier;
  // Checked or made by this run, each with the version it had before it was
  // read, or once it was made.
  std::unordered_map<std::string, FileVersion> now;
};

// What the check of kept object files depends on besides their bytes, as a
// nonzero code: versions recorded under another code are not taken.
std::int32_t checked_rules();

// Makes every object file that is out of date (Make) or all of them (Build).
// Link makes none, and refuses (error 29) a kept object file that does not
// fit its source. With `checked`, takes the files of `checked->earlier`
// without reading them whole and fills `checked->now` for every record.
[[nodiscard]] bool generate_objects(GenerationMode mode, CheckedObjects* checked = nullptr);
// Copies each object file's totals and trailer into its project record.
[[nodiscard]] bool refresh_project_records();

}  // namespace lx
