#include "options/run_state.h"

#include <random>

#include "base/errors.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace lx {

TempNames temp_names;
std::string program_directory;

namespace {

std::mt19937_64 generator;
bool generator_seeded = false;

}  // namespace

void seed_random(std::uint64_t seed) {
  generator.seed(seed);
  generator_seeded = true;
}

bool make_temp_name(std::string_view directory, std::string& name, std::size_t capacity) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvw";
  if (static_cast<long>(capacity) - static_cast<long>(directory.size()) - 2 < 12) {
    report_error(kErrInternal, Module::kOptio);
    return false;
  }
  std::string prefix(directory);
  add_backslash(prefix);
  prefix += "lx_";
  if (!generator_seeded) seed_random(random_seed_source());
  for (;;) {
    name = prefix;
    for (int i = 0; i < 5; ++i) name += kAlphabet[generator() % 33];
    name += kTempExtension;
    switch (create_new_file(name)) {
      case CreateResult::kCreated:
        return true;
      case CreateResult::kExists:
        continue;
      case CreateResult::kFailed:
        report_error(kErrCreateTemporary, name, Module::kOptio);
        return false;
    }
  }
}

std::string project_temp_directory() {
  // A name drawn in a directory of more than 67 characters would not fit the
  // 81-byte name field; such a directory is passed over like one that cannot
  // be written.
  constexpr std::size_t kLongestDirectory = 67;
  if (settings.ptf.size() <= kLongestDirectory && directory_writable(settings.ptf)) {
    return settings.ptf;
  }
  std::string directory = system_temp_directory();
  if (directory_writable(directory)) return directory;
  return "/tmp/";
}

bool draw_project_name() {
  std::string name;
  // The break handler deletes the names it knows: a name created but not
  // yet recorded would be left behind.
  BreakGuard guard;
  if (!make_temp_name(project_temp_directory(), name)) return false;
  temp_names.tmpprj = name;
  temp_names.drawn_project_names.push_back(name);
  return true;
}

bool make_work_file_names() {
  for (std::string& slot : temp_names.tmp) {
    std::string name;
    BreakGuard guard;  // from the creation of the name to its record
    if (!make_temp_name(settings.ptf, name)) return false;
    slot = name;
    hold_in_memory(slot);
  }
  return true;
}

}  // namespace lx
