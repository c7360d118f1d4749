// End-to-end tests of the queries: the real lx binary answers on two small
// sources (tests/fixtures/query/a.c and b.c), and its whole standard output
// and exit code must be the ones derived by hand from the sources.
//
// What the fixture shows: helper is defined in both sources (a call reaches
// the one of its own source), walk calls itself and is called from the
// other source, printf is defined nowhere, SIZE is called outside every
// function, and one line calls helper twice.
#include <gtest/gtest.h>

#include <chrono>

#include "test_util.h"

namespace lx {
namespace {

using test::fixture;
using test::IsolatedLx;

struct QueryCase {
  std::vector<std::string> options;
  int exit_code;
  std::string output;
};

void copy_fixture_sources(const IsolatedLx& lx) {
  for (const char* name : {"a.c", "b.c"}) {
    std::filesystem::copy_file(fixture(std::string("query/") + name), lx.work_dir() / name);
  }
}

// Object files count as newer only from the next two-second step on: the
// sources are set an hour back, so that Make keeps what it made.
void set_sources_back(const IsolatedLx& lx) {
  for (const char* name : {"a.c", "b.c"}) {
    std::filesystem::last_write_time(
        lx.work_dir() / name,
        std::filesystem::last_write_time(lx.work_dir() / name) - std::chrono::hours(1));
  }
}

TEST(Queries, AnswersAndExitCodes) {
  const QueryCase cases[] = {
      {{"--callers=helper"},
       0,
       "a.c:11: main: int n = helper(1) + helper(2);\n"
       "b.c:12: walk: walk(helper(n) - n - 1);\n"},
      {{"--callers=walk"},
       0,
       "a.c:13: main: walk(n);\n"
       "b.c:12: walk: walk(helper(n) - n - 1);\n"},
      {{"--callers=SIZE"}, 0, "b.c:15: (file level): int table[2] = { SIZE(1), 2 };\n"},
      {{"--callers=main"}, 1, ""},
      {{"--callees=main"},
       0,
       "a.c:11: helper: int n = helper(1) + helper(2);\n"
       "a.c:12: printf: printf(\"%d\\n\", n);\n"
       "a.c:13: walk: walk(n);\n"},
      {{"--callees", "walk"},
       0,
       "b.c:12: helper: walk(helper(n) - n - 1);\n"
       "b.c:12: walk: walk(helper(n) - n - 1);\n"},
      {{"--callees=printf"}, 1, ""},
      {{"--uses=n"},
       0,
       "a.c:11: main: int n = helper(1) + helper(2);\n"
       "a.c:12: main: printf(\"%d\\n\", n);\n"
       "a.c:13: main: walk(n);\n"
       "b.c:8: walk: void walk(int n)\n"
       "b.c:10: walk: depth = n;\n"
       "b.c:11: walk: if (n > 0)\n"
       "b.c:12: walk: walk(helper(n) - n - 1);\n"},
      // A call is a use too; a use at file level has no function.
      {{"--uses=depth"},
       0,
       "b.c:1: (file level): static int depth;\n"
       "b.c:10: walk: depth = n;\n"},
      {{"--uses=helper"},
       0,
       "a.c:11: main: int n = helper(1) + helper(2);\n"
       "b.c:12: walk: walk(helper(n) - n - 1);\n"},
      {{"--defs=helper"},
       0,
       "a.c:4: helper: static int helper(int x)\n"
       "b.c:3: helper: static int helper(int x)\n"},
      {{"--defs=printf"}, 1, ""},
      {{"--tree=main"},
       0,
       "a.c:9: main\n"
       "a.c:4:   helper\n"
       "b.c:8:   walk\n"
       "b.c:3:     helper\n"
       "b.c:8:     walk ...\n"},
      {{"--tree=main", "--externals"},
       0,
       "a.c:9: main\n"
       "a.c:4:   helper\n"
       "a.c:12:   printf (external)\n"
       "b.c:8:   walk\n"
       "b.c:3:     helper\n"
       "b.c:8:     walk ...\n"},
      {{"--tree=main", "--depth=1"},
       0,
       "a.c:9: main\n"
       "a.c:4:   helper\n"
       "b.c:8:   walk\n"},
      {{"--tree=main", "--depth=0"}, 0, "a.c:9: main\n"},
      {{"--tree=helper", "--reverse"},
       0,
       "a.c:4: helper\n"
       "a.c:9:   main\n"
       "b.c:3: helper\n"
       "b.c:8:   walk\n"
       "a.c:9:     main ...\n"
       "b.c:8:     walk ...\n"},
      {{"--tree=printf"}, 1, ""},
  };
  // Once reading every object file (dtu on), once through the name index
  // beside kept object files, made by the first query and reused after.
  for (bool kept : {false, true}) {
    IsolatedLx lx;
    copy_fixture_sources(lx);
    if (kept) std::filesystem::create_directory(lx.work_dir() / "obj");
    for (const QueryCase& c : cases) {
      std::vector<std::string> arguments = c.options;
      if (kept) arguments.insert(arguments.end(), {"dtu[-]", "pof[obj/]"});
      arguments.insert(arguments.end(), {"a.c", "b.c"});
      test::RunResult result = lx.run(arguments);
      EXPECT_EQ(result.exit_code, c.exit_code) << c.options[0] << (kept ? " (index)" : "");
      EXPECT_EQ(result.output, c.output) << c.options[0] << (kept ? " (index)" : "");
      // No map, no object file unless kept, no temporary file.
      EXPECT_FALSE(std::filesystem::exists(lx.work_dir() / "a.lx")) << c.options[0];
      EXPECT_FALSE(std::filesystem::exists(lx.work_dir() / "a.lxo")) << c.options[0];
      EXPECT_TRUE(lx.leftovers().empty()) << c.options[0];
    }
    EXPECT_EQ(std::filesystem::exists(lx.work_dir() / "obj" / "a.lxi"), kept);
  }
}

// With dtu[-] and pof[...] in default.opt the first query makes the object
// files and the second one answers from them without making them again.
TEST(Queries, KeptObjectFilesAreReused) {
  IsolatedLx lx;
  copy_fixture_sources(lx);
  set_sources_back(lx);
  std::filesystem::create_directory(lx.work_dir() / "obj");
  test::write_file(lx.work_dir() / "default.opt", "dtu[-] pof[obj/]\n");
  test::RunResult first = lx.run({"--defs=walk", "a.c", "b.c"});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.output, "b.c:8: walk: void walk(int n)\n");
  ASSERT_TRUE(std::filesystem::exists(lx.work_dir() / "obj" / "b.lxo"));
  auto stamp = std::filesystem::last_write_time(lx.work_dir() / "obj" / "b.lxo");
  test::RunResult second = lx.run({"--callers=walk", "a.c", "b.c"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.output,
            "a.c:13: main: walk(n);\n"
            "b.c:12: walk: walk(helper(n) - n - 1);\n");
  EXPECT_EQ(std::filesystem::last_write_time(lx.work_dir() / "obj" / "b.lxo"), stamp);
  EXPECT_FALSE(std::filesystem::exists(lx.work_dir() / "a.lx"));
}

// The name index answers only while it matches the object files: a changed
// source, a damaged or foreign index, a project of other sources each make
// it again, and the answers follow the sources.
TEST(Queries, NameIndexFollowsTheObjectFiles) {
  IsolatedLx lx;
  copy_fixture_sources(lx);
  std::filesystem::create_directory(lx.work_dir() / "obj");
  test::write_file(lx.work_dir() / "default.opt", "dtu[-] pof[obj/]\n");
  std::filesystem::path index = lx.work_dir() / "obj" / "a.lxi";
  auto query = [&](std::vector<std::string> arguments) { return lx.run(arguments); };
  EXPECT_EQ(query({"--callers=helper", "a.c", "b.c"}).exit_code, 0);
  ASSERT_TRUE(std::filesystem::exists(index));
  // b.c no longer calls helper: its object file and the index are made again.
  test::write_file(lx.work_dir() / "b.c", "void walk(int n)\n{\n    walk(n - 1);\n}\n");
  test::RunResult changed = query({"--callers=helper", "a.c", "b.c"});
  EXPECT_EQ(changed.exit_code, 0);
  EXPECT_EQ(changed.output, "a.c:11: main: int n = helper(1) + helper(2);\n");
  EXPECT_EQ(query({"--callers=walk", "a.c", "b.c"}).output,
            "a.c:13: main: walk(n);\n"
            "b.c:3: walk: walk(n - 1);\n");
  for (const std::string& damage :
       {std::string("lx name index 1\n"), std::string("garbage"), std::string(100, '\xff')}) {
    test::write_file(index, damage);
    test::RunResult result = query({"--defs=walk", "a.c", "b.c"});
    EXPECT_EQ(result.exit_code, 0) << damage;
    EXPECT_EQ(result.output, "b.c:1: walk: void walk(int n)\n") << damage;
  }
  // Another project with the same first source: only a.c now.
  test::RunResult alone = query({"--defs=walk", "a.c"});
  EXPECT_EQ(alone.exit_code, 1);
  EXPECT_EQ(alone.output, "");
  EXPECT_TRUE(lx.leftovers().empty());
}

// A kept object file of the version an earlier query checked and recorded
// in the name index is not read whole again. One that was written since is,
// whatever its length and time say: a damaged b.lxo of the same length,
// with its time set back or not, with the index kept or removed, is made
// again by Make and refused by Link.
TEST(Queries, ObjectFilesWrittenSinceTheirCheckAreCheckedAgain) {
  struct DamageCase {
    const char* what;
    bool time_set_back;
    bool index_removed;
  };
  const DamageCase cases[] = {
      {"new time, index kept", false, false},
      {"old time, index kept", true, false},
      {"new time, index removed", false, true},
      {"old time, index removed", true, true},
  };
  const std::string answers =
      "a.c:11: main: int n = helper(1) + helper(2);\n"
      "b.c:12: walk: walk(helper(n) - n - 1);\n";
  for (const DamageCase& c : cases) {
    for (const char* method : {"met[2]", "met[1]"}) {
      SCOPED_TRACE(std::string(c.what) + " " + method);
      IsolatedLx lx;
      copy_fixture_sources(lx);
      set_sources_back(lx);
      std::filesystem::create_directory(lx.work_dir() / "obj");
      test::write_file(lx.work_dir() / "default.opt", "dtu[-] pof[obj/]\n");
      const std::filesystem::path object = lx.work_dir() / "obj" / "b.lxo";
      const std::filesystem::path index = lx.work_dir() / "obj" / "a.lxi";
      ASSERT_EQ(lx.run({"--callers=helper", "a.c", "b.c"}).output, answers);
      // The second query takes the files as checked by the first.
      ASSERT_EQ(lx.run({"--callers=helper", "a.c", "b.c"}).output, answers);
      ASSERT_TRUE(std::filesystem::exists(index));
      const std::string sound = test::read_file(object);
      // The last byte of the last line record holds no flag: set, it is
      // damage that only the whole check sees.
      std::string damaged = sound;
      damaged[damaged.size() - 20 - 1] = '\x01';
      auto time = std::filesystem::last_write_time(object);
      test::write_file(object, damaged);
      if (c.time_set_back) std::filesystem::last_write_time(object, time);
      if (c.index_removed) std::filesystem::remove(index);
      test::RunResult result = lx.run({method, "--callers=helper", "a.c", "b.c"});
      if (std::string(method) == "met[2]") {
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output, answers);
        EXPECT_EQ(test::read_file(object), sound) << "made again";
      } else {
        EXPECT_EQ(result.exit_code, 255);
        EXPECT_NE(result.output.find("obj/b.lxo"), std::string::npos) << result.output;
        EXPECT_EQ(test::read_file(object), damaged) << "only read";
      }
      EXPECT_TRUE(lx.leftovers().empty());
    }
  }
}

// The text of an answer's line is the line as text mode reads it: a CR
// before the LF is left out, a lone CR and a NUL byte stay, and the last
// line needs no LF (tests/fixtures/query/lines.c). The same whether the
// sources are read side by side beforehand or, with a fault plan (one that
// never fails), one by one through the files layer.
TEST(Queries, LineTextsAreReadAsTextModeReadsThem) {
  const std::string expected =
      "lines.c:3: f: return g(1);\n"
      "lines.c:5: h: int h(void) { return g(2);\r }\n" +
      std::string("lines.c:7: m: {\treturn g(3); /* a\0b */ }\n", 41);
  for (const char* plan : {"", "LX_FAULT=open@nothing.c:1:13"}) {
    IsolatedLx lx;
    std::filesystem::copy_file(fixture("query/lines.c"), lx.work_dir() / "lines.c");
    std::vector<std::string> environment;
    if (*plan) environment.push_back(plan);
    test::RunResult result = lx.run({"--callers=g", "lines.c"}, environment);
    EXPECT_EQ(result.exit_code, 0) << plan;
    EXPECT_EQ(result.output, expected) << plan;
  }
}

struct QueryErrorCase {
  std::vector<std::string> arguments;
  int exit_code;
  std::string report;  // the first line of the error report
};

TEST(Queries, ErrorsAsForAMapRun) {
  const QueryErrorCase cases[] = {
      {{"--callers=helper", "a.c", "missing.c"},
       2,
       "Error: Can't fetch time stamp, or file not found! (missing.c)\n"},
      {{"--callers=helper", "iti[x]", "a.c"},
       255,
       "Error: Unknown or illegal argument of option! (Using default) (iti[x])\n"},
      {{"--callers=helper", "--callees=main", "a.c"},
       255,
       "Error: Unknown or illegal argument of option! (Using default) (--callees=main)\n"},
      {{"--whom=helper", "a.c"}, 255, "Error: Unknown option or switch! (--whom=helper)\n"},
  };
  for (const QueryErrorCase& c : cases) {
    IsolatedLx lx;
    copy_fixture_sources(lx);
    test::RunResult result = lx.run(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments[1];
    EXPECT_NE(result.output.find(c.report), std::string::npos) << result.output;
    EXPECT_TRUE(lx.leftovers().empty());
  }
}

// Answers that standard output cannot take fail the query, whatever its
// kind: onto /dev/full (ENOSPC), into a file cut short by the file size
// limit (as a full disk cuts it: EFBIG), and where the fault seam fails the
// write (EIO). The report of error 3 names standard output and goes to
// standard error, where it is not lost with the answers (under the file
// size limit, which cuts that file too, it is not looked at); the exit code
// is the system error number, as for any failed run.
TEST(Queries, AnswersThatCannotBeWrittenFailTheQuery) {
  const std::vector<std::string> queries[] = {
      {"--callers=helper"}, {"--callees=walk"}, {"--uses=n"},
      {"--defs=helper"},    {"--tree=main"},    {"--tree=helper", "--reverse"},
  };
  struct OutputCase {
    const char* what;
    bool to_full_device;
    std::int64_t file_size_limit;
    const char* fault;
    int os_error;
    const char* os_text;
  };
  const OutputCase cases[] = {
      {"/dev/full", true, 0, nullptr, 28, "No space left on device"},
      {"file size limit", false, 10, nullptr, 27, "File too large"},
      {"fault seam", false, 0, "LX_FAULT=write@standard output:1:5", 5, "Input/output error"},
      // A reader that went away (a pipe into head): no report, as a tool
      // that the signal of the broken pipe ends says nothing.
      {"reader gone", false, 0, "LX_FAULT=write@standard output:1:32", 32, nullptr},
  };
  for (bool kept : {false, true}) {
    IsolatedLx lx;
    copy_fixture_sources(lx);
    if (kept) std::filesystem::create_directory(lx.work_dir() / "obj");
    for (const std::vector<std::string>& query : queries) {
      for (const OutputCase& c : cases) {
        SCOPED_TRACE(query[0] + " " + c.what + (kept ? " (index)" : ""));
        test::LxCommand command;
        command.directory = lx.work_dir();
        command.binary = lx.binary();
        command.arguments = query;
        if (kept) command.arguments.insert(command.arguments.end(), {"dtu[-]", "pof[obj/]"});
        command.arguments.insert(command.arguments.end(), {"a.c", "b.c"});
        if (c.fault != nullptr) command.environment.push_back(c.fault);
        command.file_size_limit = c.file_size_limit;
        // A memory checker would meet the limit first, with its own files.
        command.use_wrapper = c.file_size_limit == 0;
        const std::filesystem::path answers = lx.work_dir() / "answers";
        const std::filesystem::path errors = lx.work_dir() / "errors";
        command.output_file = c.to_full_device ? std::filesystem::path("/dev/full") : answers;
        command.error_file = c.file_size_limit == 0 ? errors : "/dev/null";
        test::ProcessResult result = test::run_process(command);
        EXPECT_EQ(result.exit_code, c.os_error);
        if (c.os_text == nullptr) {
          EXPECT_EQ(test::read_file(errors), "");
        } else if (c.file_size_limit == 0) {
          const std::string report =
              "\nError: Failed on write to file! (standard output)\n\n"
              "    Error #: 3\nMsg from OS: " +
              std::to_string(c.os_error) + " = " + c.os_text + "\n  LX module: conv\n  LX line #: ";
          EXPECT_EQ(test::read_file(errors).substr(0, report.size()), report);
        }
        if (!c.to_full_device) {
          // Nothing but what the answers began with: the report is not among them.
          EXPECT_LE(test::read_file(answers).size(), static_cast<std::size_t>(c.file_size_limit));
        }
        EXPECT_FALSE(std::filesystem::exists(lx.work_dir() / "a.lx"));
        EXPECT_TRUE(lx.leftovers().empty());
      }
    }
  }
}

}  // namespace
}  // namespace lx
