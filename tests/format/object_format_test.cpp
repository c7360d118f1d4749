/*
 * Builds small object files byte by byte and checks which of them are accepted, and that the
 * section readers find the right data in them. One well-formed image of 134 bytes is the base;
 * tests alter its header, layout number, trailer offsets or length and write the result to a
 * temporary path. object_file_usable takes that path, while the section readers work on a File
 * opened by the fixture. The trailer is read first, because its offsets say where the later
 * sections begin and end.
 */
#include "format/object_format.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "object/object_check.h"
#include "object/work_files.h"
#include "platform/files.h"

namespace lx::test {
namespace {

const std::string kHeader = "Loxter ver. 0.99c for DOS. Objectfile.\n";

// An object file of "s.c" with two lines, a line of code at depth 1 and an
// empty one, one call entry f (1, 1) and no identifiers: the source record
// at 44 (layout 2, a hash of 0x8877665544332211), T0 56, T1 92, T2 92,
// T3 106, T4 106, size 134.
std::string small_object() {
  // Integers are little-endian. The totals take 36 bytes (16 + 12 + 4 + 4), so 56 + 36 = 92; the
  // call entry takes 14, so the line records start at 106. Two of them, 4 bytes each, end at 114,
  // where the 20-byte trailer begins. Changing any length here means recomputing the offsets.
  return Bytes()
      .text(kHeader)
      .raw({0x1a})
      .text("s.c")
      .raw({0})
      .raw({2, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})
      .raw({2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})
      .zeros(12)
      .raw({2, 0, 0, 0})
      .zeros(4)
      .raw({'f', 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})
      .raw({0x01, 0x40, 0, 0, 0x01, 0x20, 0, 0})
      .raw({56, 0, 0, 0, 92, 0, 0, 0, 92, 0, 0, 0, 106, 0, 0, 0, 106, 0, 0, 0});
}

// The same file in the first layout, without the source record.
std::string first_layout_object() {
  // Dropping the 12-byte record moves what follows, so each offset in the new trailer is 12 lower:
  // 56 becomes 44, 106 becomes 94.
  std::string bytes = small_object();
  bytes.erase(44, 12);
  bytes.resize(bytes.size() - 20);
  return bytes +
         Bytes().raw({44, 0, 0, 0, 80, 0, 0, 0, 80, 0, 0, 0, 94, 0, 0, 0, 94, 0, 0, 0}).str();
}

// Replaces the last 20 bytes, five 32-bit offsets, and leaves the rest intact, so that a refusal
// can come from the offsets alone.
std::string with_trailer(std::string bytes, std::array<std::int32_t, 5> offsets) {
  bytes.resize(bytes.size() - 20);
  for (std::int32_t offset : offsets) bytes += Bytes().i32(offset).str();
  return bytes;
}

class ObjectFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_errors(); }
  // Overwrites `file` without closing it: a test that opens several files must close the previous
  // one first and set the pointer to null, which also keeps TearDown from closing it twice.
  File* open(const std::string& bytes) {
    write_file(path, bytes);
    file = open_file(path, "rb");
    return file;
  }
  void TearDown() override {
    if (file) close_file(file);
  }
  TempDir dir;
  // Initialized from `dir`, so it has to be declared after it.
  std::string path = dir.file("s.lxo");
  File* file = nullptr;
};

TEST_F(ObjectFormatTest, UsableOnlyWhenHeaderAndTrailerHold) {
  std::string good = small_object();
  ASSERT_EQ(good.size(), 134u);
  std::string bad_header = good;
  // Index 7 is the "v" of "ver.", so the header differs in case only.
  bad_header[7] = 'V';
  std::string layout_3 = good;
  // Byte 44 is the low byte of the layout number.
  layout_3[44] = 3;
  struct Case {
    const char* what;
    std::string bytes;
    bool usable;
  } cases[] = {
      {"intact", good, true},
      {"header differs in one character", bad_header, false},
      {"shorter than a trailer", good.substr(0, 19), false},
      {"trailer cut off", good.substr(0, good.size() - 20), false},
      {"empty", "", false},
      {"offset equals the length", with_trailer(good, {56, 92, 92, 106, 134}), false},
      {"offset beyond the length", with_trailer(good, {56, 92, 92, 5000, 106}), false},
      {"negative offset", with_trailer(good, {56, 92, -1, 106, 106}), false},
      {"sections out of order", with_trailer(good, {56, 92, 106, 92, 106}), false},
      {"totals inside the header", with_trailer(good, {10, 92, 92, 106, 106}), false},
      {"totals over the source record", with_trailer(good, {44, 92, 92, 106, 106}), false},
      {"lines inside the trailer", with_trailer(good, {56, 92, 92, 106, 115}), false},
      {"the first layout, without a source record", first_layout_object(), false},
      {"a layout version of 3", layout_3, false},
  };
  for (const Case& c : cases) {
    write_file(path, c.bytes);
    EXPECT_EQ(object_file_usable(path), c.usable) << c.what;
  }
  // An unusable file is an ordinary answer and leaves the error record untouched, unlike a missing
  // one.
  EXPECT_EQ(error_record().code, 0);
}

