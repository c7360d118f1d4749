// Feeds arbitrary bytes as a call or identifier section to every reader of
// the section entry: the buffered reader of a file, the call section held
// in memory, and the parser walked over the bytes. All must take the same
// entries, or refuse the same sections, and never read past the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/object_format.h"
#include "fuzz_state.h"
#include "map/call_section.h"
#include "platform/files.h"

namespace {

struct Entry {
  std::string name;
  std::vector<std::int32_t> lines;
  bool operator==(const Entry&) const = default;
};

void check(bool condition) {
  if (!condition) std::abort();
}

bool parse_all(const std::uint8_t* data, std::size_t size, std::vector<Entry>& entries) {
  for (std::size_t at = 0; at < size;) {
    lx::SectionEntryView view;
    if (lx::parse_section_entry(data + at, size - at, view) != lx::EntryParse::kWhole) return false;
    check(view.size <= size - at && !view.name.empty() && view.name.size() <= lx::kMaxNameLength);
    Entry entry{std::string(view.name), {}};
    for (std::size_t i = 0; i < view.count; ++i) {
      check(view.value(i) > 0);
      entry.lines.push_back(view.value(i));
    }
    entries.push_back(entry);
    at += view.size;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lx::fuzz::fresh_run();
  std::string path = lx::fuzz::work_directory() + "section.bin";
  lx::fuzz::write_input(path, data, size);
  std::vector<Entry> parsed;
  bool parsed_ok = parse_all(data, size, parsed);

  lx::ScopedFile file(path, "rb");
  check(static_cast<bool>(file));
  auto end = static_cast<std::int64_t>(size);
  lx::SectionReader reader(file.get(), 0, end);
  std::vector<Entry> read;
  Entry entry;
  while (reader.next(entry.name, entry.lines)) read.push_back(entry);
  check(reader.failed() != parsed_ok);
  if (parsed_ok) check(read == parsed);

  lx::CallSection calls;
  lx::Trailer trailer;
  trailer.offset = {0, 0, 0, static_cast<std::int32_t>(size), static_cast<std::int32_t>(size)};
  check(calls.load(file.get(), trailer) == parsed_ok);
  if (parsed_ok) {
    check(calls.entries().size() == parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      check(calls.entries()[i].name == parsed[i].name);
      check(std::vector<std::int32_t>(calls.entries()[i].lines.begin(),
                                      calls.entries()[i].lines.end()) == parsed[i].lines);
    }
  }
  return 0;
}
