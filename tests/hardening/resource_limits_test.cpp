// lx under tight resources: a small memory budget changes how the sorter
// and the distinct list work but not the map; an address-space limit or a
// file size limit ends the run with a clear error, never with a crash.
#include <gtest/gtest.h>

#include <cerrno>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::Report;
using test::Sandbox;

const std::vector<std::string> kAll = {"main.c", "util.c", "show.c", "big.c"};

void prepare(const Sandbox& sandbox) {
  sandbox.add_fixtures("hardening", {"main.c", "util.c", "show.c"});
  test::write_file(sandbox.work() / "big.c", test::generated_source(600));
}

std::vector<std::string> with_sources(std::vector<std::string> options,
                                      const std::vector<std::string>& sources) {
  options.insert(options.end(), sources.begin(), sources.end());
  return options;
}

// The map of a run with the default budget.
std::string reference_map(const std::vector<std::string>& options,
                          const std::vector<std::string>& sources = kAll) {
  Sandbox sandbox;
  prepare(sandbox);
  ProcessResult result = sandbox.run(with_sources(options, sources));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return test::read_file(sandbox.work() / "main.lx");
}

struct Outcome {
  ProcessResult result;
  Report report;
  std::string map;
  std::vector<std::string> leftovers;
  std::vector<std::string> objects;
  bool sources_unchanged = true;
};

Outcome run_limited(const std::vector<std::string>& options,
                    const std::vector<std::string>& sources,
                    const std::vector<std::string>& environment, std::int64_t address_space = 0,
                    std::int64_t file_size = 0) {
  Sandbox sandbox;
  prepare(sandbox);
  auto before = sandbox.snapshot();
  test::LxCommand command = sandbox.command(with_sources(options, sources), environment);
  command.address_space_limit = address_space;
  command.file_size_limit = file_size;
  command.timeout_seconds = 60;
  Outcome outcome;
  outcome.result = test::run_process(command);
  outcome.report = test::parse_report(outcome.result.output);
  outcome.map = test::read_file(sandbox.work() / "main.lx");
  outcome.leftovers = sandbox.leftovers();
  outcome.objects = sandbox.files_with_extension(".lxo");
  auto after = sandbox.snapshot();
  for (const std::string& source : kAll)
    outcome.sources_unchanged &= after[source] == before[source];
  return outcome;
}

void expect_clean(const Outcome& outcome) {
  EXPECT_FALSE(outcome.result.timed_out) << test::describe(outcome.result);
  EXPECT_EQ(outcome.result.signal, 0) << test::describe(outcome.result);
  EXPECT_TRUE(outcome.leftovers.empty());
  EXPECT_TRUE(outcome.objects.empty());
  EXPECT_TRUE(outcome.sources_unchanged);
}

// Budgets around the thresholds of the sorter (4000 and 1000 bytes) and
// 64 KiB; "0" is no budget at all and leaves the default. The identifier
// step of the object stage holds all occurrences of a source in memory:
// big.c's need more than 5000 bytes, the small sources' far less.
const char* const kBudgets[] = {"0", "3999", "4000", "5000", "65536"};

TEST(ResourceLimits, MemoryBudgetsGiveTheSameMapsOrError14) {
  const std::vector<std::string> options = {"ilf[+]", "iil[+]"};
  for (bool big : {false, true}) {
    std::vector<std::string> sources = {"main.c", "util.c", "show.c"};
    if (big) sources.push_back("big.c");
    std::string expected = reference_map(options, sources);
    ASSERT_FALSE(expected.empty());
    (void)test::run_cases(static_cast<int>(std::size(kBudgets)), [&](int k) {
      const std::string budget = kBudgets[k];
      SCOPED_TRACE("LX_MEMORY=" + budget + (big ? " with big.c" : ""));
      Outcome outcome = run_limited(options, sources, {"LX_MEMORY=" + budget});
      expect_clean(outcome);
      bool fits = !big || budget == "0" || budget == "65536";
      if (fits) {
        EXPECT_EQ(outcome.result.exit_code, 0) << outcome.result.output;
        EXPECT_TRUE(outcome.map == expected) << "another map";
      } else {
        EXPECT_TRUE(outcome.report.found) << outcome.result.output;
        EXPECT_EQ(outcome.report.code, 14) << outcome.result.output;
        EXPECT_EQ(outcome.report.module, "contf");
        EXPECT_EQ(outcome.result.exit_code, 255);  // no system call failed
      }
      return std::string();
    });
  }
}

