// The numbering of the test seam: the calls of a worker job are counted by
// themselves, and which faults reach into a job.
#include "platform/fault_injection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace lx {
namespace {

// One call of the seam: made in `job` (0: the process's own numbering).
// Calls of one job in a row are made in one run of the job.
struct Call {
  int job;
  FaultKind kind;
  const char* name;
};

struct NumberingCase {
  const char* name;
  const char* plan;
  std::vector<Call> calls;
  std::string failed;  // one letter per call: "x" failed, "." passed
};

constexpr FaultKind kRead = FaultKind::kRead;
constexpr FaultKind kWrite = FaultKind::kWrite;

const NumberingCase kCases[] = {
    // A job's calls do not move the process's count on, nor the other way.
    {"OwnCountSkipsJobs",
     "read:2:5",
     {{0, kRead, "a"}, {1, kRead, "a"}, {1, kRead, "a"}, {0, kRead, "a"}, {0, kRead, "a"}},
     "...x."},
    // Each job counts from 1, and only the job named is hit.
    {"OnlyTheNamedJob", "read:2/1:5", {{1, kRead, "a"}, {2, kRead, "a"}, {3, kRead, "a"}}, ".x."},
    // A job made again (by this process after a copy failed) counts anew:
    // the same call fails again.
    {"AJobMadeAgainFailsAgain",
     "read:1/2:5",
     {{1, kRead, "a"}, {1, kRead, "a"}, {0, kRead, "a"}, {1, kRead, "a"}, {1, kRead, "a"}},
     ".x..x"},
    {"OnwardsWithinTheJob",
     "write:1/2+:28",
     {{1, kWrite, "a"}, {1, kWrite, "a"}, {1, kWrite, "a"}, {0, kWrite, "a"}, {2, kWrite, "a"}},
     ".xx.."},
    // An onwards fault of the process's own reaches into the jobs that
    // begin after its call came, not into those before.
    {"OwnOnwardsInForce",
     "write:2+:28",
     {{1, kWrite, "a"}, {0, kWrite, "a"}, {1, kWrite, "a"}, {0, kWrite, "a"}, {2, kWrite, "a"}},
     "...xx"},
    // A plain fault of the process's own never fails a job's call.
    {"OwnSingleNotInJobs",
     "write:1:28",
     {{1, kWrite, "a"}, {0, kWrite, "a"}, {1, kWrite, "a"}},
     ".x."},
    // Names and kinds are counted within the job as in the process.
    {"TextWithinAJob",
     "read@b.c:1/2:5",
     {{1, kRead, "a.c"}, {1, kRead, "b.c"}, {1, kRead, "a.c"}, {1, kRead, "b.c"}},
     "...x"},
    {"KindsApart", "read:1/1:5", {{1, kWrite, "a"}, {1, kRead, "a"}}, ".x"},
};

void PrintTo(const NumberingCase& c, std::ostream* out) {
  *out << c.name;
}

class FaultNumbering : public ::testing::TestWithParam<NumberingCase> {
 protected:
  void TearDown() override { ASSERT_TRUE(set_faults("")); }
};

TEST_P(FaultNumbering, FailsTheCallsNamed) {
  const NumberingCase& c = GetParam();
  ASSERT_TRUE(set_faults(c.plan));
  std::string failed;
  std::optional<FaultJob> numbered;
  int running = 0;
  for (const Call& call : c.calls) {
    if (call.job != running) {
      numbered.reset();
      numbered.emplace(call.job);
      running = call.job;
    }
    errno = 0;
    bool fails = fault_injected(call.kind, call.name);
    failed += fails ? 'x' : '.';
    if (fails) {
      EXPECT_NE(errno, 0);
    }
  }
  EXPECT_EQ(failed, c.failed);
}

INSTANTIATE_TEST_SUITE_P(Seam, FaultNumbering, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FaultNumbering, JobNumbersRunOnOverTheRun) {
  ASSERT_TRUE(set_faults("read:1/1:5"));
  EXPECT_EQ(number_fault_jobs(3), 1);
  EXPECT_EQ(number_fault_jobs(2), 4);
  EXPECT_EQ(number_fault_jobs(0), 0);
  ASSERT_TRUE(set_faults(""));
  EXPECT_EQ(number_fault_jobs(2), 0);  // nothing is numbered while nothing is injected
}

TEST(FaultNumbering, MalformedJobNumbersAreRefused) {
  for (const char* plan : {"read:/2:5", "read:0/2:5", "read:2/:5", "read:x/2:5", "read:1/2/3:5"}) {
    EXPECT_FALSE(set_faults(plan)) << plan;
  }
  ASSERT_TRUE(set_faults(""));
}

}  // namespace
}  // namespace lx
