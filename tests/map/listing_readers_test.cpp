// The lines of a source as the listing reads them: shown in the reader's
// buffer where they can be, copied where they cannot, the same lines either
// way.
#include "map/listing_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "test_util.h"

namespace lx {
namespace {

using Result = SourceReader::Result;

// Every line of `path`, read by copies or by views.
std::vector<std::string> lines_of(const std::string& path, bool views) {
  ScopedFile source(path, "rt");
  EXPECT_TRUE(source);
  SourceReader reader(source.get());
  std::vector<std::string> lines;
  std::string copy;
  for (;;) {
    std::string_view line;
    Result result = views ? reader.next(line, copy) : reader.next(copy);
    if (!views) line = copy;
    if (result != Result::kLine) {
      EXPECT_EQ(result, Result::kEnd);
      break;
    }
    lines.emplace_back(line);
  }
  return lines;
}

TEST(SourceReader, ViewsAndCopiesGiveTheSameLines) {
  const std::size_t kChunk = std::size_t{1} << 16;  // what the reader reads at a time
  struct Case {
    const char* name;
    std::string text;
  };
  std::string across(kChunk - 3, 'a');
  across += "\nbb\n";  // its second line begins in the next read
  std::string ending(kChunk - 1, 'e');
  ending += "\nz";  // the line end is the last byte of the first read
  const Case cases[] = {
      {"short lines", "int a;\n\nint b;\n"},
      {"no line end at the end", "x\ny"},
      {"crlf", "a\r\nb\rc\r\r\n\r\nd\r"},
      {"a line across two reads", across},
      {"a line end that ends a read", ending},
      {"a line longer than a read", std::string(3 * kChunk + 5, 'l') + "\nshort\n"},
      {"crlf across two reads", std::string(kChunk - 1, 'c') + "\r\nn\r\n"},
      {"empty", ""},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("source.c");
    test::write_file(path, c.text);
    std::vector<std::string> copied = lines_of(path, false);
    EXPECT_EQ(lines_of(path, true), copied);
    std::string joined;
    for (const std::string& line : copied) joined += line;
    std::string expected;  // CR LF reads as LF
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      if (c.text[i] == '\r' && i + 1 < c.text.size() && c.text[i + 1] == '\n') continue;
      expected += c.text[i];
    }
    EXPECT_EQ(joined, expected);
  }
}

}  // namespace
}  // namespace lx
