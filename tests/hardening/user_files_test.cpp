// The user's files are safe from the run: a source that is also a file the
// run writes is refused before anything is written; a map or object file
// is replaced only by a complete one, and a symbolic link at its path is
// replaced, not written through; closed standard streams cannot make a
// file of the run receive the console text; a FIFO source maps like the
// same text in a regular file. The maps expected are the hand-derived ones
// of tests/fixtures/map.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::Report;
using test::Sandbox;

const std::string kSmall = "int f(void)\n{\n    return 0;\n}\n";

// Every file under `top` (links followed) by its path below it, with its
// bytes; and lx's temporary files anywhere below it.
std::map<std::string, std::string> tree(const fs::path& top) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (entry.is_regular_file())
      found[fs::relative(entry.path(), top).string()] = test::read_file(entry.path());
  }
  return found;
}

std::vector<std::string> temporary_files(const fs::path& top) {
  std::vector<std::string> found = test::temp_files_in(top);
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_directory()) continue;
    for (const std::string& name : test::temp_files_in(entry.path())) found.push_back(name);
  }
  return found;
}

// --- Sources that are outputs ----------------------------------------------

struct OutputCase {
  const char* name;
  std::function<void(const fs::path& work)> prepare;
  std::vector<std::string> arguments;
  const char* refused;  // the source the report names
  const char* module;
};

void files(const fs::path& work, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    fs::create_directories((work / name).parent_path());
    test::write_file(work / name, kSmall);
  }
}

