// End-to-end tests of the front end: the real lx binary, its console output,
// exit codes and the files it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "test_util.h"

namespace lx {
namespace {

using test::fixture;
using test::IsolatedLx;
using test::read_file;
using test::write_file;

// Tests put this in front of the expected text and compare the whole output, so the leading
// carriage return and the blank line at the end count too.
const std::string kBannerLine = "\rLoxter ver. 0.99c for DOS.\n\n";

// The report with its implementation-defined line number replaced by N.
std::string without_line_number(const std::string& output) {
  // For example, "LX line #: 214" becomes "LX line #: N", which lets a whole report be compared
  // exactly.
  return std::regex_replace(output, std::regex("LX line #: [0-9]+"), "LX line #: N");
}

TEST(Cli, NoArgumentPrintsBannerAndUsage) {
  IsolatedLx lx;
  test::RunResult result = lx.run({});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, read_file(fixture("options/usage.expected")));
  EXPECT_TRUE(std::filesystem::is_empty(lx.work_dir()));
  // The one entry is the program itself: a run without arguments must not write an option file
  // beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(lx.bin_dir()), {}), 1);
}

TEST(Cli, ArgumentsPastTheLimitAreError10) {
  IsolatedLx lx;
  // 52 characters and a blank, then 200 more: 253 fit; one more does not.
  test::RunResult fits = lx.run({std::string(49, 'b') + "[-]", std::string(200, 'a')});
  // This run fails too, but with the error for an unknown option, which shows that the 253
  // characters got past the length check.
  EXPECT_NE(fits.output.find("Unknown option or switch!"), std::string::npos);
  // 200 characters, a blank and 53 more make 254, the first length that is refused.
  test::RunResult result = lx.run({std::string(200, 'a'), std::string(53, 'b')});
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(without_line_number(result.output),
            "\nError: To many arguments from system! (Try to use an option file.)\n\n"
            "    Error #: 10\n"
            "Msg from OS: 0 = None\n"
            "  LX module: main\n"
            "  LX line #: N\n\n");
  EXPECT_TRUE(lx.leftovers().empty());
  // A single argument is held to the limit as well: 253 + 3 = 256 characters, with no blank
  // between arguments involved.
  test::RunResult single = lx.run({std::string(253, 'c') + "[-]"});
  EXPECT_NE(single.output.find("Error #: 10"), std::string::npos);
}

TEST(Cli, HelpTexts) {
  IsolatedLx lx;
  struct Case {
    const char* argument;
    std::string expected;
  };
  // Help names are case significant: "more" is known and "More" is not. An unknown name still ends
  // with exit code 0.
  const Case cases[] = {
      {"hlp[]", read_file(fixture("options/help.expected"))},
      {"hlp[more]", read_file(fixture("options/help_more.expected"))},
      {"hlp[More]", "Unknown help string: More\n"},
  };
  for (const Case& c : cases) {
    test::RunResult result = lx.run({c.argument});
    EXPECT_EQ(result.exit_code, 0) << c.argument;
    EXPECT_EQ(result.output, kBannerLine + c.expected) << c.argument;
  }
  EXPECT_TRUE(lx.leftovers().empty());
  EXPECT_TRUE(std::filesystem::is_empty(lx.work_dir()));
}

TEST(Cli, HelpAndVersionFlags) {
  IsolatedLx lx;
  std::string usage = read_file(fixture("options/usage.expected"));
  // Drops the banner that the usage fixture starts with, because --help prints the usage text
  // without it.
  usage = usage.substr(usage.find("Usage:"));
  test::RunResult help = lx.run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.output, usage + "\n" + read_file(fixture("options/help.expected")) + "\n" +
                             read_file(fixture("options/long_help.expected")));
  // main.c does not exist in the work directory; the flag is answered even so, and the source
  // named before it causes no error.
  test::RunResult version = lx.run({"main.c", "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, "lx 0.99c\nLoxter ver. 0.99c for DOS.\n");
  EXPECT_TRUE(std::filesystem::is_empty(lx.work_dir()));
  EXPECT_TRUE(lx.leftovers().empty());
}

// The dis[0] read from the default option file does not hold back the banner of the run that reads
// it.
TEST(Cli, DisplayLevelZeroHidesTheBannerOfLaterRunsOnly) {
  IsolatedLx lx;
  write_file(lx.bin_dir() / "default.opt", "dis[0]\n");
  test::RunResult result = lx.run({"hlp[More]"});
  EXPECT_EQ(result.output, kBannerLine + "Unknown help string: More\n");
}

TEST(Cli, WritesOptionFiles) {
  IsolatedLx lx;
  // The three forms of the name: empty gives default.opt, a name without an extension gets .opt,
  // and a name with one is kept. All three files must hold the same default settings.
  test::RunResult result = lx.run({"wof[]", "wof[my]", "wof[my.cfg]"});
  EXPECT_EQ(result.exit_code, 0);
  std::string expected = read_file(fixture("options/default.opt"));
  for (const char* name : {"default.opt", "my.opt", "my.cfg"}) {
    EXPECT_EQ(read_file(lx.work_dir() / name), expected) << name;
  }
  EXPECT_TRUE(lx.leftovers().empty());
}

// Writes settings to one.opt, reads them back in a second run and writes them again to two.opt.
// Equal files show that what is written can be read without change.
TEST(Cli, OptionFilesReadBackUnchanged) {
  IsolatedLx lx;
  test::RunResult first = lx.run({"cwi[12]", "tab[32]", "iti[-]", "dis[3]", "slf[main(), init()]",
                                  "cdt[start]", "pof[obj]", "NPs[/*FF*/]", "gen[2]", "wof[one]"});
  ASSERT_EQ(first.exit_code, 0);
  test::RunResult second = lx.run({"uof[one]", "wof[two]"});
  ASSERT_EQ(second.exit_code, 0);
  std::string one = read_file(lx.work_dir() / "one.opt");
  EXPECT_EQ(read_file(lx.work_dir() / "two.opt"), one);
  // Equality alone would also hold if both runs lost a setting, so single values are looked up in
  // the first file. Two of them are written in another form than given: pof[obj] as obj/, and NPs
  // with its text as NPS[+].
  EXPECT_NE(one.find("cwi[12]\t; "), std::string::npos);
  EXPECT_NE(one.find("tab[32]\t; "), std::string::npos);
  EXPECT_NE(one.find("pof[obj/]\t; "), std::string::npos);
  EXPECT_NE(one.find("NPS[+]\t; "), std::string::npos);
  EXPECT_NE(one.find("dis[3]\t; "), std::string::npos);
}

TEST(Cli, DefaultOptionFilesFromProgramAndCurrentDirectory) {
  IsolatedLx lx;
  // The program directory's file is read first and the current directory's second, so cwi ends as
  // 4 while cdt and iti, set only in the first, survive. The unknown BAD option gives a warning
  // and exit code 0, not an error.
  write_file(lx.bin_dir() / "default.opt", "cdt[fromprogram] cwi[3]\nBAD[+] iti[-]\n");
  write_file(lx.work_dir() / "default.opt", "cwi[4] ; the current directory wins\n");
  test::RunResult result = lx.run({"wof[out]"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, kBannerLine + "Warning: Unknown option: BAD[+]\n");
  std::string out = read_file(lx.work_dir() / "out.opt");
  EXPECT_NE(out.find("cdt[fromprogram]\t"), std::string::npos);
  EXPECT_NE(out.find("cwi[4]\t"), std::string::npos);
  EXPECT_NE(out.find("iti[-]\t"), std::string::npos);
  // A faulty default option file never stops the run.
  write_file(lx.work_dir() / "default.opt", "cwi[99]\n");
  EXPECT_EQ(lx.run({"hlp[x]"}).exit_code, 0);
}

// Both places for default.opt are the same file here. It must be read once, so the expected output
// holds the warning a single time.
TEST(Cli, ProgramDirectoryIsCurrentDirectory) {
  IsolatedLx lx;
  write_file(lx.bin_dir() / "default.opt", "BAD[+]\n");
  test::RunResult result = test::run_lx(lx.bin_dir(), {"hlp[x]"}, {}, lx.binary());
  EXPECT_EQ(result.output,
            kBannerLine + "Warning: Unknown option: BAD[+]\nUnknown help string: x\n");
}

// A source whose name holds brackets, named in an option file, is mapped;
// one that is not there is the error of a missing source, not a warning
// and a run that maps nothing.
TEST(Cli, ASourceNameWithBracketsInAnOptionFile) {
  IsolatedLx lx;
  std::filesystem::create_directory(lx.work_dir() / "src");
  std::filesystem::copy_file(fixture("map/valid.c"), lx.work_dir() / "src" / "calc[1].c");
  write_file(lx.work_dir() / "there.opt", "dis[0] src/calc[1].c ; mapped\n");
  test::RunResult mapped = lx.run({"uof[there]"});
  EXPECT_EQ(mapped.exit_code, 0) << mapped.output;
  // A warning would mean that the name had been taken for an option because of its brackets.
  EXPECT_EQ(mapped.output.find("Warning"), std::string::npos) << mapped.output;
  // The map lands in the current directory under the source's base name, not beside the source in
  // src.
  EXPECT_TRUE(std::filesystem::exists(lx.work_dir() / "calc[1].lx"));
  write_file(lx.work_dir() / "missing.opt", "src/calc[2].c\n");
  test::RunResult missing = lx.run({"uof[missing]"});
  EXPECT_EQ(missing.exit_code, 2) << missing.output;
  EXPECT_NE(
      missing.output.find("Error: Can't fetch time stamp, or file not found! (src/calc[2].c)"),
      std::string::npos)
      << missing.output;
  EXPECT_TRUE(lx.leftovers().empty());
}

struct FailureCase {
  // Passed to one run of lx; the first of them also labels a failing check.
  std::vector<std::string> arguments;
  int exit_code;
  // Left empty when the run is to succeed; then only the exit code is checked.
  std::string report_start;  // the first line of the report
};

TEST(Cli, BadOptionsAndOptionFiles) {
  IsolatedLx lx;
  // The second line has 1499 blanks and a newline, 1500 characters in all, and is refused. The
  // line in fits.opt has 1494 + 4 + 1 = 1499 and is accepted, so the two files stand on either
  // side of the limit.
  write_file(lx.work_dir() / "long.opt", "iti[-]\n" + std::string(1499, ' ') + "\n");
  write_file(lx.work_dir() / "fits.opt", std::string(1494, ' ') + "x[+]\n");
  std::string junk;
  // A fixed sequence, so that a failure can be repeated. As 37 is odd, 256 steps in a row pass
  // through every byte value, zero and newline included.
  for (int i = 0; i < 3000; ++i) junk += static_cast<char>((i * 37 + 11) % 256);
  write_file(lx.work_dir() / "junk.opt", junk);
  std::filesystem::create_directory(lx.work_dir() / "adir.opt");
  std::filesystem::create_directory(lx.work_dir() / "ro");
  // The exit code is the system's error number where the report has one, such as 2 for a missing
  // file and 21 for a directory, and 255 where it has none.
  const FailureCase cases[] = {
      {{"ITI[+]"}, 255, "Error: Unknown option or switch! (ITI[+])"},
      {{"iti[1]"}, 255, "Error: Unknown or illegal argument of option! (Using default) (iti[1])"},
      {{"uof[missing]"}, 2, "Error: Failed on open options file (missing.opt)"},
      {{"uof[adir]"}, 21, "Error: Failed on open options file (adir.opt)"},
      {{"uof[long]"},
       255,
       "Error: Unknown or illegal argument of option! (Using default) (uof[long])"},
      {{"wof[nodir/x]"}, 2, "Error: Failed on open options file (nodir/x.opt)"},
      {{"a*.c", "b.c"},
       255,
       "Error: Only one sourcefile can be specified if some has wildcard(s)!"},
      {{"gen[3]", "met[1]"},
       255,
       "Error: Conflicting options: Can't link map without making .lxo-files!"},
      {{"uof[fits]"}, 0, ""},
  };
  for (const FailureCase& c : cases) {
    test::RunResult result = lx.run(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments[0];
    if (c.report_start.empty()) continue;
    // Finds the report behind the banner or other output. The comparison takes one character more
    // than the expected text and asks for a newline there, so a longer message with the same start
    // fails.
    std::size_t start = result.output.find("\nError: ");
    ASSERT_NE(start, std::string::npos) << c.arguments[0];
    EXPECT_EQ(result.output.substr(start + 1, c.report_start.size() + 1), c.report_start + "\n")
        << c.arguments[0];
  }
  test::RunResult junk_run = lx.run({"uof[junk]"});
  EXPECT_GE(junk_run.exit_code, 0);  // an ordinary end, whatever the junk named
  EXPECT_TRUE(lx.leftovers().empty());
}

TEST(Cli, ExitCodeFollowsTheSystemNumberOfTheReport) {
  IsolatedLx lx;
  test::RunResult result = lx.run({"uof[none]"});
  EXPECT_EQ(result.exit_code, 2);
  // The number in the report is the same 2 that the process ends with.
  EXPECT_NE(result.output.find("Msg from OS: 2 = No such file or directory\n  LX module: optfi\n"),
            std::string::npos);
}

// Starts lx in the background with standard output to `output`.
pid_t start_lx(const IsolatedLx& lx, const std::vector<std::string>& arguments,
               const std::string& output) {
  // Returns in the parent while lx still runs; the caller has to wait for the process. The child
  // leaves through _exit or execv, so it never goes on into the test code.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(lx.work_dir().c_str()) != 0) ::_exit(127);
    // Opened after the change of directory, so a relative path would be taken from the work
    // directory.
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    // Owns the argument strings. The pointers in argv point into them, so the list must be
    // complete before the first pointer is taken and must not change afterwards.
    std::vector<std::string> args = {"lx"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // execv needs the null pointer to find the end of the arguments.
    argv.push_back(nullptr);
    ::execv(lx.binary().c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Each signal gets its own directories and its own run of lx, so nothing left by one can hide or
// cause a failure of the next.
TEST(Cli, InterruptCleansUpAndEndsWith255) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    IsolatedLx lx;
    // lx stops at the open of the option file until the signal comes.
    write_file(lx.work_dir() / "wait.opt", "");
    ::setenv("LX_FAULT", "open@wait.opt:1:pause", 1);
    write_file(lx.work_dir() / "main.lx", "an old map");
    std::string output = (lx.work_dir() / "out.txt").string();
    // The child gets its copy of the environment at the fork. The variable can therefore be
    // removed from the test process right afterwards, which keeps the pause out of later runs.
    pid_t pid = start_lx(lx, {"main.c", "uof[wait]"}, output);
    ::unsetenv("LX_FAULT");
    // Wait until lx has reserved its temporary names and stops.
    for (int i = 0; i < 200 && test::temp_files_in(lx.work_dir()).empty(); ++i) {
      // At most 200 rounds of 10 ms, about two seconds. If no temporary file appears by then, the
      // check below fails instead of the test hanging.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The names are reserved before lx reaches the pause, so this gives it time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Without files to clean up at the moment of the signal, the check for leftovers at the end
    // would prove nothing.
    EXPECT_FALSE(test::temp_files_in(lx.work_dir()).empty());
    ::kill(pid, signal_number);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // lx must end by its own exit, not be killed by the signal; only then does the status hold an
    // exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(read_file(output), kBannerLine +
                                     "\r\n\nOops! <Control-C> or <Control-Break> detected.\n"
                                     "Terminating program...\n");
    EXPECT_TRUE(lx.leftovers().empty());
    // The map the run was to replace stays as it was.
    EXPECT_EQ(read_file(lx.work_dir() / "main.lx"), "an old map");
  }
}

}  // namespace
}  // namespace lx