// Below about 7 MiB the C++ run-time itself cannot start; from there on lx
// either makes the map or ends in error 14 with ENOMEM when a block is
// refused.
TEST(ResourceLimits, AddressSpaceLimitsEndInTheMapOrError14) {
  if (test::limits_unusable())
    GTEST_SKIP() << "address space limits do not work under a sanitizer or wrapper";
  std::string huge = test::generated_source(100000);
  auto run = [&](std::int64_t limit) {
    Sandbox sandbox;
    test::write_file(sandbox.work() / "huge.c", huge);
    test::LxCommand command = sandbox.command({"huge.c"});
    command.address_space_limit = limit;
    Outcome outcome;
    outcome.result = test::run_process(command);
    outcome.report = test::parse_report(outcome.result.output);
    outcome.map = test::read_file(sandbox.work() / "huge.lx");
    outcome.leftovers = sandbox.leftovers();
    outcome.objects = sandbox.files_with_extension(".lxo");
    outcome.sources_unchanged = test::read_file(sandbox.work() / "huge.c") == huge;
    return outcome;
  };
  std::string expected = run(0).map;
  ASSERT_FALSE(expected.empty());
  int refused = 0;
  for (std::int64_t megabytes : {8, 12, 16, 32}) {
    SCOPED_TRACE("address space " + std::to_string(megabytes) + " MiB");
    Outcome outcome = run(megabytes << 20);
    expect_clean(outcome);
    if (outcome.result.exit_code == 0) {
      EXPECT_TRUE(outcome.map == expected) << "another map";
    } else {
      ++refused;
      ASSERT_TRUE(outcome.report.found) << outcome.result.output;
      EXPECT_EQ(outcome.report.code, 14) << outcome.result.output;
      // The system refused the memory: its number, not one of a failure
      // handled before (a missing object file, a taken temporary name).
      EXPECT_EQ(outcome.report.os_error, ENOMEM) << outcome.result.output;
      EXPECT_EQ(outcome.result.exit_code, ENOMEM) << outcome.result.output;
    }
  }
  EXPECT_GE(refused, 1);  // 8 MiB does not hold the work of huge.c
}

// A write past the file size limit fails with EFBIG and is reported; the
// signal the system sends for it does not end lx before its clean-up.
TEST(ResourceLimits, FileSizeLimitIsAReportedWriteFailure) {
  for (std::int64_t bytes : {512, 4096, 16384}) {
    SCOPED_TRACE("file size limit " + std::to_string(bytes));
    Outcome outcome = run_limited({}, kAll, {}, 0, bytes);
    expect_clean(outcome);
    ASSERT_TRUE(outcome.report.found) << outcome.result.output;
    EXPECT_EQ(outcome.result.exit_code, EFBIG) << outcome.result.output;
  }
}

// Under a limit of open files every run either makes its outputs or ends
// with the system's "too many open files" (EMFILE), the number and its text
// in the report and as the exit code: never a report without the system's
// error (0, "None") or with one of an earlier failure, never a crash.
TEST(ResourceLimits, TooManyOpenFilesIsReportedAsTheSystemsError) {
  if (test::limits_unusable())
    GTEST_SKIP() << "a wrapper or sanitizer opens files of its own under the limit";
  const std::vector<std::vector<std::string>> shapes = {
      {"main.c"},
      kAll,
      {"--format=text,json,dot,html", "main.c", "util.c", "show.c", "big.c"},
      {"dtu[-]", "--callers=show", "main.c", "util.c", "show.c"},
      {"*.c"},
  };
  std::vector<std::string> problems =
      test::run_cases(static_cast<int>(shapes.size()) * 6, [&](int k) -> std::string {
        const std::vector<std::string>& arguments = shapes[static_cast<std::size_t>(k / 6)];
        const int limit = 4 + k % 6;
        Sandbox sandbox;
        prepare(sandbox);
        test::LxCommand command = sandbox.command(arguments);
        command.open_files_limit = limit;
        ProcessResult result = test::run_process(command);
        std::string where = arguments.back() + " with " + std::to_string(limit) + " files: ";
        if (result.signal != 0 || result.timed_out) return where + test::describe(result);
        if (!sandbox.leftovers().empty()) return where + "left " + sandbox.leftovers().front();
        if (result.exit_code == 0 || result.exit_code == 1) return "";
        Report report = test::parse_report(result.output);
        if (!report.found || report.os_error != EMFILE || result.exit_code != EMFILE ||
            result.output.find("Msg from OS: 24 = Too many open files") == std::string::npos) {
          return where + test::describe(result);
        }
        return "";
      });
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
}

}  // namespace
}  // namespace lx
