/*
 * Pins down how paths are split and rebuilt under the DOS and POSIX dialects, plus a few small
 * text helpers. The path tests are mostly tables: each row names its dialect, and the loop below
 * prints the failing input. The limits on length get inputs on both sides of the edge, since there
 * a helper gives up or leaves the text as it is instead of cutting it.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace lx {
namespace {

struct SplitCase {
  const char* path;
  PathDialect dialect;
  // A sum of bits: 16 drive, 8 directory, 4 name, 2 extension, 1 wildcard. "SRC\*.C" has all but a
  // drive, so 8 + 4 + 2 + 1 = 15.
  int flags;
  const char* drive;
  const char* directory;
  const char* name;
  const char* extension;
};

constexpr PathDialect kDos = PathDialect::kDos;
constexpr PathDialect kPosix = PathDialect::kPosix;

// DOS ends the name at the first dot and cuts it to 8 characters and the extension to 4 with its
// dot; POSIX splits at the last dot, cuts nothing here, and takes a leading dot as part of the
// name. Both accept a backslash as separator, but only DOS sees a drive in "C:".
TEST(SplitPath, BothDialects) {
  const SplitCase cases[] = {
      {"C:\\TOOLS\\LX.EXE", kDos, 30, "C:", "\\TOOLS\\", "LX", ".EXE"},
      {"C:FOO.C", kDos, 22, "C:", "", "FOO", ".C"},
      {"LONGFILENAME.C", kDos, 6, "", "", "LONGFILE", ".C"},
      {"A.B.C", kDos, 6, "", "", "A", ".B.C"},
      {"X.ABCDEF", kDos, 6, "", "", "X", ".ABC"},
      {"SRC\\*.C", kDos, 15, "", "SRC\\", "*", ".C"},
      {"C:\\DIR\\", kDos, 24, "C:", "\\DIR\\", "", ""},
      {"src/main.c", kPosix, 14, "", "src/", "main", ".c"},
      {"src\\main.c", kPosix, 14, "", "src\\", "main", ".c"},
      {"longfilename.c", kPosix, 6, "", "", "longfilename", ".c"},
      {"a.b.c", kPosix, 6, "", "", "a.b", ".c"},
      {".profile", kPosix, 4, "", "", ".profile", ""},
      {"dir/.profile", kPosix, 12, "", "dir/", ".profile", ""},
      {"C:foo.c", kPosix, 6, "", "", "C:foo", ".c"},
      {"/usr/", kPosix, 8, "", "/usr/", "", ""},
      {"a*.c", kPosix, 7, "", "", "a*", ".c"},
      {"", kPosix, 0, "", "", "", ""},
  };
  for (const SplitCase& c : cases) {
    PathParts parts;
    EXPECT_EQ(split_path(c.path, &parts, c.dialect), c.flags) << c.path;
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
}

TEST(SplitPath, PathOfEightyCharactersSplitsIntoNothing) {
  std::string long_path(80, 'a');
  // Gives the path a wildcard and an extension, so the false answers below can only come from its
  // length, now 83.
  long_path += ".c*";
  PathParts parts;
  EXPECT_EQ(split_path(long_path, &parts), 0);
  EXPECT_EQ(parts.name, "");
  EXPECT_FALSE(has_wildcards(long_path));
  EXPECT_FALSE(has_extension(long_path));
  std::string copy = long_path;
  EXPECT_EQ(strip_extension(copy), "");
  copy = long_path;
  EXPECT_EQ(to_directory(copy), "");
  // 79 characters still split, giving the name bit alone; the parts may be null when only the
  // flags are wanted.
  EXPECT_EQ(split_path(std::string(79, 'a'), nullptr), 4);
}

TEST(PathHelpers, DirectoryAndExtension) {
  struct Case {
    const char* path;
    PathDialect dialect;
    const char* directory;
    const char* stripped;
    const char* name;
  };
  const Case cases[] = {
      {"FOO.C", kDos, "", "FOO", "FOO.C"},
      {"C:\\DIR\\FOO.C", kDos, "C:\\DIR\\", "C:\\DIR\\FOO", "FOO.C"},
      {"C:FOO.C", kDos, "C:\\", "C:FOO", "FOO.C"},
      {"FOO", kDos, "", "FOO", "FOO"},
      {"C:\\WORK\\VERYLONGNAME.C", kDos, "C:\\WORK\\", "C:\\WORK\\VERYLONG", "VERYLONG.C"},
      {"foo.c", kPosix, "", "foo", "foo.c"},
      {"src/lib/foo.tar.c", kPosix, "src/lib/", "src/lib/foo.tar", "foo.tar.c"},
      {"dir\\foo.c", kPosix, "dir\\", "dir\\foo", "foo.c"},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    EXPECT_EQ(to_directory(path, c.dialect), c.directory) << c.path;
    // Start again from the whole path, so that the second helper does not depend on what the first
    // did to its argument.
    path = c.path;
    EXPECT_EQ(strip_extension(path, c.dialect), c.stripped) << c.path;
    EXPECT_EQ(name_part(c.path, c.dialect), c.name) << c.path;
  }
  EXPECT_EQ(dir_part("C:\\TOOLS\\LX.EXE", kDos), "C:\\TOOLS\\");
}

// A separator is added only while the result stays within 66 characters: 65 grow to 66, 66 stay as
// they are. Empty text stays empty, as a lone separator would mean the root.
TEST(PathHelpers, AddBackslash) {
  struct Case {
    std::string in;
    PathDialect dialect;
    std::string out;
  };
  const Case cases[] = {
      {"", kDos, ""},
      {"C:\\DIR\\", kDos, "C:\\DIR\\"},
      {"C:\\DIR", kDos, "C:\\DIR\\"},
      {std::string(65, 'd'), kDos, std::string(65, 'd') + "\\"},
      {std::string(66, 'd'), kDos, std::string(66, 'd')},
      {"", kPosix, ""},
      {"out", kPosix, "out/"},
      {"out/", kPosix, "out/"},
      {"out\\", kPosix, "out\\"},
      {std::string(66, 'd'), kPosix, std::string(66, 'd')},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(add_backslash(text, c.dialect), c.out) << c.in;
  }
}

TEST(TextHelpers, NthField) {
  std::string out;
  EXPECT_TRUE(nth_field(1, 10, out, " ab  cd", " \t"));
  EXPECT_EQ(out, "ab");
  EXPECT_TRUE(nth_field(2, 10, out, " ab  cd", " \t"));
  EXPECT_EQ(out, "cd");
  EXPECT_FALSE(nth_field(3, 10, out, " ab  cd", " \t"));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(nth_field(0, 10, out, "ab", " "));
  // The size counts one place beyond the text kept: 4 leaves three characters of "itix".
  EXPECT_TRUE(nth_field(1, 4, out, "itix[-]", " \t["));
  EXPECT_EQ(out, "iti");
  EXPECT_TRUE(nth_field(2, 1500, out, "cdt[my func]", "[]"));
  EXPECT_EQ(out, "my func");
  // Adjacent separators count as one, so the brackets hold no empty second field.
  EXPECT_FALSE(nth_field(2, 1500, out, "iti[]", "[]"));
  EXPECT_EQ(out, "");
}

TEST(TextHelpers, ConcatTextsStopsAtTwoHundred) {
  EXPECT_EQ(concat_texts({"ab", "cd", "e"}), "abcde");
  std::string a(150, 'a'), b(49, 'b'), c(1, 'c');
  EXPECT_EQ(concat_texts({a, b}), a + b);
  EXPECT_EQ(concat_texts({a, b, c, "d"}), a + b);  // 200 reached: c and d left out
  // 150 + 60 passes the limit, and joining ends there: "short" is left out though it would fit.
  EXPECT_EQ(concat_texts({a, std::string(60, 'x'), "short"}), a);
}

TEST(TextHelpers, DigitsOf) {
  EXPECT_EQ(digits_of(0), 1);
  EXPECT_EQ(digits_of(12), 2);
  EXPECT_EQ(digits_of(-5), 2);
  EXPECT_EQ(digits_of(-12), 3);
  EXPECT_EQ(digits_of(2147483647), 10);
  // The lowest int, written as a difference because its magnitude does not fit an int: ten digits
  // and the sign.
  EXPECT_EQ(digits_of(-2147483647 - 1), 11);
}

}  // namespace
}  // namespace lx
