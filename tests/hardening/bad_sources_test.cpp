// Sources that are not what a C source should be: each run must end in the
// scanner's or the driver's error, or in a correct map, quickly, leaving the
// source as it was and no temporary or object file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::Report;
using test::Sandbox;

// Writes the source of a case into work/ and returns the path to name.
using Maker = std::function<std::string(const fs::path& work)>;

std::string file_with(const fs::path& work, const std::string& name, const std::string& bytes) {
  test::write_file(work / name, bytes);
  return name;
}

Maker text(const std::string& name, const std::string& bytes) {
  return [=](const fs::path& work) { return file_with(work, name, bytes); };
}

// A path of exactly `length` characters: sub/, then s..s.c.
Maker path_of_length(std::size_t length) {
  return [=](const fs::path& work) {
    fs::create_directories(work / "sub");
    std::string path = "sub/" + std::string(length - 6, 's') + ".c";
    test::write_file(work / path, "int f(void)\n{\n}\n");
    return path;
  };
}

std::string nested_braces(int depth) {
  return "int f(void)\n" + std::string(static_cast<std::size_t>(depth), '{') + "\n" +
         std::string(static_cast<std::size_t>(depth), '}') + "\n";
}

std::string binary_bytes() {
  std::mt19937 random(7);
  std::string bytes(4096, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

struct BadSource {
  const char* name;
  Maker make;
  std::vector<std::string> environment;
  int exit_code;
  int code;                     // of the report; -1: a map is made
  const char* module;           // of the report
  std::vector<std::string> in;  // texts the output (report) or the map must hold
};

const std::string kName77(77, 'n');
const std::string kName78(78, 'n');

const BadSource kCases[] = {
    {"Directory",
     [](const fs::path& work) {
       fs::create_directory(work / "dir.c");
       return std::string("dir.c");
     },
     {},
     EISDIR,
     6,
     "prjct",
     {"(dir.c)", "Is a directory"}},
    // Root reads a file whatever its mode: the fault seam stands in for the
    // refusal there.
    {"Unreadable",
     text("locked.c", "int f(void)\n{\n}\n"),
     {"LX_FAULT=open@locked.c:1:13"},
     EACCES,
     6,
     "prjct",
     {"(locked.c)", "Permission denied"}},
    {"UnreadableForTheScanner",
     text("locked.c", "int f(void)\n{\n}\n"),
     {"LX_FAULT=open@locked.c:2:13"},
     EACCES,
     23,
     "scanf",
     {"(locked.c)"}},
    {"ReadErrorInTheMiddle",
     text("broken.c", "int f(void)\n{\n}\n"),
     {"LX_FAULT=read@broken.c:2:5"},
     EIO,
     15,
     "scanf",
     {"Failed on read file! (broken.c)", "Input/output error"}},
    {"OneLineOfTenMegabytes",
     text("long.c", std::string(10 << 20, 'x') + "\n"),
     {},
     255,
     20,
     "scanf",
     {"Max length of a line is 255. (long.c:1)"}},
    {"SixteenNestedBraces",
     text("deep.c", nested_braces(16)),
     {},
     255,
     21,
     "scanf",
     {"(deep.c:2)"}},
    {"FifteenNestedBraces",
     text("deep.c", nested_braces(15)),
     {},
     0,
     -1,
     "",
     {"Functions............: 1"}},
    {"ClosingBraceAtTheTop",
     text("close.c", "}\n"),
     {},
     255,
     25,
     "scanf",
     {"Illegal level of block. Probably due to a syntax error. (close.c:1)\n"}},
    // The identifier rule meets a name before the "(" that would make it a
    // function, so a function name of 78 characters is error 28 too.
    {"FunctionNameOf78",
     text("fname.c", "int " + kName78 + "(void)\n{\n}\n"),
     {},
     255,
     28,
     "scanf",
     {"Identifier name is to long. Max length is 78. (fname.c:1)\n"}},
    {"IdentifierOf78",
     text("iname.c", "int g(void)\n{\n  int " + kName78 + ";\n}\n"),
     {},
     255,
     28,
     "scanf",
     {"Identifier name is to long. Max length is 78. (iname.c:3)\n"}},
    // A name that begins with a digit escapes the identifier rule and is
    // caught by the name search before its "(".
    {"FunctionNameOf78AfterADigit",
     text("digit.c", "int x;\n0" + kName77 + "(void);\n"),
     {},
     255,
     27,
     "scanf",
     {"Function name is to long. Max length is 78. (digit.c:2)\n"}},
    {"FunctionNameOf77",
     text("fname.c", "int " + kName77 + "(void)\n{\n}\n"),
     {},
     0,
     -1,
     "",
     {kName77 + " ()"}},
    {"Empty",
     text("empty.c", ""),
     {},
     0,
     -1,
     "",
     {"Total number of lines: 0\n", "Functions............: 0\n"}},
    {"NoFinalLineEnd",
     text("open.c", "int f(void)\n{\n}"),
     {},
     0,
     -1,
     "",
     {"Total number of lines: 3\n", "Functions............: 1\n", "\tf ()\t"}},
    {"BinaryBytes", text("binary.c", binary_bytes()), {}, 255, 20, "scanf", {"(binary.c:"}},
    {"PathOf79", path_of_length(79), {}, 0, -1, "", {"Functions............: 1\n"}},
    // The record holds 79 characters of a path: a longer one would be cut
    // and could name another file.
    {"PathOf80", path_of_length(80), {}, ENAMETOOLONG, 23, "prtlk", {"File name too long"}},
};

void PrintTo(const BadSource& c, std::ostream* out) {
  *out << c.name;
}

class BadSources : public ::testing::TestWithParam<BadSource> {};

TEST_P(BadSources, EndInAnErrorOrAMap) {
  const BadSource& c = GetParam();
  Sandbox sandbox;
  std::string source = c.make(sandbox.work());
  auto before = sandbox.snapshot();
  ProcessResult result = sandbox.run({source}, c.environment, 20);
  ASSERT_FALSE(result.timed_out) << test::describe(result);
  ASSERT_EQ(result.signal, 0) << test::describe(result);
  EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
  Report report = test::parse_report(result.output);
  std::string checked = result.output;
  if (c.code < 0) {
    EXPECT_FALSE(report.found) << result.output;
    std::string stem = fs::path(source).stem().string();
    checked = test::read_file(sandbox.work() / (stem + ".lx"));
    EXPECT_FALSE(checked.empty());
  } else {
    ASSERT_TRUE(report.found) << result.output;
    EXPECT_EQ(report.code, c.code) << result.output;
    EXPECT_EQ(report.module, c.module) << result.output;
  }
  for (const std::string& part : c.in)
    EXPECT_NE(checked.find(part), std::string::npos) << part << "\n" << checked;
  auto after = sandbox.snapshot();
  for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name << " changed";
  EXPECT_TRUE(sandbox.leftovers().empty());
  EXPECT_TRUE(sandbox.files_with_extension(".lxo").empty());
}

INSTANTIATE_TEST_SUITE_P(Hardening, BadSources, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Two maps of the same name made from two versions of a source.
std::pair<std::string, std::string> maps_of(const std::string& name, const std::string& first,
                                            const std::string& second) {
  std::string maps[2];
  const std::string* bytes[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    Sandbox sandbox;
    test::write_file(sandbox.work() / name, *bytes[i]);
    ProcessResult result = sandbox.run({"ilf[+]", "iil[+]", name});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    maps[i] = test::read_file(sandbox.work() / (fs::path(name).stem().string() + ".lx"));
  }
  return {maps[0], maps[1]};
}

// CR LF reads as one line end: the map is that of the same source with LF.
TEST(BadSourceMaps, CrLfLineEndsGiveTheMapOfLf) {
  const std::string lf = "/* one */\nint f(void)\n{\n  g(1);\n  return x;\n}\n";
  std::string crlf;
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  auto [with_lf, with_crlf] = maps_of("ends.c", lf, crlf);
  EXPECT_FALSE(with_lf.empty());
  EXPECT_EQ(with_crlf, with_lf);
}

// A NUL byte is an ordinary character, like "@": it cuts no line short, and
// the map is that of the source with "@" in its place (but for the byte
// itself where the listing shows the line).
TEST(BadSourceMaps, NulBytesAreOrdinaryCharacters) {
  const std::string at = "int f(void)\n{\n  int a@b = g(@);\n  h();\n}\n";
  std::string nul = at;
  for (char& ch : nul) {
    if (ch == '@') ch = '\0';
  }
  auto [with_at, with_nul] = maps_of("nul.c", at, nul);
  for (char& ch : with_nul) {
    if (ch == '\0') ch = '@';
  }
  EXPECT_NE(with_at.find("\nh ():\n"), std::string::npos) << with_at;
  EXPECT_EQ(with_nul, with_at);
}

}  // namespace
}  // namespace lx