TEST_F(ObjectFormatTest, MissingObjectFileIsError16) {
  std::string missing = dir.file("none.lxo");
  EXPECT_FALSE(object_file_usable(missing));
  EXPECT_EQ(error_record().code, kErrOpenFile);
  EXPECT_EQ(error_record().argument, missing);
  EXPECT_EQ(error_record().module, Module::kConv);
}

TEST_F(ObjectFormatTest, ReadersFindTheSectionsThroughTheTrailer) {
  ASSERT_TRUE(open(small_object()));
  EXPECT_TRUE(check_object_header(file));
  Trailer trailer;
  ASSERT_TRUE(read_trailer(file, trailer));
  EXPECT_EQ(trailer.offset, (std::array<std::int32_t, 5>{56, 92, 92, 106, 106}));
  SourceRecord record;
  ASSERT_TRUE(check_object_source(file, "s.c", record));
  EXPECT_EQ(record.layout, 2u);
  EXPECT_EQ(record.hash, 0x8877665544332211u);
  // The stored name must match in full: neither a prefix of "s.c" nor a longer name will do.
  EXPECT_FALSE(check_object_source(file, "s.", record));
  EXPECT_FALSE(check_object_source(file, "s.cc", record));
  TotalsRecord totals;
  ASSERT_TRUE(read_totals(file, totals));
  EXPECT_EQ(totals.lines, 2);
  EXPECT_EQ(totals.callOccurrences, 2);
  std::vector<SectionEntry> calls;
  ASSERT_TRUE(read_section(file, trailer.calls(), trailer.identifiers(), calls));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "f");
  EXPECT_EQ(calls[0].lines, (std::vector<std::int32_t>{1, 1}));
  LineRecord line;
  ASSERT_TRUE(read_line_record(file, trailer, 2, line));
  EXPECT_TRUE(line.isEmpty);
  // Line 3 would be the trailer's first bytes.
  EXPECT_FALSE(read_line_record(file, trailer, 3, line));
  EXPECT_FALSE(read_line_record(file, trailer, 0, line));
}

TEST_F(ObjectFormatTest, DamagedSectionEntriesAreRefused) {
  std::string name77(77, 'n');
  std::string name78(78, 'n');
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"77 characters", Bytes().text(name77).raw({0, 1, 0, 0, 0, 0, 0, 0, 0}), true},
      {"78 characters", Bytes().text(name78).raw({0, 1, 0, 0, 0, 0, 0, 0, 0}), false},
      {"no name", Bytes().raw({0, 1, 0, 0, 0, 0, 0, 0, 0}), false},
      {"negative line", Bytes().raw({'a', 0}).i32(-3).i32(0), false},
      {"no end mark", Bytes().raw({'a', 0}).i32(3), false},
      {"name runs to the end", Bytes().text("abc"), false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(open(c.bytes));
    std::vector<SectionEntry> entries;
    // The bytes are a bare section without header or trailer, so the bounds are given directly as
    // 0 and the size.
    EXPECT_EQ(read_section(file, 0, static_cast<std::int32_t>(c.bytes.size()), entries), c.ok)
        << c.what;
    close_file(file);
    file = nullptr;
  }
}

// Every cut of a good file fails cleanly in every reader.
TEST_F(ObjectFormatTest, TruncatedFilesFailEveryReader) {
  std::string good = small_object();
  for (std::size_t size = 0; size < good.size(); size += 3) {
    ASSERT_TRUE(open(good.substr(0, size)));
    Trailer trailer;
    TotalsRecord totals;
    // A cut file's last 20 bytes are no longer the real trailer. At 132 bytes they start at 112,
    // and the first offset reads as 3670016 instead of 56. The results of the inner readers are
    // ignored, as they just have to return.
    if (read_trailer(file, trailer) && read_totals(file, totals)) {
      std::vector<FunctionRecord> functions;
      std::vector<SectionEntry> entries;
      (void)read_function_records(file, trailer, totals.functions, functions);
      (void)read_section(file, trailer.calls(), trailer.identifiers(), entries);
      LineRecord line;
      (void)read_line_record(file, trailer, 1, line);
    }
    close_file(file);
    file = nullptr;
    EXPECT_FALSE(object_file_usable(path)) << size;
  }
}

}  // namespace
}  // namespace lx::test
