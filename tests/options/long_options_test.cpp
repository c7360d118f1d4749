/*
 * Runs take_long_options on small argument lists and looks at what it leaves behind: the arguments
 * it did not take, the global long_settings, and the error record. Accepted cases carry a
 * predicate on the settings, refused ones the expected code and argument. Each case has its own
 * ScopedRun because settings and errors are shared. The last test holds the help text against the
 * option table and a line width.
 */
#include "options/long_options.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/errors.h"
#include "test_util.h"

namespace lx {
namespace {

using test::ScopedRun;

// argv without the program path.
bool take(std::vector<const char*> arguments, std::vector<const char*>& rest) {
  // The parser expects a program name first, so one is put in front; the vector is a copy, which
  // leaves the caller's table unchanged.
  arguments.insert(arguments.begin(), "lx");
  return take_long_options(static_cast<int>(arguments.size()), arguments.data(), rest);
}

unsigned formats_of(std::initializer_list<OutputFormat> formats) {
  unsigned bits = 0;
  // One bit per format, so order does not matter: dot,text,json and text,json,dot give the same
  // mask.
  for (OutputFormat format : formats) bits |= 1u << static_cast<unsigned>(format);
  return bits;
}

struct AcceptCase {
  std::vector<const char*> arguments;
  std::vector<std::string> rest;
  std::function<bool(const LongSettings&)> holds;
};

TEST(LongOptions, Accepted) {
  const AcceptCase cases[] = {
      {{"a.c", "iti[-]"},
       {"a.c", "iti[-]"},
       [](const LongSettings& s) {
         // With no long option the format is text and the run is no query; iti[-] lacks the dashes
         // and is handed back.
         return s.formats == formats_of({OutputFormat::kText}) && !s.is_query();
       }},
      {{"--format=json"},
       {},
       [](const LongSettings& s) {
         // formats_given tells a format that was asked for from the default one.
         return s.formats == formats_of({OutputFormat::kJson}) && s.formats_given;
       }},
      {{"--format=dot,text,json", "a.c"},
       {"a.c"},
       [](const LongSettings& s) {
         return s.formats ==
                formats_of({OutputFormat::kText, OutputFormat::kJson, OutputFormat::kDot});
       }},
      {{"--format", "dot", "a.c"},
       {"a.c"},
       [](const LongSettings& s) { return s.formats == formats_of({OutputFormat::kDot}); }},
      {{"--callers=f"},
       {},
       [](const LongSettings& s) { return s.query == QueryKind::kCallers && s.query_name == "f"; }},
      {{"--callees", "g", "b.c"},
       {"b.c"},
       [](const LongSettings& s) { return s.query == QueryKind::kCallees && s.query_name == "g"; }},
      {{"--uses=x"}, {}, [](const LongSettings& s) { return s.query == QueryKind::kUses; }},
      {{"--defs=x"}, {}, [](const LongSettings& s) { return s.query == QueryKind::kDefs; }},
      // --tree alone is a query; beside a graph it limits the graph.
      {{"--tree=main", "--depth=2", "--reverse"},
       {},
       [](const LongSettings& s) {
         return s.query == QueryKind::kTree && s.query_name == "main" && s.depth == 2 && s.reverse;
       }},
      {{"--format=dot", "--tree=main", "--depth=0"},
       {},
       [](const LongSettings& s) { return !s.is_query() && s.tree == "main" && s.depth == 0; }},
      {{"--externals", "--format=text,dot"},
       {},
       [](const LongSettings& s) { return s.externals && !s.reverse && s.depth == -1; }},
      // A name that merely starts with dashes is no long option.
      {{"-", "--", "x.c"}, {"-", "--", "x.c"}, [](const LongSettings& s) { return !s.is_query(); }},
  };
  for (const AcceptCase& c : cases) {
    ScopedRun run;
    std::vector<const char*> rest;
    // A refusal ends the whole test, as the checks below need a finished parse.
    ASSERT_TRUE(take(c.arguments, rest)) << c.arguments[0];
    // Turned into strings first, because comparing const char* would compare addresses.
    EXPECT_EQ(std::vector<std::string>(rest.begin(), rest.end()), c.rest) << c.arguments[0];
    EXPECT_TRUE(c.holds(long_settings)) << c.arguments[0];
    EXPECT_EQ(error_record().code, 0);
  }
}

struct RefuseCase {
  std::vector<const char*> arguments;
  int code;
  // The argument to be reported, spelled as given with its dashes and value.
  const char* argument;
};

TEST(LongOptions, RefusedWithTheArgument) {
  // Names must match in full and in case, so --caller and --Format are unknown. A known option
  // with a bad value or in a bad mix is an illegal argument. When two clash, the later one is
  // reported: --callers=f --uses=g blames --uses=g. Without a tree, --depth and --reverse are
  // blamed themselves, even if --format=dot follows.
  const RefuseCase cases[] = {
      {{"--colour=red"}, kErrUnknownOption, "--colour=red"},
      {{"--Format=json"}, kErrUnknownOption, "--Format=json"},
      {{"--caller=f"}, kErrUnknownOption, "--caller=f"},
      {{"--format=xml"}, kErrIllegalArgument, "--format=xml"},
      {{"--format=text,"}, kErrIllegalArgument, "--format=text,"},
      {{"--format="}, kErrIllegalArgument, "--format="},
      {{"--format"}, kErrIllegalArgument, "--format"},
      {{"--callers="}, kErrIllegalArgument, "--callers="},
      {{"--externals=yes"}, kErrIllegalArgument, "--externals=yes"},
      {{"--tree=f", "--depth=-1"}, kErrIllegalArgument, "--depth=-1"},
      {{"--tree=f", "--depth=2x"}, kErrIllegalArgument, "--depth=2x"},
      {{"--tree=f", "--depth=1000001"}, kErrIllegalArgument, "--depth=1000001"},
      {{"--callers=f", "--uses=g"}, kErrIllegalArgument, "--uses=g"},
      {{"--callers=f", "--tree=g"}, kErrIllegalArgument, "--tree=g"},
      {{"--defs=f", "--format=json"}, kErrIllegalArgument, "--format=json"},
      {{"--format=json", "--tree=g"}, kErrIllegalArgument, "--tree=g"},
      {{"--depth=3"}, kErrIllegalArgument, "--depth=3"},
      {{"--reverse", "--format=dot"}, kErrIllegalArgument, "--reverse"},
  };
  for (const RefuseCase& c : cases) {
    ScopedRun run;
    std::vector<const char*> rest;
    EXPECT_FALSE(take(c.arguments, rest)) << c.argument;
    EXPECT_EQ(error_record().code, c.code) << c.argument;
    EXPECT_EQ(error_record().argument, c.argument);
    EXPECT_EQ(error_record().module, Module::kPrtlk);
  }
}

TEST(LongOptions, HelpListsEveryOption) {
  std::string help = long_options_help();
  for (const LongOptionInfo& option : kLongOptionTable) {
    // Walking the table makes an option that is added there but left out of the help fail here.
    EXPECT_NE(help.find(std::string("--") + option.name), std::string::npos) << option.name;
    EXPECT_NE(help.find(option.description), std::string::npos) << option.name;
  }
  std::size_t start = 0;
  // end is the position of the newline, so end - start is the length without it. Text after the
  // last newline is not measured.
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
}

}  // namespace
}  // namespace lx
