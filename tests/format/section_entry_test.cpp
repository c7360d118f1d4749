// The section entry at and around its limits, through every reader of the
// call and the identifier sections: the parser itself, the buffered reader
// of the map sections and the map-data builder, read_section (lxdump), the
// call section held in memory, the check of kept object files, and the
// map stage end to end.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "map/call_section.h"
#include "map/map_frame.h"
#include "object/object_check.h"
#include "object/work_files.h"
#include "object_fixture.h"
#include "options/settings.h"
#include "platform/files.h"

namespace lx::test {
namespace {

// One section and what the readers must make of it. For a refused section the entries stay empty
// and are not compared.
struct Case {
  const char* what;
  std::string bytes;  // the section
  bool ok;
  Entries entries;  // what an intact section holds
};

// Builds an intact entry: the name, a zero byte, the values at 4 bytes each and a 0 as end mark.
// entry("a", {1}) takes 2 + 4 + 4 = 10 bytes.
std::string entry(std::string_view name, std::initializer_list<std::int32_t> values) {
  Bytes bytes;
  bytes.text(name).u8(0);
  for (std::int32_t value : values) bytes.i32(value);
  return bytes.i32(0);
}

// Leaves out the end mark, so the result is a cut entry until the caller adds i32(0).
std::string many_ones(std::size_t count) {
  Bytes bytes;
  bytes.text("f").u8(0);
  for (std::size_t i = 0; i < count; ++i) bytes.i32(1);
  return bytes;
}

std::vector<Case> cases() {
  const std::string n77(77, 'n'), n78(78, 'n');
  // More values than the buffered reader reads at once (64 KiB).
  constexpr std::size_t kLong = 20000;
  // An entry without values is valid, one without a name is not. Cutting entry("a", {1}) to 8
  // bytes leaves half of its end mark. The long entry holds 20000 * 4 = 80000 bytes of values,
  // more than 65536, so the buffered reader has to carry it over from one read to the next.
  return {
      {"1 character", entry("a", {1}), true, {{"a", {1}}}},
      {"77 characters", entry(n77, {1, 3}), true, {{n77, {1, 3}}}},
      {"78 characters", entry(n78, {1}), false, {}},
      {"79 characters", entry(n78 + "n", {1}), false, {}},
      {"no name", entry("", {1}), false, {}},
      {"no values", entry("a", {}), true, {{"a", {}}}},
      {"two, the first at the limit",
       entry(n77, {1}) + entry("o", {2}),
       true,
       {{n77, {1}}, {"o", {2}}}},
      {"the second 78 characters", entry("a", {1}) + entry(n78, {2}), false, {}},
      {"line -1", entry("a", {-1}), false, {}},
      {"the lowest line", entry("a", {1, INT32_MIN}), false, {}},
      {"no end mark", Bytes().text("a").u8(0).i32(1), false, {}},
      {"end mark cut", entry("a", {1}).substr(0, 8), false, {}},
      {"name runs to the end", "abc", false, {}},
      {"77 characters run to the end", n77, false, {}},
      {"78 characters run to the end", n78, false, {}},
      {"longer than a read",
       many_ones(kLong) + Bytes().i32(0).str(),
       true,
       {{"f", std::vector<std::int32_t>(kLong, 1)}}},
      {"longer than a read, cut", many_ones(kLong), false, {}},
  };
}

// An object file of s.c whose call section is `calls`: three lines of code,
// no functions, no identifiers, the totals as the entries count them.
std::string object_with_calls(const std::string& calls, std::int32_t values) {
  Bytes bytes;
  bytes.text(kObjectHeader).u8(0x1a).text("s.c").u8(0);
  bytes.i32(2).i32(0).i32(0);  // the source record: layout 2, a hash of 0
  bytes.i32(3).i32(0).i32(0).i32(3).i32(0).i32(0).i32(0).i32(values).i32(0);
  bytes.text(calls);
  for (int line = 0; line < 3; ++line) bytes.u16(0x4000).u16(0);
  auto t2 = static_cast<std::int32_t>(kObjectHeader.size() + 5 + 12 + kTotalsRecordSize);
  auto t3 = t2 + static_cast<std::int32_t>(calls.size());
  return bytes.i32(t2 - 36).i32(t2).i32(t2).i32(t3).i32(t3);
}

// Copies names and lines into the type of the expected lists, so that both can be compared with
// ==.
Entries entries_of(const CallSection& section) {
  Entries entries;
  for (const CallSection::Entry& e : section.entries()) {
    entries.push_back({std::string(e.name), {e.lines.begin(), e.lines.end()}});
  }
  return entries;
}

class SectionEntryTest : public ::testing::Test {
 protected:
  // Open files and the error record outlive a single test, so both are cleared first.
  void SetUp() override {
    close_all_files();
    reset_errors();
  }
  void TearDown() override { close_all_files(); }
  TempDir dir;
};

TEST_F(SectionEntryTest, EveryReaderTakesAndRefusesTheSameEntries) {
  const std::string path = dir.file("s.bin");
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const auto size = static_cast<std::int32_t>(c.bytes.size());
    // The parser over the whole section.
    Entries parsed;
    bool parsed_ok = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    // Each whole entry moves the position on by its own size: in "two, the first at the limit" the
    // second starts at 77 + 1 + 4 + 4 = 86. A refused entry ends the loop before its size is used.
    for (std::size_t at = 0; parsed_ok && at < c.bytes.size();) {
      SectionEntryView view;
      parsed_ok = parse_section_entry(bytes + at, c.bytes.size() - at, view) == EntryParse::kWhole;
      if (!parsed_ok) break;
      std::vector<std::int32_t> values;
      for (std::size_t i = 0; i < view.count; ++i) values.push_back(view.value(i));
      parsed.push_back({std::string(view.name), values});
      at += view.size;
    }
    EXPECT_EQ(parsed_ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed, c.entries);
    }

