// Feeds arbitrary bytes as an object file to the map stage: the map of a
// one-source project whose object file is the input, and the map of a
// two-source project, whose map-data builder merges the input with a sound
// object file. A damaged file must end in a failed map or a map, never in a
// crash, a hang or an allocation that its size does not justify.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/memory.h"
#include "fuzz_state.h"
#include "map/map_frame.h"
#include "project/object_making.h"

namespace {

constexpr char kFirstSource[] =
    "/* The entry. */\n#include \"util.h\"\n\nint main(void)\n{\n    int total = sum(3, 4);\n"
    "    show(total);\n    return 0;\n}\n";
constexpr char kSecondSource[] =
    "#include \"util.h\"\n\nint sum(int a, int b)\n{\n    return twice(a) + b;\n}\n\n"
    "static int twice(int x) { return x * 2; }\n";

std::string in_work(const char* name) {
  return lx::fuzz::work_directory() + name;
}

// Options of every section, paths into the work directory.
void set_up_run() {
  lx::fuzz::fresh_run();
  if (!lx::make_work_file_names()) std::abort();
  for (std::int16_t lx::Settings::*option :
       {&lx::Settings::iti, &lx::Settings::ifr, &lx::Settings::ilf, &lx::Settings::iil,
        &lx::Settings::csi, &lx::Settings::cir, &lx::Settings::ili, &lx::Settings::lfi}) {
    lx::settings.*option = 1;
  }
  lx::settings.dtu = 0;
  lx::settings.pof = lx::settings.pmf = lx::fuzz::work_directory();
}

void add_source(const char* name) {
  lx::ProjectRecord record;
  lx::clear_record(record);
  record.set_source(in_work(name));
  record.set_object(lx::object_path_of(in_work(name)));
  if (!lx::append_record(record)) std::abort();
}

void clean_up() {
  lx::close_all_files();
  for (const std::string& name : lx::temp_names.tmp) lx::delete_file(name);
  lx::delete_file(in_work("first.lx"));
}

// The sound object file of the second source, made once.
void make_second_object() {
  static bool made = false;
  if (made) return;
  made = true;
  // A small budget: a block the input's size does not justify fails at once
  // (and the sanitizer need not clear gigabytes for every input).
  setenv("LX_MEMORY", "1048576", 1);
  lx::reset_memory_budget();
  lx::fuzz::write_input(in_work("first.c"), kFirstSource, sizeof kFirstSource - 1);
  lx::fuzz::write_input(in_work("second.c"), kSecondSource, sizeof kSecondSource - 1);
  set_up_run();
  if (!lx::make_object_file(in_work("second.c"), in_work("second.lxo"), lx::temp_names))
    std::abort();
  clean_up();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  make_second_object();
  lx::fuzz::write_input(in_work("first.lxo"), data, size);

  set_up_run();
  add_source("first.c");
  (void)lx::generate_map();
  clean_up();

  set_up_run();
  add_source("first.c");
  add_source("second.c");
  (void)lx::generate_map();
  clean_up();
  return 0;
}
