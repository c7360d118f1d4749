// Interrupts at any point of a run: SIGINT, SIGTERM and SIGHUP end lx with
// exit code 255 and the break message, and leave no temporary file, no map
// file (a map the clean-up had finished may stay) and, with dtu on, no
// object file; the sources stay as they were.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::Sandbox;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
const char kBreakMessage[] = "Oops! <Control-C> or <Control-Break> detected.\nTerminating program...\n";

struct Interrupted {
  bool finished = false;     // the run ended before the signal came
  bool before_start = false; // the signal came before lx could catch it
};

// Checks what an interrupted run left; `map` is the map of a whole run.
std::string check_interrupted(const Sandbox& sandbox, const ProcessResult& result,
                              const std::map<std::string, std::string>& sources,
                              const std::string& map_name, const std::string& map,
                              Interrupted& kind) {
  if (result.timed_out) return "timed out\n" + test::describe(result);
  auto after = sandbox.snapshot();
  for (const auto& [name, bytes] : sources) {
    if (after[name] != bytes) return name + " changed";
  }
  if (!sandbox.leftovers().empty()) return "left " + sandbox.leftovers()[0];
  if (!sandbox.files_with_extension(".lxo").empty()) return "left an object file";
  if (result.exit_code == 0) {
    kind.finished = true;
    return after[map_name] == map ? "" : "a run that ended without the break made another map";
  }
  if (result.signal != 0) {
    // Only before the handler was installed, when lx had made nothing yet.
    kind.before_start = true;
    return after.count(map_name) == 0 ? "" : "killed by signal " + std::to_string(result.signal);
  }
  if (result.exit_code != 255) return "exit code\n" + test::describe(result);
  if (result.output.find(kBreakMessage) == std::string::npos) return "no break message\n" + result.output;
  if (after.count(map_name) != 0 && after[map_name] != map) return "a partial map file is left";
  return "";
}

// A large source: each run takes long enough to be interrupted anywhere.
class TimedInterrupts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Under a memory checker every run is many times slower already.
    source_ = new std::string(test::generated_source(test::test_wrapper().empty() ? 40000 : 4000));
  }
  static void TearDownTestSuite() { delete source_; }
  static std::string* source_;
};
std::string* TimedInterrupts::source_ = nullptr;

TEST_F(TimedInterrupts, RunsInterruptedAfterGrowingDelays) {
  Sandbox reference;
  test::write_file(reference.work() / "big.c", *source_);
  auto started = std::chrono::steady_clock::now();
  ProcessResult whole = reference.run({"ilf[+]", "iil[+]", "big.c"});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  std::string map = test::read_file(reference.work() / "big.lx");
  const int kRuns = test::test_wrapper().empty() ? 50 : 10;
  std::vector<Interrupted> kinds(static_cast<std::size_t>(kRuns));
  std::vector<std::string> failures = test::run_cases(kRuns, [&](int k) {
    Sandbox sandbox;
    test::write_file(sandbox.work() / "big.c", *source_);
    auto sources = sandbox.snapshot();
    test::LxProcess lx(sandbox.command({"ilf[+]", "iil[+]", "big.c"}));
    // Delays from 0 to a little past the whole run, the first ones dense.
    double fraction = static_cast<double>(k) / (kRuns - 1);
    auto delay = std::chrono::duration<double>(seconds * 1.2 * fraction * fraction);
    std::this_thread::sleep_for(delay);
    lx.send(kSignals[k % 3]);
    ProcessResult result = lx.finish();
    std::string failure = check_interrupted(sandbox, result, sources, "big.lx", map,
                                            kinds[static_cast<std::size_t>(k)]);
    return failure.empty() ? failure : "run " + std::to_string(k) + ": " + failure;
  }, 8);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  int finished = 0, early = 0;
  for (const Interrupted& kind : kinds) {
    finished += kind.finished;
    early += kind.before_start;
  }
  std::cout << kRuns << " timed interrupts (a whole run takes " << seconds << " s): "
            << kRuns - static_cast<int>(failures.size()) << " ended as required, " << finished
            << " had finished, " << early << " came before lx caught signals\n";
  // Most signals hit a running lx (under a memory checker the start alone
  // takes a good part of a run).
  if (test::test_wrapper().empty()) {
    EXPECT_LT(finished + early, kRuns / 2);
  }
}

