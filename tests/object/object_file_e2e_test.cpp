// End-to-end tests of the object stage: the real lx binary scans small
// fixtures and the object files it leaves must equal, byte for byte, the
// files described by hand in tests/fixtures/object/*.lxo.txt.
//
// The description lists the totals, the function records in their sorted
// order, the call and identifier entries in name order and one line record
// per source line (block depth, parenthesis depth and the letters of the
// flags that are set: C inComment, S inString, H inChar, B beganInComment,
// E isEmpty, K hasCode, M isCommentLine, P isPreprocessor; "-" for none).
// The encoder below packs them independently of lx's own record code. The
// hash of each source that the object file records is the one the reference
// tool gives (xxhsum -H1, the 64-bit hash the object file uses).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_util.h"

namespace lx {
namespace {

using test::fixture;
using test::IsolatedLx;
using test::read_file;

void put32(std::string& out, long value) {
  auto v = static_cast<unsigned long>(value);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void put16(std::string& out, long value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

std::string line_record(int depth, int paren, const std::string& letters) {
  unsigned flags = static_cast<unsigned>(depth) | (static_cast<unsigned>(paren) << 4);
  bool preprocessor = false;
  for (char c : letters) {
    switch (c) {
      case 'C':
        flags |= 1u << 9;
        break;
      case 'S':
        flags |= 1u << 10;
        break;
      case 'H':
        flags |= 1u << 11;
        break;
      case 'B':
        flags |= 1u << 12;
        break;
      case 'E':
        flags |= 1u << 13;
        break;
      case 'K':
        flags |= 1u << 14;
        break;
      case 'M':
        flags |= 1u << 15;
        break;
      case 'P':
        preprocessor = true;
        break;
      default:
        break;
    }
  }
  std::string out;
  put16(out, flags);
  out += static_cast<char>(preprocessor ? 1 : 0);
  out += '\0';
  return out;
}

// The object file that `description` describes for the source named `path`.
std::string expected_object(const std::string& description, const std::string& path,
                            std::uint64_t hash) {
  std::string totals, functions, calls, identifiers, lines;
  std::istringstream in(description);
  std::string row;
  while (std::getline(in, row)) {
    std::istringstream fields(row);
    std::string kind;
    fields >> kind;
    if (kind == "totals") {
      long value;
      while (fields >> value) put32(totals, value);
    } else if (kind == "function") {
      std::string name;
      long body_open, header, body, calls_count;
      fields >> name >> body_open >> header >> body >> calls_count;
      std::string record = name;
      record.resize(79, '\0');
      record += static_cast<char>(body_open);
      put32(record, header);
      put32(record, body);
      put32(record, calls_count);
      long count;
      while (fields >> count) put16(record, count);
      EXPECT_EQ(record.size(), 104u) << row;
      functions += record;
    } else if (kind == "call" || kind == "ident") {
      std::string name;
      fields >> name;
      std::string& section = kind == "call" ? calls : identifiers;
      section += name;
      section += '\0';
      long line;
      while (fields >> line) put32(section, line);
      put32(section, 0);
    } else if (kind == "line") {
      int depth, paren;
      std::string letters;
      fields >> depth >> paren >> letters;
      lines += line_record(depth, paren, letters);
    }
  }
  std::string out = "Loxter ver. 0.99c for DOS. Objectfile.\n";
  out += '\x1a';
  out += path;
  out += '\0';
  put32(out, 2);  // the layout version
  for (int i = 0; i < 8; ++i) out += static_cast<char>((hash >> (8 * i)) & 0xff);
  long t0 = static_cast<long>(out.size());
  out += totals;
  long t1 = static_cast<long>(out.size());
  out += functions;
  long t2 = static_cast<long>(out.size());
  out += calls;
  long t3 = static_cast<long>(out.size());
  out += identifiers;
  long t4 = static_cast<long>(out.size());
  out += lines;
  for (long offset : {t0, t1, t2, t3, t4}) put32(out, offset);
  return out;
}

struct ObjectCase {
  const char* source;
  const char* description;
  std::vector<std::string> options;
  std::uint64_t hash;  // xxhsum -H1 of the source
};

TEST(ObjectFiles, MatchTheirHandWrittenDescriptions) {
  const ObjectCase cases[] = {
      {"comments.c", "comments.lxo.txt", {}, 0x912912ef7f38c10c},
      {"funcs.c", "funcs.lxo.txt", {}, 0x27075a88220a3b9a},
      {"funcs_crlf.c", "funcs.lxo.txt", {}, 0x515a2e91860420bd},
      {"names.c", "names.lxo.txt", {}, 0x98defe196a3a9637},
      {"order.c", "order.lxo.txt", {}, 0x93a52b705fd66c41},
      {"order.c", "order_iln_off.lxo.txt", {"iln[-]"}, 0x93a52b705fd66c41},
      {"empty.c", "empty.lxo.txt", {}, 0xef46db3751d8e999},
      {"continued.c", "continued.lxo.txt", {}, 0x7db72aa8560190a8},
      {"branches.c", "branches.lxo.txt", {}, 0x3d9cc6ed0d28149d},
      {"keywords.c", "keywords.lxo.txt", {}, 0xdbd194d44a32deb0},
  };
  for (const ObjectCase& c : cases) {
    IsolatedLx lx;
    std::filesystem::copy_file(fixture(std::string("object/") + c.source),
                               lx.work_dir() / c.source);
    std::vector<std::string> arguments = {"gen[2]", "met[3]", "dtu[-]"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(c.source);
    test::RunResult result = lx.run(arguments);
    ASSERT_EQ(result.exit_code, 0) << c.source << "\n" << result.output;
    std::string object_name = std::string(c.source);
    object_name = object_name.substr(0, object_name.rfind('.')) + ".lxo";
    std::string actual = read_file(lx.work_dir() / object_name);
    std::string expected = expected_object(
        read_file(fixture(std::string("object/") + c.description)), c.source, c.hash);
    EXPECT_EQ(actual.size(), expected.size()) << c.source;
    EXPECT_TRUE(actual == expected)
        << c.source << ": first difference at byte "
        << std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first -
               actual.begin();
    EXPECT_TRUE(lx.leftovers().empty()) << c.source;
  }
}

TEST(ObjectFiles, EmptySourceHasTheSmallestLayout) {
  std::string expected =
      expected_object("totals 0 0 0 0 0 0 0 0 0\n", "empty.c", 0xef46db3751d8e999);
  EXPECT_EQ(expected.size(), 39u + 1 + 7 + 1 + 12 + 36 + 20);
}

TEST(ObjectFiles, DeletedAtTheEndWhileDtuIsOn) {
  IsolatedLx lx;
  std::filesystem::copy_file(fixture("object/funcs.c"), lx.work_dir() / "funcs.c");
  test::RunResult result = lx.run({"gen[2]", "funcs.c"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_FALSE(std::filesystem::exists(lx.work_dir() / "funcs.lxo"));
  EXPECT_TRUE(lx.leftovers().empty());
}

}  // namespace
}  // namespace lx
