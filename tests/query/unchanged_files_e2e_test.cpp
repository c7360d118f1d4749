// End-to-end tests of a query over kept object files whose name index
// recorded the version of every source and object file: as long as each
// has that version the query takes them as they stand, and any change of
// one (its bytes, its time, another file put in its place, its removal) or
// a file of the run that now is a source sends the query back to the check
// of a map run, whose answers it then gives, with an index that keeps what
// it recorded of the files that did not change. The sources are those of
// queries_e2e_test.cpp (tests/fixtures/query/a.c and b.c).
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>

#include "test_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::fixture;
using test::IsolatedLx;

const std::string kAnswers =
    "a.c:11: main: int n = helper(1) + helper(2);\n"
    "b.c:12: walk: walk(helper(n) - n - 1);\n";

// b.c without its call of helper.
const std::string kEditedB = "void walk(int n)\n{\n    walk(n - 1);\n}\n";

// Puts a copy of `path` with its time in its place: the same bytes and
// time, another inode.
void replace_by_copy(const fs::path& path) {
  const fs::path copy = path.string() + ".copy";
  fs::copy_file(path, copy);
  fs::last_write_time(copy, fs::last_write_time(path));
  fs::rename(copy, path);
}

void write_keeping_time(const fs::path& path, const std::string& bytes) {
  auto time = fs::last_write_time(path);
  test::write_file(path, bytes);
  fs::last_write_time(path, time);
}

struct ChangeCase {
  const char* what;
  std::function<void(const fs::path& work)> prepare;  // before the first query
  std::function<void(const fs::path& work)> change;   // after the second
  std::vector<std::string> arguments;                 // of the third, besides the query
  int exit_code;
  std::string output;  // the whole output, or the line of the report for an error
  bool object_made;    // b.lxo written again by the third query
  bool index_written;  // the index differs after it
  bool stable;         // a fourth query then makes and writes nothing
};

void nothing(const fs::path&) {}

const ChangeCase kCases[] = {
    {"nothing changed", nothing, nothing, {}, 0, kAnswers, false, false, true},
    {"source newer than its object file",
     nothing,
     [](const fs::path& w) {
       fs::last_write_time(w / "b.c",
                           fs::last_write_time(w / "obj" / "b.lxo") + std::chrono::hours(1));
     },
     {},
     0,
     kAnswers,
     true,
     true,
     false},
    // Older than its object file, but set after it was made: the times
    // tell nothing, the hash tells that the bytes are those the object file
    // was made from, and it stands.
    {"source time set, still older",
     nothing,
     [](const fs::path& w) {
       fs::last_write_time(w / "b.c", fs::last_write_time(w / "b.c") + std::chrono::minutes(1));
     },
     {},
     0,
     kAnswers,
     false,
     true,
     true},
    // Made again within the two seconds of its source's new time, the
    // object file is not newer than it: the next query makes it again.
    {"source edited",
     nothing,
     [](const fs::path& w) { test::write_file(w / "b.c", kEditedB); },
     {},
     0,
     "a.c:11: main: int n = helper(1) + helper(2);\n",
     true,
     true,
     false},
    // The modification time set back, the status-change time still tells
    // of the write, and the hash that the bytes changed: made anew.
    {"source edited, time kept",
     nothing,
     [](const fs::path& w) { write_keeping_time(w / "b.c", kEditedB); },
     {},
     0,
     "a.c:11: main: int n = helper(1) + helper(2);\n",
     true,
     true,
     true},
    // Another file at the source's name, of the same bytes: the hash tells.
    {"source replaced by a copy with its time",
     nothing,
     [](const fs::path& w) { replace_by_copy(w / "b.c"); },
     {},
     0,
     kAnswers,
     false,
     true,
     true},
    {"source removed",
     nothing,
     [](const fs::path& w) { fs::remove(w / "b.c"); },
     {},
     2,
     "Error: Can't fetch time stamp, or file not found! (b.c)",
     false,
     false,
     false},
    {"object file replaced by a copy with its time",
     nothing,
     [](const fs::path& w) { replace_by_copy(w / "obj" / "b.lxo"); },
     {},
     0,
     kAnswers,
     false,
     true,
     true},
    {"object file removed",
     nothing,
     [](const fs::path& w) { fs::remove(w / "obj" / "b.lxo"); },
     {},
     0,
     kAnswers,
     true,
     true,
     true},
    // The last byte of the last line record holds no flag: only the whole
    // check sees it set.
    {"object file damaged, length and time kept",
     nothing,
     [](const fs::path& w) {
       std::string bytes = test::read_file(w / "obj" / "b.lxo");
       bytes[bytes.size() - 20 - 1] = '\x01';
       write_keeping_time(w / "obj" / "b.lxo", bytes);
     },
     {},
     0,
     kAnswers,
     true,
     true,
     true},
    // The map of the first source is out/a.lx, a second name of b.c made
    // before the index recorded b.c: unchanged, b.c is still refused.
    {"source that is the map of the run",
     [](const fs::path& w) {
       fs::create_directory(w / "out");
       fs::create_hard_link(w / "b.c", w / "out" / "a.lx");
     },
     nothing,
     {"pmf[out/]"},
     255,
     "Error: Source file is also a file this run writes! (b.c)",
     false,
     false,
     false},
};