    write_file(path, c.bytes);
    ScopedFile file(path, "rb");
    ASSERT_TRUE(file);
    // An arbitrary number that must be gone after damage: the reader has to set 0, or an old
    // system error would be reported as the cause.
    last_os_error = 1234;
    SectionReader reader(file.get(), 0, size);
    Entries read;
    std::string name;
    std::vector<std::int32_t> values;
    while (reader.next(name, values)) read.push_back({name, values});
    // next returns false at the end of the section as well as on damage; only failed tells the two
    // apart.
    EXPECT_EQ(!reader.failed(), c.ok) << "SectionReader";
    if (c.ok) {
      EXPECT_EQ(read, c.entries);
    } else {
      EXPECT_EQ(last_os_error, 0) << "damage is no failed system call";
    }

    std::vector<SectionEntry> listed;
    // The reader above has moved the file position, so read_section has to find the start of the
    // section by itself. The same goes for CallSection below.
    EXPECT_EQ(read_section(file.get(), 0, size, listed), c.ok) << "read_section";
    if (c.ok) {
      EXPECT_EQ(listed.size(), c.entries.size());
    }

    CallSection section;
    Trailer trailer;
    // The calls run from the third offset to the fourth, which here spans the whole file.
    trailer.offset = {0, 0, 0, size, size};
    EXPECT_EQ(section.load(file.get(), trailer), c.ok) << "CallSection";
    if (c.ok) {
      EXPECT_EQ(entries_of(section), c.entries);
    }

    // Counts the values so that the totals agree with an intact section. Otherwise the object
    // check would find fault with the sum and not with the entries.
    std::int32_t values_count = 0;
    for (const auto& [entry_name, lines] : c.entries)
      values_count += static_cast<std::int32_t>(lines.size());
    const char* fault = object_image_fault(object_with_calls(c.bytes, values_count), {});
    EXPECT_EQ(fault == nullptr, c.ok) << "object check: " << (fault ? fault : "none");
  }
  EXPECT_EQ(error_record().code, 0) << "the readers report nothing";
}