const OutputCase kOutputCases[] = {
    {"OwnMap", [](const fs::path& w) { files(w, {"notes.lx"}); }, {"notes.lx"}, "notes.lx", "main"},
    {"MapOfTheFirstSource",
     [](const fs::path& w) {
       files(w, {"a.c", "a.lx"});
     },
     {"a.c", "a.lx"},
     "a.lx",
     "main"},
    {"MapNotYetMade",
     [](const fs::path& w) { files(w, {"a.c"}); },
     {"a.c", "./a.lx"},
     "./a.lx",
     "main"},
    {"MapInPmf",
     [](const fs::path& w) {
       files(w, {"a.c", "maps/a.lx"});
     },
     {"pmf[maps]", "a.c", "maps/a.lx"},
     "maps/a.lx",
     "main"},
    {"MapThroughASymlinkedSource",
     [](const fs::path& w) {
       files(w, {"a.c", "a.lx"});
       fs::create_symlink("a.lx", w / "alias.c");
     },
     {"a.c", "alias.c"},
     "alias.c",
     "main"},
    {"MapThroughAHardLink",
     [](const fs::path& w) {
       files(w, {"a.c", "a.lx"});
       fs::create_hard_link(w / "a.lx", w / "twin.c");
     },
     {"a.c", "twin.c"},
     "twin.c",
     "main"},
    {"MapPathIsASymlinkToTheSource",
     [](const fs::path& w) {
       files(w, {"a.c"});
       fs::create_symlink("a.c", w / "a.lx");
     },
     {"a.c"},
     "a.c",
     "main"},
    {"OwnObjectFile",
     [](const fs::path& w) { files(w, {"obj.lxo"}); },
     {"obj.lxo"},
     "obj.lxo",
     "main"},
    {"OwnObjectFileInLinkMode",
     [](const fs::path& w) { files(w, {"obj.lxo"}); },
     {"met[1]", "dtu[-]", "obj.lxo"},
     "obj.lxo",
     "main"},
    // A source named like another's object file shares its file name, so
    // both get object files named after their paths: the object file is
    // reached through a link instead.
    {"ObjectFileOfTheFirstSource",
     [](const fs::path& w) {
       files(w, {"a.c", "b.c", "a.lxo"});
       fs::create_symlink("a.lxo", w / "obj.c");
     },
     {"a.c", "b.c", "obj.c"},
     "obj.c",
     "main"},
    {"ObjectFileInPof",
     [](const fs::path& w) {
       files(w, {"a.c", "o/a.lxo"});
       fs::create_symlink("o/a.lxo", w / "obj.c");
     },
     {"pof[o]", "a.c", "obj.c"},
     "obj.c",
     "main"},
    {"ObjectFileThroughAHardLink",
     [](const fs::path& w) {
       files(w, {"a.c", "a.lxo"});
       fs::create_hard_link(w / "a.lxo", w / "twin.c");
     },
     {"dtu[-]", "a.c", "twin.c"},
     "twin.c",
     "main"},
    {"ObjectFileThroughASymlinkedSource",
     [](const fs::path& w) {
       files(w, {"a.c", "a.lxo"});
       fs::create_symlink("a.lxo", w / "alias.c");
     },
     {"a.c", "alias.c"},
     "alias.c",
     "main"},
    {"OptionFileBeforeTheSource",
     [](const fs::path& w) {
       files(w, {"a.c", "b.c"});
     },
     {"wof[b.c]", "a.c", "b.c"},
     "b.c",
     "prtlk"},
    {"OptionFileAfterTheSource",
     [](const fs::path& w) {
       files(w, {"a.c", "b.c"});
     },
     {"a.c", "b.c", "wof[b.c]"},
     "b.c",
     "prtlk"},
    {"OptionFileWithItsExtension",
     [](const fs::path& w) { files(w, {"keep.opt"}); },
     {"wof[keep]", "keep.opt"},
     "keep.opt",
     "prtlk"},
    {"OptionFileThroughASymlink",
     [](const fs::path& w) {
       files(w, {"a.c"});
       fs::create_symlink("a.c", w / "link.opt");
     },
     {"wof[link]", "a.c"},
     "a.c",
     "prtlk"},
    {"OptionFileThroughAHardLink",
     [](const fs::path& w) {
       files(w, {"a.c"});
       fs::create_hard_link(w / "a.c", w / "twin.opt");
     },
     {"a.c", "wof[twin]"},
     "a.c",
     "prtlk"},
    {"OptionFileWrittenFromAnOptionFile",
     [](const fs::path& w) {
       files(w, {"a.c"});
       test::write_file(w / "w.opt", "wof[a.c]\n");
     },
     {"uof[w]", "a.c"},
     "a.c",
     "prtlk"},
    // The outputs beside the map that --format asks for, and the name
    // index of a query that keeps its object files.
    {"OwnJson",
     [](const fs::path& w) { files(w, {"notes.json"}); },
     {"--format=json", "notes.json"},
     "notes.json",
     "main"},
    {"JsonOfTheFirstSource",
     [](const fs::path& w) {
       files(w, {"a.c", "a.json"});
     },
     {"--format=text,json", "a.c", "a.json"},
     "a.json",
     "main"},
    {"DotThroughAHardLink",
     [](const fs::path& w) {
       files(w, {"a.c", "a.dot"});
       fs::create_hard_link(w / "a.dot", w / "twin.c");
     },
     {"--format=dot", "a.c", "twin.c"},
     "twin.c",
     "main"},
    {"JsonMatchedByAPattern",
     [](const fs::path& w) {
       files(w, {"a.json", "b.json"});
     },
     {"--format=text,json", "*.json"},
     "a.json",
     "main"},
    {"DotOfAnotherMatch",
     [](const fs::path& w) {
       files(w, {"m.c", "m.dot"});
     },
     {"--format=dot", "m.*"},
     "m.dot",
     "main"},
    {"PagesFolderNameIsTheSource",
     [](const fs::path& w) { files(w, {"page.html"}); },
     {"--format=html", "page.html"},
     "page.html",
     "main"},
    {"PageOfTheFirstSource",
     [](const fs::path& w) {
       files(w, {"calc.c", "calc.html/s1.html"});
     },
     {"--format=html", "calc.c", "calc.html/s1.html"},
     "calc.html/s1.html",
     "main"},
    {"FileInAFolderOfThePages",
     [](const fs::path& w) {
       files(w, {"calc.c", "calc.html/old/keep.c"});
     },
     {"--format=text,html", "calc.c", "./calc.html/old/keep.c"},
     "./calc.html/old/keep.c",
     "main"},
    {"PageThroughASymlinkedSource",
     [](const fs::path& w) {
       files(w, {"calc.c", "calc.html/index.html"});
       fs::create_symlink("calc.html/index.html", w / "alias.c");
     },
     {"--format=html", "calc.c", "alias.c"},
     "alias.c",
     "main"},
    {"PageThatIsAHardLinkToTheSource",
     [](const fs::path& w) {
       files(w, {"calc.c"});
       fs::create_directory(w / "calc.html");
       fs::create_hard_link(w / "calc.c", w / "calc.html" / "s1.html");
     },
     {"--format=html", "calc.c"},
     "calc.c",
     "main"},
    {"PagesInPmf",
     [](const fs::path& w) {
       files(w, {"a.c", "maps/a.html/t1.html"});
     },
     {"pmf[maps]", "--format=html", "a.c", "maps/a.html/t1.html"},
     "maps/a.html/t1.html",
     "main"},
    {"PageOfAnotherMatch",
     [](const fs::path& w) {
       files(w, {"a.c", "a.html/s1.html"});
       fs::create_hard_link(w / "a.html" / "s1.html", w / "b.c");
     },
     {"--format=html", "*.c"},
     "b.c",
     "main"},
    {"OwnNameIndex",
     [](const fs::path& w) { files(w, {"calc.lxi"}); },
     {"dtu[-]", "--callers=f", "calc.lxi"},
     "calc.lxi",
     "main"},
    {"NameIndexThroughASymlinkedSource",
     [](const fs::path& w) {
       files(w, {"a.c", "a.lxi"});
       fs::create_symlink("a.lxi", w / "alias.c");
     },
     {"dtu[-]", "--defs=f", "a.c", "alias.c"},
     "alias.c",
     "main"},
    {"NameIndexMatchedByAPattern",
     [](const fs::path& w) { files(w, {"x.lxi"}); },
     {"dtu[-]", "--callers=f", "*.lxi"},
     "x.lxi",
     "main"},
    {"MatchThatIsTheMapOfAnotherMatch",
     [](const fs::path& w) {
       files(w, {"m.c", "m.lx"});
     },
     {"m.*"},
     "m.lx",
     "main"},
    {"MatchThatIsItsOwnObjectFile",
     [](const fs::path& w) { files(w, {"x.lxo"}); },
     {"*.lxo"},
     "x.lxo",
     "main"},
};

