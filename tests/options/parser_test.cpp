/*
 * Feeds option lines to parse_options and checks what they leave behind: the global settings, the
 * error record, the collected sources, the console output and the option files on disk. Settings
 * and errors outlive a parse, so loops over cases reset what they check before each line. The
 * fixture makes the run's temporary directory the current one, which lets tests name their files
 * without a path.
 */
#include "options/parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "options/option_file.h"
#include "options/settings.h"
#include "project/project_file.h"
#include "test_util.h"

namespace lx {
namespace {

using test::ScopedCwd;
using test::ScopedRun;
using test::write_file;

// The order of the members matters: cwd needs the directory of run, and is destroyed before it. A
// test that passes found to several parses keeps adding to the same list unless it assigns a new
// one.
class ParserTest : public ::testing::Test {
 protected:
  ScopedRun run;
  ScopedCwd cwd{run.dir().path()};
  ParsedSources found;
};

// The check is a function rather than a value because it has to read the global settings after the
// line was parsed.
struct AcceptCase {
  const char* line;
  std::function<bool()> holds;
};

// Later options win, and some act on others. Text in NPs turns NPS on, so "NPs[FF] NPS[-]" ends
// with NPS at 0 but the reverse order ends with 1. Numbers stop at the first character that is no
// digit, so "cwi[12abc]" gives 12, and a missing "]" ends the value at the end of the line.
TEST_F(ParserTest, AcceptedLines) {
  const AcceptCase cases[] = {
      {"iti[+]clt[-]", [] { return settings.iti == 1 && settings.clt == 0; }},
      {"iti[-] clt [-]", [] { return settings.iti == 0 && settings.clt == 0; }},
      {"itix[-]", [] { return settings.iti == 0; }},
      {"iti[]", [] { return settings.iti == 1; }},
      {"iti[-x]", [] { return settings.iti == 0; }},
      {"csg[+x]", [] { return settings.csg == 1; }},
      {"dis[3]", [] { return settings.dis == 3; }},
      {"dis[0]", [] { return settings.dis == 0; }},
      {"gen[]", [] { return settings.gen == 1; }},
      {"met[3] gen[2]", [] { return settings.met == 3 && settings.gen == 2; }},
      {"cwi[12abc]", [] { return settings.cwi == 12; }},
      {"cwi[ 32]", [] { return settings.cwi == 32; }},
      {"tab[1]", [] { return settings.tab == 1; }},
      {"cdt[]", [] { return settings.cdt.empty(); }},
      {"cdt[my func]", [] { return settings.cdt == "my func"; }},
      {"cdt[x", [] { return settings.cdt == "x"; }},
      {"slf[main, init]", [] { return settings.slf == "main, init" && settings.slf_given == 1; }},
      {"slf[main] slf[]", [] { return settings.slf.empty() && settings.slf_given == 0; }},
      {"sli[x]", [] { return settings.sli == "x" && settings.sli_given == 1; }},
      {"NPs[FF] NPS[-]", [] { return settings.NPs == "FF" && settings.NPS == 0; }},
      {"NPS[-] NPs[FF]", [] { return settings.NPS == 1; }},
      {"NPS[+] NPs[]", [] { return settings.NPS == 0; }},
      {"pof[obj]", [] { return settings.pof == "obj/"; }},
      {"pmf[maps/]", [] { return settings.pmf == "maps/"; }},
      {"ptf[C:\\TMP]", [] { return settings.ptf == "C:\\TMP/"; }},
      {"pof[]", [] { return settings.pof.empty(); }},
      {"upf[whatever]", [] { return true; }},
      {"iti[-] res[] clt[-]",
       [] { return settings.iti == 1 && settings.clt == 0 && settings.cdt == "main"; }},
      {"slf[a] NPs[x] res[]",
       [] { return settings.slf_given == 0 && settings.NPS == 0 && settings.NPs.empty(); }},
      {"iti[-] [", [] { return settings.iti == 0; }},
  };
  for (const AcceptCase& c : cases) {
    // Starting from the defaults keeps a line from passing on values an earlier one left.
    settings = Settings{};
    settings.ptf = run.dir().str() + "/";
    reset_errors();
    EXPECT_TRUE(parse_options(c.line, ParseMode::kCommandLine, found)) << c.line;
    EXPECT_TRUE(c.holds()) << c.line;
    EXPECT_EQ(error_record().code, 0) << c.line;
  }
}

// Values just outside a range stand beside malformed ones: cwi takes 32, as the accepted lines
// show, but refuses 0 and 33. The long number does not fit in 32 bits. The three settings compared
// at the end must still have their defaults.
TEST_F(ParserTest, IllegalValuesKeepTheSetting) {
  const char* cases[] = {"iti[1]", "iti[0]",           "fso[3]",  "csf[0]", "dis[4]",
                         "gen[0]", "met[4]",           "cse[x]",  "cwi[0]", "cwi[33]",
                         "cwi[]",  "cwi[99999999999]", "tab[-1]", "cwi[x]"};
  for (const char* line : cases) {
    settings = Settings{};
    reset_errors();
    EXPECT_FALSE(parse_options(line, ParseMode::kCommandLine, found)) << line;
    EXPECT_EQ(error_record().code, kErrIllegalArgument) << line;
    // The argument reported is the whole option with its brackets, not just the value.
    EXPECT_EQ(error_record().argument, line);
    EXPECT_EQ(error_record().module, Module::kPrtlk);
    EXPECT_EQ(settings.iti, 1);
    EXPECT_EQ(settings.cwi, 5);
    EXPECT_EQ(settings.dis, 2);
  }
}

// Each limit is tried from both sides: cdt takes 78 characters and refuses 79. Settings are not
// reset between cases, because the last check needs the pof value left by the loop.
TEST_F(ParserTest, TextLengthLimits) {
  struct Case {
    std::string option;
    std::size_t longest;
  };
  const Case cases[] = {{"cdt", 78}, {"NPs", 39}, {"pof", 66}, {"pmf", 66}, {"ptf", 66}};
  for (const Case& c : cases) {
    reset_errors();
    std::string fits = c.option + "[" + std::string(c.longest, 'a') + "]";
    EXPECT_TRUE(parse_options(fits, ParseMode::kCommandLine, found)) << fits;
    std::string too_long = c.option + "[" + std::string(c.longest + 1, 'a') + "]";
    EXPECT_FALSE(parse_options(too_long, ParseMode::kCommandLine, found)) << too_long;
    EXPECT_EQ(error_record().code, kErrIllegalArgument);
  }
  reset_errors();
  EXPECT_TRUE(parse_options("slf[" + std::string(1499, 's') + "]", ParseMode::kCommandLine, found));
  EXPECT_EQ(settings.slf.size(), 1499u);
  // The refused text of 67 characters came after the accepted one of 66, so this also shows that a
  // refusal leaves the old path. A shorter path would end in a separator, as "pof[obj]" becomes
  // "obj/".
  EXPECT_EQ(settings.pof, std::string(66, 'a'));  // 66 characters get no separator
}

TEST_F(ParserTest, UnknownOptionIsAnErrorOnTheCommandLineAndAWarningInAFile) {
  EXPECT_FALSE(parse_options("iti[-] ITI[+] clt[-]", ParseMode::kCommandLine, found));
  EXPECT_EQ(error_record().code, kErrUnknownOption);
  EXPECT_EQ(error_record().argument, "ITI[+]");
  // What was set before the error stays set; nothing is rolled back.
  EXPECT_EQ(settings.iti, 0);
  EXPECT_EQ(settings.clt, 1);  // the parsing stopped

  reset_errors();
  settings = Settings{};
  testing::internal::CaptureStdout();
  EXPECT_TRUE(parse_options("ITI[+] clt[-]", ParseMode::kOptionFile, found));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Unknown option: ITI[+]\n");
  EXPECT_EQ(settings.clt, 0);
  EXPECT_EQ(error_record().code, 0);
}

// A name with "[" is a source where it cannot be an option: its name is no
// option's and holds a character no option name has, or text without "["
// follows its "]", or it names a file that is there. Else it is the option
// it looks like, known or not. Both modes read it alike; in an option file
// an unknown option is a warning, and the line goes on.
TEST_F(ParserTest, NamesWithBracketsAreSourcesWhereTheyCannotBeOptions) {
  // The name "data[2]" finds this file once ".c" is added. No file exists for "data[3]", which is
  // why that one counts as an unknown option.
  write_file(run.dir().path() / "data[2].c", "int f(void) { return 0; }\n");
  struct Case {
    const char* line;
    std::vector<std::string> sources;
    const char* warning;  // in an option file
    std::int16_t iti;     // set by the line, or 1 as before
  };
  const Case cases[] = {
      {"src/x[1].c", {"src/x[1].c"}, "", 1},
      {"a1[2] iti[-]", {"a1[2].c"}, "", 0},
      {"my_file[1].h", {"my_file[1].h"}, "", 1},
      {"data[1].c", {"data[1].c"}, "", 1},
      {"data[2]", {"data[2].c"}, "", 1},  // the file is there
      {"iti[-]a[1].c", {"a[1].c"}, "", 0},
      {"iti[-]data[2]", {"data[2].c"}, "", 0},
      {"data[3]", {}, "Warning: Unknown option: data[3]\n", 1},
      {"iti[-]data[3]", {}, "Warning: Unknown option: data[3]\n", 0},
      {"ITI[+] iti[-]", {}, "Warning: Unknown option: ITI[+]\n", 0},
      {"BAD[+]iti[-]", {}, "Warning: Unknown option: BAD[+]\n", 0},
      {"data [2]", {}, "Warning: Unknown option: data [2]\n", 1},
      {"iti[-].c", {".c.c"}, "", 0},  // an option first
  };
  for (const Case& c : cases) {
    for (ParseMode mode : {ParseMode::kOptionFile, ParseMode::kCommandLine}) {
      reset_errors();
      settings = Settings{};
      ParsedSources sources;
      // Googletest allows one stdout capture at a time, so it is ended right after the parse,
      // before the early continue below.
      testing::internal::CaptureStdout();
      bool ok = parse_options(c.line, mode, sources);
      std::string printed = testing::internal::GetCapturedStdout();
      bool unknown = *c.warning != '\0';
      // The command line stops at the unknown option, so the sources and iti expected of an option
      // file do not apply: in "BAD[+]iti[-]" the iti part is not reached.
      if (mode == ParseMode::kCommandLine && unknown) {
        EXPECT_FALSE(ok) << c.line;
        EXPECT_EQ(error_record().code, kErrUnknownOption) << c.line;
        continue;
      }
      EXPECT_TRUE(ok) << c.line;
      EXPECT_EQ(sources.paths(), c.sources) << c.line;
      EXPECT_EQ(printed, mode == ParseMode::kOptionFile ? c.warning : "") << c.line;
      EXPECT_EQ(settings.iti, c.iti) << c.line;
    }
  }
}

// Without brackets, "iti" is a plain source name and becomes "iti.c". Only the last part of a path
// decides on the extension: "src/x.y.c" already has one.
TEST_F(ParserTest, SourceNamesAreHandedBackInOrder) {
  ASSERT_TRUE(parse_options("iti main foo.h iti[-] src/x.y.c", ParseMode::kCommandLine, found));
  EXPECT_EQ(found.paths(), (std::vector<std::string>{"iti.c", "main.c", "foo.h", "src/x.y.c"}));
  EXPECT_EQ(project.count, 0);  // the project is the caller's
  EXPECT_EQ(settings.iti, 0);
}

// With ".c" the shorter name grows to 79 characters, while the one of 78 is kept as given.
TEST_F(ParserTest, SeventyEightCharacterNameGetsNoExtension) {
  std::string name77(77, 'n'), name78(78, 'm');
  ASSERT_TRUE(parse_options(name77 + " " + name78, ParseMode::kCommandLine, found));
  EXPECT_EQ(found.paths(), (std::vector<std::string>{name77 + ".c", name78}));
}

// What the hook saw, in order: "+name" for a source.
std::vector<std::string> seen;

// Returning false asks the parser to stop. The source is noted first, so the one that stops the
// parse is in the list as well.
bool note_source(std::string_view source) {
  seen.push_back("+" + std::string(source));
  return source != "stop.c";
}

// The option file is read where uof stands, so its "b.c" comes between "a.c" and "c", both in the
// calls of the hook and in the paths.
TEST_F(ParserTest, HooksHearOfEachSourceWhereItStands) {
  write_file("more.opt", "b.c pmf[maps]\n");
  seen.clear();
  ParsedSources hooked({note_source});
  ASSERT_TRUE(parse_options("a.c uof[more] pmf[out] c", ParseMode::kCommandLine, hooked));
  EXPECT_EQ(seen, (std::vector<std::string>{"+a.c", "+b.c", "+c.c"}));
  EXPECT_EQ(hooked.paths(), (std::vector<std::string>{"a.c", "b.c", "c.c"}));

  // A hook that fails ends the parse: no later token is read.
  seen.clear();
  // Must be 1 here, so that a later 0 could only come from the "iti[-]" behind the failing source.
  settings.iti = 1;
  ParsedSources stopping({note_source});
  EXPECT_FALSE(parse_options("a.c stop.c iti[-] d.c", ParseMode::kCommandLine, stopping));
  EXPECT_EQ(seen, (std::vector<std::string>{"+a.c", "+stop.c"}));
  EXPECT_EQ(settings.iti, 1);
}

// The first line names keep.opt as a source directly, the second through list.opt. In both,
// wof[keep] resolves to the same file, and the parse has to fail before that file is opened for
// writing, or its text would be lost.
TEST_F(ParserTest, OptionFileNeverOverwritesASourceFoundBefore) {
  write_file("keep.opt", "iti[-]\n");
  for (const char* line : {"keep.opt wof[keep]", "uof[list] wof[keep]"}) {
    write_file("list.opt", "keep.opt\n");
    reset_errors();
    ParsedSources sources;
    EXPECT_FALSE(parse_options(line, ParseMode::kCommandLine, sources)) << line;
    EXPECT_EQ(error_record().code, kErrSourceIsOutput) << line;
    EXPECT_EQ(error_record().argument, "keep.opt") << line;
    EXPECT_EQ(test::read_file("keep.opt"), "iti[-]\n") << line;
  }
}

// The console keeps its own level beside settings.dis, so the test asks say_shows instead of
// reading the setting. Level 1 shows headings without steps. In the last line dis[9] is refused
// and the level set by dis[3] remains.
TEST_F(ParserTest, DisplayLevelReachesTheConsole) {
  const struct {
    const char* line;
    bool shows_steps;
    bool shows_headings;
  } cases[] = {{"dis[0]", false, false},
               {"dis[1]", false, true},
               {"dis[2]", true, true},
               {"dis[0] res[]", true, true},
               {"dis[3] dis[9]", true, true}};
  for (const auto& c : cases) {
    reset_settings();
    reset_errors();
    (void)parse_options(c.line, ParseMode::kCommandLine, found);
    EXPECT_EQ(say_shows(2), c.shows_steps) << c.line;
    EXPECT_EQ(say_shows(3), c.shows_headings) << c.line;
  }
  reset_settings();
}

TEST_F(ParserTest, OnlyOneSourceWithWildcards) {
  for (const char* line : {"a*.c b.c", "b.c a*.c", "a?.c b*.c"}) {
    reset_errors();
    // A fresh list keeps the sources of the previous line from counting against this one.
    found = ParsedSources();
    EXPECT_FALSE(parse_options(line, ParseMode::kCommandLine, found)) << line;
    EXPECT_EQ(error_record().code, kErrWildcardWithOthers) << line;
    EXPECT_EQ(error_record().argument, "");
  }
  reset_errors();
  // The rule holds for one parse, not for the list: the second call adds "b.c" to a list that
  // already has "a*.c", and both stay.
  found = ParsedSources();
  EXPECT_TRUE(parse_options("a*.c", ParseMode::kCommandLine, found));
  EXPECT_TRUE(parse_options("b.c", ParseMode::kCommandLine, found));  // another line
  EXPECT_EQ(found.paths(), (std::vector<std::string>{"a*.c", "b.c"}));
}

// An unknown help topic is only printed about. It is no error, and the option after it still takes
// effect.
TEST_F(ParserTest, HelpPrintsAndParsingGoesOn) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(parse_options("iti[-] hlp[xyz] clt[-]", ParseMode::kCommandLine, found));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown help string: xyz\n");
  EXPECT_EQ(settings.iti, 0);
  EXPECT_EQ(settings.clt, 0);
}

// Text after ";" in an option file is ignored.
TEST_F(ParserTest, OptionFileActions) {
  write_file("x.opt", "cdt[start] ; the top\ncwi[7]\n");
  ASSERT_TRUE(parse_options("uof[x]", ParseMode::kCommandLine, found));
  EXPECT_EQ(settings.cdt, "start");
  EXPECT_EQ(settings.cwi, 7);

  // An option file may not read another. The line before the nested uof has taken effect and the
  // one after it is not read, hence iti at 0 and clt still at 1.
  write_file("nested.opt", "iti[-]\nuof[x]\nclt[-]\n");
  EXPECT_FALSE(parse_options("uof[nested.opt]", ParseMode::kCommandLine, found));
  EXPECT_EQ(error_record().code, kErrIllegalArgument);
  EXPECT_EQ(error_record().argument, "uof[x]");
  EXPECT_EQ(settings.iti, 0);
  EXPECT_EQ(settings.clt, 1);

  reset_errors();
  // Had the failed parse left the parser believing it was inside an option file, this plain uof
  // would be refused too.
  EXPECT_TRUE(parse_options("uof[x]", ParseMode::kCommandLine, found));  // the flag was cleared

  reset_errors();
  EXPECT_FALSE(parse_options("uof[missing]", ParseMode::kCommandLine, found));
  EXPECT_EQ(error_record().code, kErrOpenOptionFile);
  EXPECT_EQ(error_record().argument, "missing.opt");
}

// An empty name means default.opt, a name without an extension gets ".opt", and "my.cfg" stays as
// it is.
TEST_F(ParserTest, WriteOptionFileNames) {
  ASSERT_TRUE(parse_options("wof[] wof[my] wof[my.cfg]", ParseMode::kCommandLine, found));
  for (const char* name : {"default.opt", "my.opt", "my.cfg"}) {
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
  }
  // The directory does not exist, so opening fails. The error carries the name with its extension
  // already added.
  EXPECT_FALSE(parse_options("wof[no/such/dir/x]", ParseMode::kCommandLine, found));
  EXPECT_EQ(error_record().code, kErrOpenOptionFile);
  EXPECT_EQ(error_record().argument, "no/such/dir/x.opt");
}

}  // namespace
}  // namespace lx