// A section is read only inside the file and only forwards.
TEST_F(SectionEntryTest, SectionBoundsHoldForEveryReader) {
  const std::string path = dir.file("s.bin");
  const std::string bytes = entry("a", {1}) + entry("b", {2});
  write_file(path, bytes);
  const auto size = static_cast<std::int32_t>(bytes.size());
  // An empty section is fine at any place inside the file. One that ends a single byte past it is
  // refused, although the entries themselves are intact.
  struct Bounds {
    const char* what;
    std::int32_t begin, end;
    bool ok;
  } bounds[] = {
      {"empty", 10, 10, true},
      {"whole", 0, size, true},
      {"end before begin", 10, 0, false},
      {"negative begin", -1, size, false},
      {"beyond the file", 0, size + 1, false},
  };
  ScopedFile file(path, "rb");
  ASSERT_TRUE(file);
  for (const Bounds& b : bounds) {
    SCOPED_TRACE(b.what);
    std::vector<SectionEntry> entries;
    EXPECT_EQ(read_section(file.get(), b.begin, b.end, entries), b.ok);
    SectionReader reader(file.get(), b.begin, b.end);
    std::string name;
    std::vector<std::int32_t> values;
    // Runs the reader to its end, since failed is only conclusive once next has returned false.
    while (reader.next(name, values)) {
    }
    EXPECT_EQ(!reader.failed(), b.ok);
    CallSection section;
    Trailer trailer;
    trailer.offset = {0, 0, b.begin, b.end, b.end};
    EXPECT_EQ(section.load(file.get(), trailer), b.ok);
  }
}

// The map stage: a name of 77 characters is mapped, one of 78 is a damaged
// object file (error 15 with its name, no system error behind it), in each
// section that reads entries and in the merge of two sources.
TEST(SectionEntryMap, NameLimitHoldsInEverySection) {
  // The member pointer picks the one setting to switch on, and identifiers tells which section
  // gets the long name.
  struct Path {
    const char* what;
    std::int16_t Settings::*option;
    bool identifiers;
    bool two_sources;
  } paths[] = {
      {"list of function calls", &Settings::ilf, false, false},
      {"list of identifiers", &Settings::iil, true, false},
      {"calling sequences", &Settings::csi, false, false},
      {"merged list of function calls", &Settings::ilf, false, true},
      {"merged list of identifiers", &Settings::iil, true, true},
  };
  for (const Path& p : paths) {
    for (std::size_t length : {std::size_t{77}, std::size_t{78}}) {
      SCOPED_TRACE(std::string(p.what) + ", " + std::to_string(length) + " characters");
      MapProject run;
      ObjectContents contents = source_contents("main.c", 3, {make_function("main", 1, 3)});
      Entries entries = {{std::string(length, 'n'), {2}}};
      (p.identifiers ? contents.identifiers : contents.calls) = entries;
      // The source with the long name is added second, so its entries have to pass through the
      // merge.
      if (p.two_sources) run.add(source_contents("first.c", 2));
      run.add(contents);
      // With the other lists off, both the name in the map and the failure can only come from the
      // section under test.
      settings.iti = settings.ifr = settings.ilf = settings.iil = settings.csi = settings.ili = 0;
      settings.*p.option = 1;
      const bool mapped = generate_map();
      EXPECT_EQ(mapped, length == 77);
      if (length == 77) {
        // A name at the limit must reach the map whole, not shortened.
        EXPECT_NE(run.read_map().find(std::string(77, 'n')), std::string::npos);
      } else {
        EXPECT_EQ(error_record().code, kErrReadFile);
        // Even with two sources the report must name the damaged object file, not the first one.
        EXPECT_EQ(error_record().argument, run.path("main.lxo"));
        EXPECT_EQ(error_record().os_error, 0);
      }
    }
  }
}

}  // namespace
}  // namespace lx::test
