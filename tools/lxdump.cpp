// lxdump: prints lx's binary files as text, for debugging.
//
//   lxdump [KIND] FILE
//
// KIND is one of
//   --object       an object file (the default)
//   --data         a map-data file (the object layout without the header)
//   --functions    a file of FunctionRecords (tmp3)
//   --lines        a file of LineRecords (tmp2)
//   --occurrences  a file of OccurrenceRecords (tmp1, tmp4)
//   --names        a name list of 79-byte records (tmp6)
//
// Every read is bounded by the file: a damaged file is reported, and the
// exit code is 1.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format/object_format.h"
#include "format/records.h"
#include "platform/files.h"

namespace {

using lx::File;

void print_totals(const lx::TotalsRecord& t) {
  std::printf(
      "totals: lines %d, empty %d, comment %d, code %d, comment blocks %d, functions %d, "
      "preprocessor %d, calls %d, identifiers %d\n",
      t.lines, t.emptyLines, t.commentLines, t.codeLines, t.commentBlocks, t.functions,
      t.preprocessorLines, t.callOccurrences, t.identifierOccurrences);
}

// Shared by the object dump and the --functions dump, so both print a function in the same form.
// Braced conversions such as unsigned{f.lineCount} compile only while the field fits in unsigned
// without narrowing, which keeps the arguments in step with %u; the fields passed bare go out
// under %d.
void print_function(const lx::FunctionRecord& f) {
  // The copy gives printf a NUL-terminated string, which a view does not promise.
  std::string name(f.name_view());
  std::printf(
      "  %s: open %u, header %d, body %d, calls %d, lines %u, empty %u, comment %u, code %u, "
      "blocks %u, preprocessor %u\n",
      name.c_str(), unsigned{f.bodyOpen}, f.headerLine, f.bodyLine, f.callCount,
      unsigned{f.lineCount}, unsigned{f.emptyLines}, unsigned{f.commentLines},
      unsigned{f.codeLines}, unsigned{f.commentBlocks}, unsigned{f.preprocessorLines});
}

// Depths, then a letter for every flag that is set.
void print_line(std::int64_t n, const lx::LineRecord& r) {
  std::string flags;
  // Table order fixes letter order: a line with hasCode and beganInComment set prints "Cb". Case
  // matters, since 'C' is hasCode while 'c' is inComment.
  const std::pair<bool, char> marks[] = {
      {r.isEmpty, 'E'},   {r.hasCode, 'C'},        {r.isCommentLine, 'M'}, {r.isPreprocessor, 'P'},
      {r.inComment, 'c'}, {r.beganInComment, 'b'}, {r.inString, 's'},      {r.inChar, 'q'}};
  for (const auto& [set, letter] : marks) {
    if (set) flags += letter;
  }
  // The comma appears only when some flag is set. Record 7 at block depth 2 with only hasCode
  // prints "7: depth 2, paren 0, C"; with no flags it ends after the paren depth.
  std::printf("  %lld: depth %u, paren %u%s%s\n", static_cast<long long>(n), unsigned{r.blockDepth},
              unsigned{r.parenDepth}, flags.empty() ? "" : ", ", flags.c_str());
}

// Loads the whole section before printing, so a section that fails to read yields just its
// "damaged" line and no partial list. The message is printed here, which is why the caller returns
// false without adding one.
bool print_section(File* file, const char* title, std::int32_t begin, std::int32_t end) {
  std::vector<lx::SectionEntry> entries;
  if (!lx::read_section(file, begin, end, entries)) {
    std::printf("%s: damaged\n", title);
    return false;
  }
  std::printf("%s (%zu):\n", title, entries.size());
  for (const lx::SectionEntry& entry : entries) {
    std::printf("  %s:", entry.name.c_str());
    for (std::int32_t line : entry.lines) std::printf(" %d", line);
    std::printf("\n");
  }
  return true;
}

// The source path after the header, up to its NUL, and the source record
// between it and T0.
bool print_source(File* file, std::int32_t totals_at) {
  // The path starts one byte past the header text: a 10-character header would put it at offset
  // 11.
  std::int64_t start = static_cast<std::int64_t>(lx::kObjectHeader.size()) + 1;
  // The record has no offset of its own in the trailer; it is found by counting back from the
  // totals. Widening to 64 bits first keeps the subtraction from overflowing, even for a small or
  // negative offset.
  std::int64_t record_at =
      std::int64_t{totals_at} - static_cast<std::int64_t>(lx::kSourceRecordSize);
  // At least one byte must lie between start and the record, enough for the NUL of an empty path.
  // This also keeps the difference positive before it is cast to size_t below.
  if (record_at <= start || !lx::seek_file(file, start, 0)) return false;
  std::string path;
  if (!lx::read_string(path, static_cast<std::size_t>(record_at - start) + 1, file)) return false;
  std::printf("source: %s\n", path.c_str());
  unsigned char bytes[lx::kSourceRecordSize];
  // Seeks explicitly because the position after reading the path depends on the path's length.
  if (!lx::seek_file(file, record_at, 0) || lx::read_items(bytes, sizeof bytes, 1, file) != 1) {
    return false;
  }
  const lx::SourceRecord record = lx::SourceRecord::decode(bytes);
  std::printf("source record: layout %u hash %016llx\n", static_cast<unsigned>(record.layout),
              static_cast<unsigned long long>(record.hash));
  return true;
}

// Each stage prints before the next is read, so a damaged file still shows everything up to the
// first bad part. The order matters: the trailer supplies the offsets used by the later stages,
// and the totals supply the number of function records. Without a header, both the header check
// and the source path and record are skipped.
bool dump_sections(File* file, bool with_header) {
  std::int64_t length = lx::file_length(file);
  std::printf("length: %lld\n", static_cast<long long>(length));
  if (with_header) {
    if (!lx::check_object_header(file)) {
      std::printf("header: damaged\n");
      return false;
    }
    std::printf("header: ok\n");
  }
  lx::Trailer trailer;
  if (!lx::read_trailer(file, trailer)) {
    std::printf("trailer: damaged\n");
    return false;
  }
  std::printf("trailer: %d %d %d %d %d\n", trailer.offset[0], trailer.offset[1], trailer.offset[2],
              trailer.offset[3], trailer.offset[4]);
  if (with_header && !print_source(file, trailer.totals())) {
    std::printf("source: damaged\n");
    return false;
  }
  lx::TotalsRecord totals;
  if (!lx::read_totals(file, totals)) {
    std::printf("totals: damaged\n");
    return false;
  }
  print_totals(totals);
  std::vector<lx::FunctionRecord> functions;
  if (!lx::read_function_records(file, trailer, totals.functions, functions)) {
    std::printf("functions: damaged\n");
    return false;
  }
  std::printf("functions (%zu):\n", functions.size());
  for (const lx::FunctionRecord& f : functions) print_function(f);
  // A section has no stored end; it runs up to the offset where the next one begins. If the calls
  // are damaged, the identifiers are not attempted.
  if (!print_section(file, "calls", trailer.calls(), trailer.identifiers()) ||
      !print_section(file, "identifiers", trailer.identifiers(), trailer.lines())) {
    return false;
  }
  // Line records fill the space from their offset to the trailer. In a 1000-byte file with lines
  // at 900, a 20-byte trailer would leave 80 bytes, or 20 records if each took 4.
  std::int64_t line_bytes = length - static_cast<std::int64_t>(lx::kTrailerSize) - trailer.lines();
  std::int64_t count = line_bytes / static_cast<std::int64_t>(lx::kLineRecordSize);
  std::printf("lines (%lld):\n", static_cast<long long>(count));
  // The loop below reads straight on from this position, so nothing may move it in between.
  if (!lx::seek_file(file, trailer.lines(), 0)) return false;
  for (std::int64_t n = 1; n <= count; ++n) {
    unsigned char bytes[lx::kLineRecordSize];
    if (lx::read_items(bytes, sizeof bytes, 1, file) != 1) return false;
    print_line(n, lx::LineRecord::decode(bytes));
  }
  return true;
}

// A work file of fixed-size records: every whole record, then a note of a
// trailing partial one.
template <typename Print>
bool dump_records(File* file, std::size_t size, const char* title, Print print) {
  std::int64_t length = lx::file_length(file);
  if (length < 0 || !lx::rewind_file(file)) return false;
  // For 79-byte records, a 200-byte file gives 2 whole records and a tail of 42 bytes. An empty
  // file gives a count of 0 and prints just the title.
  std::int64_t count = length / static_cast<std::int64_t>(size);
  std::printf("%s (%lld):\n", title, static_cast<long long>(count));
  // One buffer serves every record, so print must not keep the pointer after it returns.
  std::vector<unsigned char> bytes(size);
  for (std::int64_t n = 1; n <= count; ++n) {
    if (lx::read_items(bytes.data(), size, 1, file) != 1) return false;
    print(n, bytes.data());
  }
  // A partial tail is noted but does not make the dump fail, unlike a whole record that cannot be
  // read.
  if (length % static_cast<std::int64_t>(size) != 0) {
    std::printf("partial record of %lld bytes\n",
                static_cast<long long>(length % static_cast<std::int64_t>(size)));
  }
  return true;
}

// Stops at the first NUL or at size, so a name that fills its record with no terminator is still
// read within bounds.
std::string name_at(const unsigned char* bytes, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(bytes);
  return std::string(text, strnlen(text, size));
}

bool dump(File* file, std::string_view kind) {
  if (kind == "--object") return dump_sections(file, true);
  if (kind == "--data") return dump_sections(file, false);
  if (kind == "--functions") {
    return dump_records(file, lx::kFunctionRecordSize, "functions",
                        [](std::int64_t, const unsigned char* bytes) {
                          print_function(lx::FunctionRecord::decode(bytes));
                        });
  }
  if (kind == "--lines") {
    return dump_records(file, lx::kLineRecordSize, "lines",
                        [](std::int64_t n, const unsigned char* bytes) {
                          // The record's position in the file, counted from 1, serves as its
                          // number; the other kinds ignore n.
                          print_line(n, lx::LineRecord::decode(bytes));
                        });
  }
  if (kind == "--occurrences") {
    return dump_records(file, lx::kOccurrenceRecordSize, "occurrences",
                        [](std::int64_t, const unsigned char* bytes) {
                          lx::OccurrenceRecord r = lx::OccurrenceRecord::decode(bytes);
                          std::string name(r.name_view());
                          std::printf("  %s: %d\n", name.c_str(), r.line);
                        });
  }
  if (kind == "--names") {
    return dump_records(file, lx::kNameRecordSize, "names",
                        [](std::int64_t, const unsigned char* bytes) {
                          std::printf("  %s\n", name_at(bytes, lx::kNameRecordSize).c_str());
                        });
  }
  // The precision is needed because a string_view carries a length rather than a guaranteed
  // terminator.
  std::fprintf(stderr, "lxdump: unknown kind %.*s\n", static_cast<int>(kind.size()), kind.data());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr,
                 "usage: lxdump [--object|--data|--functions|--lines|--occurrences|--names] "
                 "FILE\n");
    return 2;
  }
  // With a single argument, that argument is always the file, even if it looks like an option:
  // "lxdump --lines" tries to open a file of that name. With two, the kind comes first and the
  // file last.
  std::string_view kind = argc == 3 ? argv[1] : "--object";
  const char* path = argv[argc - 1];
  lx::File* file = lx::open_file(path, "rb");
  if (!file) {
    std::fprintf(stderr, "lxdump: cannot open %s\n", path);
    return 1;
  }
  // The result is held so that the file is closed on both the failing and the successful path.
  bool ok = dump(file, kind);
  lx::close_file(file);
  if (!ok) {
    std::fprintf(stderr, "lxdump: %s is damaged or unreadable\n", path);
    return 1;
  }
  return 0;
}
