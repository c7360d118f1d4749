// Scans arbitrary bytes as a C source and checks what must hold of every
// object file that a successful scan leaves: the totals agree with the
// records, every line value lies within the source, and the file is usable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "format/object_format.h"
#include "fuzz_state.h"
#include "object/object_check.h"
#include "project/object_making.h"
#include "scan/scanner.h"

namespace {

// Calls abort directly instead of assert, so a broken property still stops the fuzzer when NDEBUG
// is defined.
void check(bool condition) {
  if (!condition) std::abort();
}

// Requires the section between the two offsets to be readable, its names to have 1 to 77
// characters and its line numbers to run from 1 to `lines`.
void check_entries(lx::File* file, std::int32_t begin, std::int32_t end, std::int32_t lines) {
  std::vector<lx::SectionEntry> entries;
  check(lx::read_section(file, begin, end, entries));
  for (const lx::SectionEntry& entry : entries) {
    check(!entry.name.empty() && entry.name.size() <= 77);
    for (std::int32_t line : entry.lines) check(line >= 1 && line <= lines);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lx::fuzz::fresh_run();
  if (!lx::make_work_file_names()) std::abort();
  const std::string& directory = lx::fuzz::work_directory();
  std::string source = directory + "input.c";
  std::string object = directory + "input.lxo";
  std::FILE* out = std::fopen(source.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  if (lx::make_object_file(source, object, lx::temp_names)) {
    check(lx::object_file_usable(object));
    lx::ScopedFile file(object, "rb");
    check(static_cast<bool>(file));
    lx::Trailer trailer;
    lx::TotalsRecord totals;
    check(lx::read_trailer(file.get(), trailer) && lx::read_totals(file.get(), totals));
    std::vector<lx::FunctionRecord> functions;
    check(lx::read_function_records(file.get(), trailer, totals.functions, functions));
    // Function records must fill the space between the two offsets exactly, with no gap or partial
    // record.
    check(trailer.calls() - trailer.functions() ==
          totals.functions * static_cast<std::int32_t>(lx::kFunctionRecordSize));
    std::int64_t length = lx::file_length(file.get());
    // The line values sit between trailer.lines() and the last 20 bytes, 4 bytes each: 3 lines
    // starting at offset 100 need a file of 132 bytes. The product is taken in 64 bits so that it
    // can't overflow.
    check(length - 20 - trailer.lines() == std::int64_t{totals.lines} * 4);
    check_entries(file.get(), trailer.calls(), trailer.identifiers(), totals.lines);
    check_entries(file.get(), trailer.identifiers(), trailer.lines(), totals.lines);
    for (const lx::FunctionRecord& function : functions) {
      check(function.bodyOpen == 1);
      check(function.headerLine >= 1 && function.headerLine <= function.bodyLine);
      check(function.last_line() <= totals.lines);
    }
  } else {
    // A scan that fails must not leave an object file behind.
    check(!lx::file_exists(object));
  }
  // Every input uses the same object name, so a leftover could trip the file_exists check of a
  // later input whose scan fails.
  for (const std::string& name : lx::temp_names.tmp) lx::delete_file(name);
  lx::delete_file(object);
  return 0;
}
