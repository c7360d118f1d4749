// The fault seam's variables spelt wrong: a run that cannot be what the
// test asked for tells so and ends with 255 before it touches a file.
#include <gtest/gtest.h>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

using test::ProcessResult;
using test::Sandbox;

// Ends the expected message of each malformed LX_FAULT case. The final line end is part of it,
// since the test compares the whole output.
const std::string kSyntax =
    "each item is kind[@text]:N[+]:errno or kind[@text]:N[+]:pause, items separated by commas\n";

// The setting is one NAME=value entry for the environment of the run, and the message is
// everything that run may print. The messages are built from kSyntax during start-up, so kSyntax
// has to stay defined above the table.
struct Malformed {
  const char* setting;
  std::string message;
};

// The LX_FAULT cases break one part of the syntax each: an unknown kind, an N of 0 or not a
// number, an errno of 0 or 4096, an empty item after or before a comma, and a missing last field.
// The message quotes the value as given, so "read:2:5," keeps its comma.
const Malformed kMalformed[] = {
    {"LX_FAULT=bogus", "lx: LX_FAULT is malformed (\"bogus\"): " + kSyntax},
    {"LX_FAULT=opne:1:5", "lx: LX_FAULT is malformed (\"opne:1:5\"): " + kSyntax},
    {"LX_FAULT=open:0:5", "lx: LX_FAULT is malformed (\"open:0:5\"): " + kSyntax},
    {"LX_FAULT=open:1:0", "lx: LX_FAULT is malformed (\"open:1:0\"): " + kSyntax},
    {"LX_FAULT=open:1:4096", "lx: LX_FAULT is malformed (\"open:1:4096\"): " + kSyntax},
    {"LX_FAULT=read:x+:5", "lx: LX_FAULT is malformed (\"read:x+:5\"): " + kSyntax},
    {"LX_FAULT=read:2:5,", "lx: LX_FAULT is malformed (\"read:2:5,\"): " + kSyntax},
    {"LX_FAULT=,read:2:5", "lx: LX_FAULT is malformed (\",read:2:5\"): " + kSyntax},
    {"LX_FAULT=read:2", "lx: LX_FAULT is malformed (\"read:2\"): " + kSyntax},
    {"LX_FAULT_COUNT=", "lx: LX_FAULT_COUNT is empty: it names the file of the trace\n"},
    {"LX_FAULT_COUNT=no/such/folder/trace",
     "lx: LX_FAULT_COUNT names a file in a folder that cannot be written (no/such/folder/trace): "
     "No such file or directory\n"},
};

TEST(FaultEnvironment, MalformedSettingsEndWith255AndTheirMessage) {
  for (const Malformed& c : kMalformed) {
    Sandbox sandbox;
    sandbox.add_fixtures("hardening", {"main.c"});
    // Taken once the fixture is in place, so a map, object file or trace made by the refused run
    // would show as a difference.
    auto before = sandbox.snapshot();
    ProcessResult result = sandbox.run({"main.c"}, {c.setting});
    EXPECT_EQ(result.exit_code, 255) << c.setting << "\n" << result.output;
    // Equality, not a search: one more line of output, such as a banner, fails the case.
    EXPECT_EQ(result.output, c.message) << c.setting;
    EXPECT_EQ(sandbox.snapshot(), before) << c.setting << ": nothing is made";
    EXPECT_TRUE(sandbox.leftovers().empty()) << c.setting;
  }
}

TEST(FaultEnvironment, WellFormedSettingsRunAsTheyAsk) {
  Sandbox plain;
  plain.add_fixtures("hardening", {"main.c"});
  // Stops the test here on failure, because the map read next is the reference for both settings
  // below.
  ASSERT_EQ(plain.run({"main.c"}).exit_code, 0);
  const std::string map = test::read_file(plain.work() / "main.lx");
  // An empty plan injects nothing; a plan for a call never made changes
  // nothing; a trace goes to its file.
  for (const char* setting : {"LX_FAULT=", "LX_FAULT=open@nothing.c:1:5,read:100000+:5"}) {
    // A new sandbox for each setting, so the map compared cannot be left over from an earlier run.
    Sandbox sandbox;
    sandbox.add_fixtures("hardening", {"main.c"});
    ProcessResult result = sandbox.run({"main.c"}, {setting});
    EXPECT_EQ(result.exit_code, 0) << setting << "\n" << result.output;
    EXPECT_EQ(test::read_file(sandbox.work() / "main.lx"), map) << setting;
  }
  Sandbox traced;
  traced.add_fixtures("hardening", {"main.c"});
  auto trace = traced.root().path() / "trace";
  EXPECT_EQ(traced.run({"main.c"}, {"LX_FAULT_COUNT=" + trace.string()}).exit_code, 0);
  // The exit code alone would not show that the variable had any effect; at least one recorded
  // call does.
  EXPECT_FALSE(test::read_trace(trace).empty());
}

}  // namespace
}  // namespace lx