void PrintTo(const OutputCase& c, std::ostream* out) {
  *out << c.name;
}

class SourcesThatAreOutputs : public ::testing::TestWithParam<OutputCase> {};

// Refused with error 31 naming the source, exit 255; every file of the
// folder (links followed) is as it was, and nothing was added.
TEST_P(SourcesThatAreOutputs, AreRefusedAndNothingIsTouched) {
  const OutputCase& c = GetParam();
  Sandbox sandbox;
  c.prepare(sandbox.work());
  auto before = tree(sandbox.work());
  ProcessResult result = sandbox.run(c.arguments, {}, 20);
  EXPECT_EQ(result.exit_code, 255) << test::describe(result);
  Report report = test::parse_report(result.output);
  ASSERT_TRUE(report.found) << result.output;
  EXPECT_EQ(report.code, 31) << result.output;
  EXPECT_EQ(report.module, c.module);
  EXPECT_EQ(report.message_line,
            std::string("Source file is also a file this run writes! (") + c.refused + ")");
  EXPECT_EQ(tree(sandbox.work()), before);
  EXPECT_TRUE(temporary_files(sandbox.root().path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Hardening, SourcesThatAreOutputs, ::testing::ValuesIn(kOutputCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A wof of a default option file that would write a source is refused
// like any failure there: silently, and the run goes on.
TEST(SourcesThatAreOutputs, ADefaultOptionFileNeverWritesASource) {
  Sandbox sandbox;
  fs::copy_file(test::fixture("map/valid.c"), sandbox.work() / "valid.c");
  test::write_file(sandbox.work() / "default.opt", "wof[valid.c]\n");
  ProcessResult result = sandbox.run({"valid.c"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(test::read_file(sandbox.work() / "valid.c"),
            test::read_file(test::fixture("map/valid.c")));
  EXPECT_EQ(test::read_file(sandbox.work() / "valid.lx"),
            test::read_file(test::fixture("map/valid_default.lx")));
}

// The same names in a run that is no such case are mapped as ever.
TEST(SourcesThatAreOutputs, NeighboursOfTheCasesStillMap) {
  Sandbox sandbox;
  files(sandbox.work(), {"a.c", "b.c", "lx.c", "notes.json"});
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"a.c", "b.c"},
           {"wof[other]", "a.c"},
           {"lx.c"},
           {"*.c"},
           {"notes.json"},
           {"--format=json,dot,html", "a.c", "b.c"},
           {"--format=html", "a.c", "b.c"},  // the pages of the run before are there
           {"--format=json", "*.c"},
           {"dtu[-]", "--defs=f", "a.c", "b.c"},
           {"dtu[-]", "--defs=f", "a.c", "b.c"},  // answered by the index kept
           {"dtu[-]", "--defs=f", "*.c"}}) {
    ProcessResult result = sandbox.run(arguments);
    EXPECT_EQ(result.exit_code, 0) << test::describe(result);
  }
  EXPECT_TRUE(fs::exists(sandbox.work() / "other.opt"));
  EXPECT_TRUE(fs::exists(sandbox.work() / "a.html" / "index.html"));
  EXPECT_TRUE(fs::exists(sandbox.work() / "a.lxi"));
  EXPECT_EQ(test::read_file(sandbox.work() / "notes.json"), kSmall);
}

// --- Closed standard streams ----------------------------------------------------

struct ClosedCase {
  const char* name;
  const char* redirections;  // for a POSIX shell
};

const ClosedCase kClosed[] = {
    {"input", "0<&-"}, {"output", "1>&-"}, {"error", "2>&-"}, {"all", "0<&- 1>&- 2>&-"}};

// Runs lx in `work` through the shell with `redirections`; the exit code.
int run_with(const fs::path& work, const std::vector<std::string>& arguments,
             const std::string& redirections) {
  std::string command =
      "cd " + test::shell_quote(work.string()) + " && exec " + test::shell_quote(LX_BINARY);
  for (const std::string& argument : arguments) command += " " + test::shell_quote(argument);
  command += " " + redirections;
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ClosedRun {
  std::vector<std::string> fixtures;  // under tests/fixtures
  std::vector<std::string> arguments;
  const char* map;
  const char* expected;  // under tests/fixtures
};

// One source and several, each with every standard stream closed in turn and
// all three: the map is the hand-derived one, and no file of the folder
// took the console text.
TEST(ClosedStandardStreams, TheMapIsTheMapOfANormalRun) {
  const ClosedRun runs[] = {
      {{"map/valid.c"}, {"valid.c"}, "valid.lx", "map/valid_default.lx"},
      {{"object/funcs.c", "object/names.c"},
       {"dis[3]", "funcs.c", "names.c"},
       "funcs.lx",
       "map/funcs_names_default.lx"},
  };
  for (const ClosedRun& run : runs) {
    for (const ClosedCase& closed : kClosed) {
      Sandbox sandbox;
      for (const std::string& name : run.fixtures) {
        fs::copy_file(test::fixture(name), sandbox.work() / fs::path(name).filename());
      }
      auto before = sandbox.snapshot();
      EXPECT_EQ(run_with(sandbox.work(), run.arguments, closed.redirections), 0) << closed.name;
      auto after = sandbox.snapshot();
      EXPECT_EQ(after[run.map], test::read_file(test::fixture(run.expected))) << closed.name;
      after.erase(run.map);
      EXPECT_EQ(after, before) << closed.name;
      EXPECT_TRUE(sandbox.leftovers().empty()) << closed.name;
    }
  }
}

// A failed run ends with the exit code of a normal run (2: the source is
// missing), and the report goes nowhere but to the closed stream.
TEST(ClosedStandardStreams, AFailedRunKeepsItsExitCode) {
  for (const ClosedCase& closed : kClosed) {
    Sandbox sandbox;
    EXPECT_EQ(run_with(sandbox.work(), {"missing.c", "other.c"}, closed.redirections), ENOENT)
        << closed.name;
    EXPECT_TRUE(sandbox.snapshot().empty()) << closed.name;
    EXPECT_TRUE(sandbox.leftovers().empty()) << closed.name;
  }
}

// --- Maps and object files replaced only when complete --------------------------

// A re-run that fails keeps the map of the run before, and the object file
// before when the failure came while it was made, byte for byte, and leaves
// no part of the new ones. (An object file made whole before the map failed
// is the new one.)
TEST(CompleteOutputs, AFailedRunKeepsTheFilesBefore) {
  struct Case {
    const char* what;
    std::string source;  // the source of the second run
    std::vector<std::string> environment;
    int code;
    bool object_kept;
  };
  const Case cases[] = {
      {"scan error", "int f(void)\n{\n}\n}\n", {}, 25, true},
      {"a full disk while the map is written", kSmall, {"LX_FAULT=write@m/a.lx:3:28"}, 3, false},
      {"a full disk while the object file is written",
       kSmall,
       {"LX_FAULT=write@o/a.lxo:2:28"},
       3,
       true},
      {"a failed close of the map", kSmall, {"LX_FAULT=close@m/a.lx:1:5"}, 3, false},
      {"a failed close of the object file", kSmall, {"LX_FAULT=close@o/a.lxo:1:5"}, 3, true},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    fs::create_directory(sandbox.work() / "m");
    fs::create_directory(sandbox.work() / "o");
    test::write_file(sandbox.work() / "a.c", "int g(void)\n{\n}\n");
    ProcessResult first = sandbox.run({"dtu[-]", "pmf[m]", "pof[o]", "a.c"});
    ASSERT_EQ(first.exit_code, 0) << first.output;
    auto before = tree(sandbox.work());
    ASSERT_EQ(before.count("m/a.lx"), 1u);
    ASSERT_EQ(before.count("o/a.lxo"), 1u);
    test::write_file(sandbox.work() / "a.c", c.source);
    ProcessResult second =
        sandbox.run({"met[3]", "dtu[-]", "pmf[m]", "pof[o]", "a.c"}, c.environment);
    EXPECT_NE(second.exit_code, 0) << c.what;
    Report report = test::parse_report(second.output);
    EXPECT_EQ(report.code, c.code) << c.what << "\n" << second.output;
    auto after = tree(sandbox.work());
    EXPECT_EQ(after.size(), 3u) << c.what;
    EXPECT_EQ(after["m/a.lx"], before["m/a.lx"]) << c.what;
    EXPECT_EQ(after["o/a.lxo"] == before["o/a.lxo"], c.object_kept) << c.what;
    EXPECT_TRUE(temporary_files(sandbox.root().path()).empty()) << c.what;
  }
}

// A symbolic link at the map's or the object file's path is replaced by
// the new file; what it pointed at is left alone.
TEST(CompleteOutputs, ASymlinkAtAnOutputPathIsReplaced) {
  Sandbox sandbox;
  fs::copy_file(test::fixture("map/valid.c"), sandbox.work() / "valid.c");
  test::write_file(sandbox.work() / "kept.txt", "not a map\n");
  fs::create_symlink("kept.txt", sandbox.work() / "valid.lx");
  fs::create_symlink("kept.txt", sandbox.work() / "valid.lxo");
  ProcessResult result = sandbox.run({"dtu[-]", "valid.c"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(test::read_file(sandbox.work() / "kept.txt"), "not a map\n");
  EXPECT_FALSE(fs::is_symlink(sandbox.work() / "valid.lx"));
  EXPECT_FALSE(fs::is_symlink(sandbox.work() / "valid.lxo"));
  EXPECT_EQ(test::read_file(sandbox.work() / "valid.lx"),
            test::read_file(test::fixture("map/valid_default.lx")));
}

// The new map takes the permissions of the map it replaces; a new one those
// the umask leaves of 0666.
TEST(CompleteOutputs, TheMapKeepsItsPermissions) {
  Sandbox sandbox;
  test::write_file(sandbox.work() / "a.c", kSmall);
  mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(sandbox.run({"a.c"}).exit_code, 0);
  EXPECT_EQ(fs::status(sandbox.work() / "a.lx").permissions(),
            static_cast<fs::perms>(0666 & ~mask));
  fs::permissions(sandbox.work() / "a.lx", static_cast<fs::perms>(0604));
  ASSERT_EQ(sandbox.run({"a.c"}).exit_code, 0);
  EXPECT_EQ(fs::status(sandbox.work() / "a.lx").permissions(), static_cast<fs::perms>(0604));
}

// A directory where the map would go is refused as before (error 22).
TEST(CompleteOutputs, ADirectoryAtTheMapPathIsRefused) {
  Sandbox sandbox;
  test::write_file(sandbox.work() / "a.c", kSmall);
  fs::create_directory(sandbox.work() / "a.lx");
  ProcessResult result = sandbox.run({"a.c"});
  EXPECT_EQ(result.exit_code, EISDIR) << result.output;
  Report report = test::parse_report(result.output);
  EXPECT_EQ(report.code, 22);
  EXPECT_EQ(report.message_line, "Failed on create final map file (./a.lx)");
  EXPECT_TRUE(sandbox.leftovers().empty());
}

// An interrupt while the map is written deletes its temporary file and
// leaves the map of the run before as it was.
TEST(CompleteOutputs, AnInterruptWhileTheMapIsWrittenLeavesTheMapBefore) {
  Sandbox sandbox;
  test::write_file(sandbox.work() / "a.c", kSmall);
  test::write_file(sandbox.work() / "a.lx", "the map before\n");
  test::LxProcess run(sandbox.command({"a.c"}, {"LX_FAULT=write@a.lx:2:pause"}));
  // The run pauses at that write: the wait is long enough for a memory
  // checker on a loaded machine.
  const int waits = test::test_wrapper().empty() ? 500 : 6000;
  for (int i = 0; i < waits; ++i) {
    bool writing = false;
    for (const auto& entry : fs::directory_iterator(sandbox.work())) {
      writing = writing || entry.path().filename().string().find(".a.lx.tmp") != std::string::npos;
    }
    if (writing) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  run.send(SIGINT);
  ProcessResult result = run.finish();
  EXPECT_EQ(result.exit_code, 255) << test::describe(result);
  EXPECT_EQ(test::read_file(sandbox.work() / "a.lx"), "the map before\n");
  EXPECT_TRUE(sandbox.leftovers().empty());
}

// --- Where the project file goes -------------------------------------------------

// The project file is the first name a run draws: in the folder of the work
// files as it stands when the first source is named, never beside lx.
TEST(ProjectFilePlace, IsTheFolderOfTheWorkFiles) {
  struct Case {
    std::vector<std::string> arguments;
    const char* default_options;  // default.opt of the current directory, or null
    const char* folder;           // of the project file, as the trace names it
  };
  const Case cases[] = {
      {{"a.c"}, nullptr, "./"},
      {{"ptf[sub]", "a.c"}, nullptr, "sub/"},
      {{"a.c"}, "ptf[sub]\n", "sub/"},
      {{"a.c", "ptf[sub]"}, nullptr, "./"},  // named after the first source
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    fs::create_directory(sandbox.work() / "sub");
    test::write_file(sandbox.work() / "a.c", kSmall);
    if (c.default_options) test::write_file(sandbox.work() / "default.opt", c.default_options);
    fs::path trace = sandbox.root().path() / "trace";
    ProcessResult result = sandbox.run(c.arguments, {"LX_FAULT_COUNT=" + trace.string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    std::string first;
    for (const test::TraceCall& call : test::read_trace(trace)) {
      if (call.kind == "create") {
        first = call.name;
        break;
      }
    }
    EXPECT_EQ(fs::path(first).parent_path().string() + "/", c.folder) << first;
    EXPECT_TRUE(temporary_files(sandbox.root().path()).empty());
  }
}

// --- FIFOs ---------------------------------------------------------------------

// Writes `bytes` into the FIFO `path` from a thread of its own.
class FifoWriter {
 public:
  FifoWriter(const fs::path& path, std::string bytes)
      : thread_([path, bytes] {
          int fd = ::open(path.c_str(), O_WRONLY);
          if (fd < 0) return;
          for (std::size_t done = 0; done < bytes.size();) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
          }
          ::close(fd);
        }) {}
  ~FifoWriter() { thread_.join(); }

 private:
  std::thread thread_;
};

// A source that is a FIFO maps like the same text in a regular file, also
// when worker processes make the object files.
TEST(Fifos, AFifoSourceMapsLikeARegularFile) {
  struct Case {
    std::vector<std::string> sources;  // under tests/fixtures; the first is a FIFO
    const char* jobs;
    const char* map;
    const char* expected;
  };
  const Case cases[] = {
      {{"map/valid.c"}, "1", "valid.lx", "map/valid_default.lx"},
      {{"object/funcs.c", "object/names.c"}, "2", "funcs.lx", "map/funcs_names_default.lx"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    std::vector<std::string> names;
    for (const std::string& source : c.sources)
      names.push_back(fs::path(source).filename().string());
    for (std::size_t i = 1; i < names.size(); ++i) {
      fs::copy_file(test::fixture(c.sources[i]), sandbox.work() / names[i]);
    }
    ASSERT_EQ(::mkfifo((sandbox.work() / names[0]).c_str(), 0600), 0);
    ProcessResult result;
    {
      FifoWriter writer(sandbox.work() / names[0], test::read_file(test::fixture(c.sources[0])));
      result = sandbox.run(names, {std::string("LX_JOBS=") + c.jobs}, 20);
    }
    ASSERT_EQ(result.exit_code, 0) << test::describe(result);
    EXPECT_EQ(test::read_file(sandbox.work() / c.map), test::read_file(test::fixture(c.expected)));
    EXPECT_TRUE(sandbox.leftovers().empty());
  }
}

// So does an option file that is a FIFO: the same map as the options typed.
TEST(Fifos, AFifoOptionFileIsReadLikeARegularOne) {
  Sandbox sandbox;
  fs::copy_file(test::fixture("map/valid.c"), sandbox.work() / "valid.c");
  ASSERT_EQ(::mkfifo((sandbox.work() / "opts.opt").c_str(), 0600), 0);
  ProcessResult result;
  {
    FifoWriter writer(sandbox.work() / "opts.opt", "iti[-] ifr[-] ili[-]\ncsf[2]\n");
    result = sandbox.run({"uof[opts]", "valid.c"}, {}, 20);
  }
  ASSERT_EQ(result.exit_code, 0) << test::describe(result);
  EXPECT_EQ(test::read_file(sandbox.work() / "valid.lx"),
            test::read_file(test::fixture("map/valid_flowchart.lx")));
}

// A FIFO nobody writes is waited for, as any reader waits; an interrupt
// ends the wait as it ends a run.
TEST(Fifos, AFifoWithoutWriterWaitsUntilInterrupted) {
  Sandbox sandbox;
  ASSERT_EQ(::mkfifo((sandbox.work() / "idle.c").c_str(), 0600), 0);
  test::LxProcess run(sandbox.command({"idle.c"}));
  // Long enough for lx to be waiting at the open, also under a memory checker.
  std::this_thread::sleep_for(std::chrono::milliseconds(test::test_wrapper().empty() ? 300 : 5000));
  run.send(SIGTERM);
  ProcessResult result = run.finish();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 255) << test::describe(result);
  EXPECT_TRUE(sandbox.leftovers().empty());
}

}  // namespace
}  // namespace lx
