// Single injected faults whose outcome is pinned one by one: each case names
// the call that fails and the result the run must have.
#include <gtest/gtest.h>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

using test::ProcessResult;
using test::Report;
using test::Sandbox;

struct FaultCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* fault;
  int exit_code;
  int code;  // of the report; -1: no report (the run succeeds)
  const char* module;
  const char* jobs = "LX_JOBS=1";
};

const FaultCase kCases[] = {
    // The totals of the map-data source cannot be read for the function
    // table: the map must not come out as one without functions, and the
    // report names the object file with the error of the read.
    {"TotalsOfTheFunctionTable", {"main.c"}, "read@main.lxo:1:5", 5, 15, "funcr"},
    // The project file cannot be opened again at the end: the object files
    // are deleted all the same, by the paths the records were written with.
    {"ProjectFileAtTheEnd", {"main.c", "util.c", "show.c"}, "open@bin/lx_:2+:5", 0, -1, ""},
    // With two worker processes the jobs are the object files of the three
    // sources (1 to 3), then their listings (4 to 6). A job that failed in
    // a worker is made again here and fails there in the same way: the
    // object file of show.c cannot be opened.
    {"WorkerObjectFile",
     {"main.c", "util.c", "show.c"},
     "open:3/2:13",
     13,
     16,
     "scanf",
     "LX_JOBS=2"},
    // The third write of the listing of util.c, to the worker's part of the
    // map, fails again when the job is made here, writing to the map.
    {"WorkerPartOfTheMap",
     {"main.c", "util.c", "show.c"},
     "write:5/3:28",
     28,
     3,
     "conv",
     "LX_JOBS=2"},
    // A worker's part of the map that cannot be flushed: the job is made
    // here, and the run ends as without the fault.
    {"WorkerPartFlushed", {"main.c", "util.c", "show.c"}, "flush:5/1:28", 0, -1, "", "LX_JOBS=2"},
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class FaultCases : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultCases, EndAsPinned) {
  const FaultCase& c = GetParam();
  Sandbox sandbox;
  sandbox.add_fixtures("hardening", {"main.c", "util.c", "show.c"});
  ProcessResult result = sandbox.run(c.arguments, {c.jobs, std::string("LX_FAULT=") + c.fault});
  ASSERT_EQ(result.exit_code, c.exit_code) << test::describe(result);
  Report report = test::parse_report(result.output);
  if (c.code < 0) {
    EXPECT_FALSE(report.found) << result.output;
    EXPECT_FALSE(test::read_file(sandbox.work() / "main.lx").empty());
  } else {
    ASSERT_TRUE(report.found) << result.output;
    EXPECT_EQ(report.code, c.code) << result.output;
    EXPECT_EQ(report.module, c.module) << result.output;
  }
  EXPECT_TRUE(sandbox.leftovers().empty());
  EXPECT_TRUE(sandbox.files_with_extension(".lxo").empty());
}

INSTANTIATE_TEST_SUITE_P(Hardening, FaultCases, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace lx