// The index but the versions of the sources it records and its check: a
// source's version is recorded once it is settled (a few seconds after its
// last change), so a query a moment later may record one that an earlier
// query left unknown; the name records and the object files' versions
// must stay. The byte map is the index's own: S at 20, the check at 40, S
// records from 48 of two paths ending in NUL, then the source's version
// and the object file's, five i64 each.
std::string without_source_versions(std::string index) {
  if (index.size() < 48) return index;
  std::fill(index.begin() + 40, index.begin() + 48, '\0');
  const auto sources = static_cast<unsigned char>(index[20]);
  std::size_t at = 48;
  for (unsigned k = 0; k < sources && at < index.size(); ++k) {
    for (int path = 0; path < 2; ++path) at = index.find('\0', at) + 1;
    if (at == 0 || at + 80 > index.size()) break;
    std::fill(index.begin() + static_cast<std::ptrdiff_t>(at),
              index.begin() + static_cast<std::ptrdiff_t>(at + 40), '\0');
    at += 80;
  }
  return index;
}

void set_back(const fs::path& path) {
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
}

void PrintTo(const ChangeCase& c, std::ostream* out) {
  *out << c.what;
}

class UnchangedFiles : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(UnchangedFiles, AreTakenAsTheyStandAndEveryChangeIsSeen) {
  const ChangeCase& c = GetParam();
  IsolatedLx lx;
  const fs::path& work = lx.work_dir();
  for (const char* name : {"a.c", "b.c"}) {
    fs::copy_file(fixture(std::string("query/") + name), work / name);
    set_back(work / name);  // object files count as newer only from the next two seconds on
  }
  fs::create_directory(work / "obj");
  test::write_file(work / "default.opt", "dtu[-] pof[obj/]\n");
  c.prepare(work);
  const std::vector<std::string> query = {"--callers=helper", "a.c", "b.c"};
  // The first query makes the object files and the index, the second finds
  // them unchanged.
  ASSERT_EQ(lx.run(query).output, kAnswers);
  ASSERT_EQ(lx.run(query).output, kAnswers);
  const fs::path object = work / "obj" / "b.lxo";
  const fs::path index = work / "obj" / "a.lxi";
  const std::string index_before = test::read_file(index);
  const auto object_time = fs::last_write_time(object);

  c.change(work);
  const auto changed_time = fs::exists(object) ? fs::last_write_time(object) : object_time;
  std::vector<std::string> arguments = c.arguments;
  arguments.insert(arguments.end(), query.begin(), query.end());
  test::RunResult result = lx.run(arguments);
  EXPECT_EQ(result.exit_code, c.exit_code);
  if (c.exit_code == 0) {
    EXPECT_EQ(result.output, c.output);
  } else {
    EXPECT_NE(result.output.find(c.output + "\n"), std::string::npos) << result.output;
  }
  EXPECT_EQ(!fs::exists(object) || fs::last_write_time(object) != changed_time, c.object_made);
  EXPECT_EQ(test::read_file(index) != index_before, c.index_written);
  EXPECT_TRUE(lx.leftovers().empty());
  if (!c.stable) return;
  const std::string index_after = test::read_file(index);
  const auto object_after = fs::last_write_time(object);
  EXPECT_EQ(lx.run(arguments).output, c.output);
  EXPECT_EQ(fs::last_write_time(object), object_after);
  EXPECT_EQ(without_source_versions(test::read_file(index)), without_source_versions(index_after));
  // An index that kept the records of the unchanged object files is the
  // one made anew from all of them.
  fs::remove(index);
  EXPECT_EQ(lx.run(arguments).output, c.output);
  EXPECT_EQ(without_source_versions(test::read_file(index)), without_source_versions(index_after));
}

INSTANTIATE_TEST_SUITE_P(Queries, UnchangedFiles, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) {
                           std::string name;
                           for (const char* p = param_info.param.what; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace lx
