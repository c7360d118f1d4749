// Feeds arbitrary bytes as the names and postings of a name index whose
// header and source table are sound, so that the index is taken as current:
// the queries then look names up in it and walk the call tree through it.
// A damaged index must end in answers, none, or a failed query, never in a
// crash, a hang or an allocation that its size does not justify.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/memory.h"
#include "format/coding.h"
#include "fuzz_state.h"
#include "project/object_making.h"
#include "query/indexed_graph.h"
#include "query/name_index.h"
#include "query/program.h"

namespace {

constexpr char kFirstSource[] =
    "int main(void)\n{\n    int total = sum(3, 4);\n    show(total);\n    return 0;\n}\n";
constexpr char kSecondSource[] =
    "int sum(int a, int b)\n{\n    return twice(a) + b;\n}\n\n"
    "static int twice(int x) { return x * 2; }\n";

std::string read_bytes(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) std::abort();
  std::string bytes;
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) bytes.append(block, n);
  std::fclose(in);
  return bytes;
}

std::string in_work(const char* name) {
  return lx::fuzz::work_directory() + name;
}

void set_up_run() {
  lx::fuzz::fresh_run();
  lx::settings.dtu = 0;
  lx::settings.pof = lx::fuzz::work_directory();
  for (const char* name : {"first.c", "second.c"}) {
    lx::ProjectRecord record;
    lx::clear_record(record);
    record.set_source(in_work(name));
    record.set_object(lx::object_path_of(in_work(name)));
    if (!lx::append_record(record)) std::abort();
  }
}

// The header and source table of the sound index, made once.
const std::string& sound_prefix() {
  static const std::string prefix = [] {
    setenv("LX_MEMORY", "1048576", 1);
    lx::reset_memory_budget();
    lx::fuzz::write_input(in_work("first.c"), kFirstSource, sizeof kFirstSource - 1);
    lx::fuzz::write_input(in_work("second.c"), kSecondSource, sizeof kSecondSource - 1);
    set_up_run();
    if (!lx::make_work_file_names()) std::abort();
    if (!lx::make_object_file(in_work("first.c"), in_work("first.lxo"), lx::temp_names) ||
        !lx::make_object_file(in_work("second.c"), in_work("second.lxo"), lx::temp_names)) {
      std::abort();
    }
    lx::Program program;
    bool written = false;
    if (!program.load_sources() || !lx::build_name_index(program, in_work("first.lxi"), written) ||
        !written) {
      std::abort();
    }
    std::string bytes = read_bytes(in_work("first.lxi"));
    std::size_t first_record = static_cast<std::size_t>(
        lx::decode_i32(reinterpret_cast<const unsigned char*>(bytes.data()) + 32));
    return bytes.substr(0, first_record);
  }();
  return prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string index = sound_prefix();
  if (size < 2) return 0;
  // The first two bytes give the number of names; the directory of their
  // offsets is the input's last 4 x N bytes.
  std::int32_t names = data[0] | (data[1] << 8);
  index.append(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::int64_t directory = static_cast<std::int64_t>(index.size()) - 4 * std::int64_t{names};
  if (directory < static_cast<std::int64_t>(sound_prefix().size())) return 0;
  unsigned char* header = reinterpret_cast<unsigned char*>(index.data());
  lx::encode_i32(header + 16, static_cast<std::int32_t>(index.size()));
  lx::encode_i32(header + 24, names);
  lx::encode_i32(header + 28, static_cast<std::int32_t>(directory));
  lx::fuzz::write_input(in_work("first.lxi"), index.data(), index.size());

  set_up_run();
  lx::Program program;
  lx::NameIndex name_index;
  bool usable = false;
  if (program.load_sources() && name_index.open(program, in_work("first.lxi"), usable) && usable) {
    std::vector<lx::Posting> postings;
    for (const char* name : {"main", "sum", "twice", "show", "zzz"}) {
      (void)name_index.lookup(name, postings);
    }
    for (bool reverse : {false, true}) {
      lx::IndexedGraph graph(program, name_index);
      std::vector<lx::TreeEntry> entries;
      (void)lx::walk_tree(graph, reverse ? "twice" : "main", {-1, reverse, true}, entries);
    }
  }
  lx::close_all_files();
  return 0;
}