// The same with the object files made by worker processes: the handler
// stops them before it deletes what they made, so nothing is made after lx
// ended.
TEST(WorkerInterrupts, WorkersStopWithTheRun) {
  const int kSources = 6;
  const int kLines = test::test_wrapper().empty() ? 12000 : 1500;
  std::vector<std::string> names;
  std::vector<std::string> texts;
  for (int i = 0; i < kSources; ++i) {
    names.push_back("w" + std::to_string(i) + ".c");
    texts.push_back(test::generated_source(kLines, static_cast<unsigned>(i + 3)));
  }
  auto fill = [&](const Sandbox& sandbox) {
    for (int i = 0; i < kSources; ++i) {
      test::write_file(sandbox.work() / names[static_cast<std::size_t>(i)],
                       texts[static_cast<std::size_t>(i)]);
    }
  };
  const std::vector<std::string> environment = {"LX_JOBS=4"};
  Sandbox reference;
  fill(reference);
  auto started = std::chrono::steady_clock::now();
  ProcessResult whole = reference.run(names, environment);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  std::string map = test::read_file(reference.work() / "w0.lx");
  const int kRuns = test::test_wrapper().empty() ? 24 : 6;
  std::vector<std::string> failures = test::run_cases(kRuns, [&](int k) {
    Sandbox sandbox;
    fill(sandbox);
    auto sources = sandbox.snapshot();
    test::LxProcess lx(sandbox.command(names, environment));
    double fraction = static_cast<double>(k) / (kRuns - 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds * 0.8 * fraction));
    lx.send(kSignals[k % 3]);
    ProcessResult result = lx.finish();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a stray worker would show
    Interrupted kind;
    std::string failure = check_interrupted(sandbox, result, sources, "w0.lx", map, kind);
    return failure.empty() ? failure : "run " + std::to_string(k) + ": " + failure;
  }, 4);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

// The run stopped at a chosen file operation (the fault seam's pause), then
// interrupted: every stage, from the option files to the clean-up.
TEST(PausedInterrupts, EveryStageCleansUp) {
  const std::vector<std::string> arguments = {"main.c", "util.c", "show.c"};
  Sandbox reference;
  reference.add_fixtures("hardening", arguments);
  fs::path trace_path = reference.root().path() / "trace";
  ProcessResult whole = reference.run(arguments, {"LX_FAULT_COUNT=" + trace_path.string()});
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  std::string map = test::read_file(reference.work() / "main.lx");
  std::vector<test::TraceCall> trace = test::read_trace(trace_path);
  ASSERT_FALSE(trace.empty());
  std::vector<const test::TraceCall*> points;
  const std::size_t step = test::case_step(1, 97) * 7;
  // A temporary name is created with the break signals held back until it
  // is recorded, so a run paused there cannot be interrupted: no create.
  for (std::size_t i = 0; i < trace.size(); i += step) {
    std::size_t at = i;
    while (at < trace.size() && trace[at].kind == "create") ++at;
    if (at < trace.size()) points.push_back(&trace[at]);
  }
  points.push_back(&trace.back());
  std::vector<std::string> failures = test::run_cases(static_cast<int>(points.size()), [&](int k) {
    const test::TraceCall& point = *points[static_cast<std::size_t>(k)];
    Sandbox sandbox;
    sandbox.add_fixtures("hardening", arguments);
    auto sources = sandbox.snapshot();
    fs::path marker = sandbox.root().path() / "paused";
    std::string plan = point.kind + ":" + point.n + ":pause";
    test::LxProcess lx(sandbox.command(arguments, {"LX_FAULT=" + plan, "LX_FAULT_COUNT=" + marker.string()}));
    for (int wait = 0; wait < 2000 && !fs::exists(marker); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lx.send(kSignals[k % 3]);
    ProcessResult result = lx.finish();
    Interrupted kind;
    std::string failure = check_interrupted(sandbox, result, sources, "main.lx", map, kind);
    if (failure.empty() && result.exit_code != 255) failure = "not interrupted\n" + test::describe(result);
    return failure.empty() ? failure : plan + " (" + point.name + "): " + failure;
  });
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  std::cout << points.size() << " interrupts at chosen calls: "
            << points.size() - failures.size() << " ended as required\n";
}

// A closed standard output (lx piped into a program that ends at once)
// neither kills lx nor stops its work.
TEST(ClosedOutput, TheRunGoesOnAndCleansUp) {
  Sandbox sandbox;
  sandbox.add_fixtures("hardening", {"main.c", "util.c", "show.c"});
  test::write_file(sandbox.root().path() / "run.sh",
                   "cd \"$(dirname \"$0\")/work\" && ../bin/lx dis[3] main.c util.c show.c | true\n"
                   "echo ${PIPESTATUS[0]} > status\n");
  ASSERT_EQ(std::system(("bash '" + (sandbox.root().path() / "run.sh").string() + "'").c_str()), 0);
  EXPECT_EQ(test::read_file(sandbox.work() / "status"), "0\n");
  EXPECT_FALSE(test::read_file(sandbox.work() / "main.lx").empty());
  EXPECT_TRUE(sandbox.leftovers().empty());
  EXPECT_TRUE(sandbox.files_with_extension(".lxo").empty());
}

}  // namespace
}  // namespace lx
