// Interrupts at any point of a run: SIGINT, SIGTERM and SIGHUP end lx with
// exit code 255 and the break message, and leave no temporary file, no
// partial map (the map of the run before stays, unless the run had put its
// own in place) and, with dtu on, no object file; the sources stay as they
// were. SIGKILL leaves no more work files
// than one process has and no object file, and the next run deletes them.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "hardening/hardening_util.h"
#include "platform/testing.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::Sandbox;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
const char kBreakMessage[] =
    "Oops! <Control-C> or <Control-Break> detected.\nTerminating program...\n";

struct Interrupted {
  bool finished = false;      // the run ended before the signal came
  bool before_start = false;  // the signal came before lx's first instruction
};

// Checks what an interrupted run left; `map` is the map of a whole run, and
// `before` every file there was before the run, the map of a run before
// among them where there was one: the interrupt leaves it as it was, unless
// the run had put its own in place.
std::string check_interrupted(const Sandbox& sandbox, const ProcessResult& result,
                              const std::map<std::string, std::string>& before,
                              const std::string& map_name, const std::string& map,
                              Interrupted& kind) {
  if (result.timed_out) return "timed out\n" + test::describe(result);
  auto after = sandbox.snapshot();
  for (const auto& [name, bytes] : before) {
    if (name != map_name && after[name] != bytes) return name + " changed";
  }
  std::vector<std::string> strays = sandbox.strays(false);
  if (!strays.empty()) return "left " + strays[0];
  if (!sandbox.files_with_extension(".lxo").empty()) return "left an object file";
  if (result.exit_code == 0) {
    kind.finished = true;
    return after[map_name] == map ? "" : "a run that ended without the break made another map";
  }
  if (result.signal != 0) {
    // Only before lx ran at all: it catches the signals before it writes
    // anything, to the console or to a file.
    kind.before_start = true;
    if (after.count(map_name) == 0 && result.output.empty()) return "";
    return "killed by signal " + std::to_string(result.signal) + "\n" + test::describe(result);
  }
  if (result.exit_code != 255) return "exit code\n" + test::describe(result);
  if (result.output.find(kBreakMessage) == std::string::npos)
    return "no break message\n" + result.output;
  auto previous = before.find(map_name);
  if (after.count(map_name) == 0) {
    return previous == before.end() ? "" : "the map of the run before is deleted";
  }
  if (after[map_name] == map) return "";  // put in place before the break came
  if (previous != before.end() && after[map_name] == previous->second) return "";
  return "a partial map file is left";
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
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  std::string map = test::read_file(reference.work() / "big.lx");
  const int kRuns = test::test_wrapper().empty() ? 50 : 10;
  std::vector<Interrupted> kinds(static_cast<std::size_t>(kRuns));
  std::vector<std::string> failures = test::run_cases(
      kRuns,
      [&](int k) {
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
      },
      8);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  int finished = 0, early = 0;
  for (const Interrupted& kind : kinds) {
    finished += kind.finished;
    early += kind.before_start;
  }
  std::cout << kRuns << " timed interrupts (a whole run takes " << seconds
            << " s): " << kRuns - static_cast<int>(failures.size()) << " ended as required, "
            << finished << " had finished, " << early << " came before lx caught signals\n";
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
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  std::string map = test::read_file(reference.work() / "w0.lx");
  const int kRuns = test::test_wrapper().empty() ? 24 : 6;
  std::vector<std::string> failures = test::run_cases(
      kRuns,
      [&](int k) {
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
      },
      4);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

struct PausedCase {
  const char* name;
  const char* jobs;  // LX_JOBS; with workers, some pauses stop a worker in a job
};

void PrintTo(const PausedCase& c, std::ostream* out) {
  *out << c.name;
}

class PausedInterrupts : public ::testing::TestWithParam<PausedCase> {};

// The run stopped at a chosen file operation (the fault seam's pause), then
// interrupted: every stage, from the option files to the clean-up, leaves
// the map of the run before as it was (or the new one, once put in place).
TEST_P(PausedInterrupts, EveryStageCleansUp) {
  const std::string jobs = GetParam().jobs;
  const std::vector<std::string> arguments = {"main.c", "util.c", "show.c"};
  Sandbox reference;
  reference.add_fixtures("hardening", arguments);
  fs::path trace_path = reference.root().path() / "trace";
  ProcessResult whole = reference.run(arguments, {jobs, "LX_FAULT_COUNT=" + trace_path.string()});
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
    test::write_file(sandbox.work() / "main.lx", "the map of the run before\n");
    auto before = sandbox.snapshot();
    fs::path marker = sandbox.root().path() / "paused";
    std::string plan = point.kind + ":" + point.n + ":pause";
    test::LxProcess lx(sandbox.command(
        arguments, {jobs, "LX_FAULT=" + plan, "LX_FAULT_COUNT=" + marker.string()}));
    const double most = 2000 * test::wrapped_time_factor();
    for (int wait = 0; wait < most && !fs::exists(marker); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lx.send(kSignals[k % 3]);
    ProcessResult result = lx.finish();
    Interrupted kind;
    std::string failure = check_interrupted(sandbox, result, before, "main.lx", map, kind);
    if (failure.empty() && result.exit_code != 255)
      failure = "not interrupted\n" + test::describe(result);
    return failure.empty() ? failure : plan + " (" + point.name + "): " + failure;
  });
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  std::cout << GetParam().name << ": " << points.size()
            << " interrupts at chosen calls: " << points.size() - failures.size()
            << " ended as required\n";
}

INSTANTIATE_TEST_SUITE_P(Hardening, PausedInterrupts,
                         ::testing::Values(PausedCase{"OneProcess", "LX_JOBS=1"},
                                           PausedCase{"Workers", "LX_JOBS=2"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The runs a loop over interrupt times makes: LX_INTERRUPT_RUNS when set
// (`make hardening-loops`), else `usual` (a few under a memory checker).
int interrupt_runs(int usual) {
  const char* wanted = std::getenv("LX_INTERRUPT_RUNS");
  if (wanted && std::atoi(wanted) > 1) return std::atoi(wanted);
  return test::test_wrapper().empty() ? usual : 4;
}

// A project of generated sources, the same for every test.
struct Project {
  std::vector<std::string> names;
  std::vector<std::string> texts;
  void fill(const Sandbox& sandbox) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      test::write_file(sandbox.work() / names[i], texts[i]);
    }
  }
};

const Project& large_project() {
  static const Project* project = [] {
    auto* made = new Project;
    const int lines = test::test_wrapper().empty() ? 6000 : 800;
    for (int i = 0; i < 8; ++i) {
      made->names.push_back("p" + std::to_string(i) + ".c");
      made->texts.push_back(test::generated_source(lines, static_cast<unsigned>(i + 11)));
    }
    return made;
  }();
  return *project;
}

// How long a whole run takes, and its map.
struct Whole {
  double seconds = 0;
  std::string map;
};

Whole whole_run(const Project& project, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment) {
  Sandbox reference;
  project.fill(reference);
  auto started = std::chrono::steady_clock::now();
  ProcessResult whole = reference.run(arguments, environment);
  Whole result;
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(whole.exit_code, 0) << whole.output;
  result.map = test::read_file(reference.work() / "p0.lx");
  return result;
}

struct InterruptCase {
  const char* name;
  const char* jobs;  // LX_JOBS
  // A small pipe that is not read until the signal, and much console text
  // (dis[3]): a slow console.
  int output_pipe_size;

  std::vector<std::string> arguments(const Project& project) const {
    std::vector<std::string> all;
    if (output_pipe_size > 0) all.push_back("dis[3]");
    all.insert(all.end(), project.names.begin(), project.names.end());
    return all;
  }
};

const InterruptCase kInterruptCases[] = {
    {"Workers", "LX_JOBS=4", 0},
    {"OneProcess", "LX_JOBS=1", 0},
    // lx has done its work and waits to write the rest of its console text
    // when many of these signals come, the map complete.
    {"OneProcessSlowOutput", "LX_JOBS=1", 4096},
    {"WorkersSlowOutput", "LX_JOBS=4", 4096},
};

void PrintTo(const InterruptCase& c, std::ostream* out) {
  *out << c.name;
}

class ProjectInterrupts : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(ProjectInterrupts, EveryTimeEndsAsTheBreakSays) {
  const InterruptCase& c = GetParam();
  const Project& project = large_project();
  const std::vector<std::string> environment = {c.jobs};
  Whole whole = whole_run(project, c.arguments(project), environment);
  const int runs = interrupt_runs(16);
  // With a slow console the work is done well before the run could end:
  // the later signals find lx waiting for its reader.
  const double span = whole.seconds * (c.output_pipe_size > 0 ? 2.5 : 1.2);
  std::vector<Interrupted> kinds(static_cast<std::size_t>(runs));
  std::vector<int> map_complete(static_cast<std::size_t>(runs));
  std::mt19937 random(static_cast<unsigned>(runs));
  std::vector<double> delays;
  for (int k = 0; k < runs; ++k)
    delays.push_back(span * std::generate_canonical<double, 32>(random));
  std::vector<std::string> failures = test::run_cases(
      runs,
      [&](int k) {
        Sandbox sandbox;
        project.fill(sandbox);
        auto sources = sandbox.snapshot();
        test::LxCommand command = sandbox.command(c.arguments(project), environment);
        command.output_pipe_size = c.output_pipe_size;
        test::LxProcess lx(command);
        std::this_thread::sleep_for(
            std::chrono::duration<double>(delays[static_cast<std::size_t>(k)]));
        map_complete[static_cast<std::size_t>(k)] =
            test::read_file(sandbox.work() / "p0.lx") == whole.map;
        lx.send(kSignals[k % 3]);
        ProcessResult result = lx.finish();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a stray worker would show
        std::string failure = check_interrupted(sandbox, result, sources, "p0.lx", whole.map,
                                                kinds[static_cast<std::size_t>(k)]);
        return failure.empty() ? failure : "run " + std::to_string(k) + ": " + failure;
      },
      4);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  int finished = 0, early = 0;
  for (const Interrupted& kind : kinds) {
    finished += kind.finished;
    early += kind.before_start;
  }
  int complete = static_cast<int>(std::count(map_complete.begin(), map_complete.end(), 1));
  std::cout << c.name << ": " << runs << " interrupts at random times (a whole run takes "
            << whole.seconds << " s): " << runs - static_cast<int>(failures.size())
            << " ended as required, " << finished << " had finished, " << complete
            << " came with the map complete, " << early << " came before lx ran\n";
  // A run that waits for a slow console has not finished.
  if (c.output_pipe_size > 0) {
    EXPECT_EQ(finished, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Hardening, ProjectInterrupts, ::testing::ValuesIn(kInterruptCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Names of lx's work files, object files and maps in a sandbox.
std::vector<std::string> made_names(const Sandbox& sandbox) {
  std::vector<std::string> names = sandbox.leftovers();
  for (const char* extension : {".lxo", ".lx"}) {
    for (const std::string& name : sandbox.files_with_extension(extension)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct KilledCase {
  const char* name;
  std::vector<std::string> environment;
};

void PrintTo(const KilledCase& c, std::ostream* out) {
  *out << c.name;
}

// A small budget sends the object files that find no room in the run
// store to the disk, and the work files there too.
const KilledCase kKilledCases[] = {
    {"Workers", {"LX_JOBS=4"}},
    {"OneProcess", {"LX_JOBS=1"}},
    {"WorkersSpilling", {"LX_JOBS=4", "LX_MEMORY=2000000"}},
    {"OneProcessSpilling", {"LX_JOBS=1", "LX_MEMORY=2000000"}},
};

class KilledRuns : public ::testing::TestWithParam<KilledCase> {};

// SIGKILL cannot be caught: what the run made so far stays. With worker
// processes or not, and with object files spilled to the disk, no more
// work files stay than the README promises (the project file and tmp1 to
// tmp7), no object file (dtu is on), and nothing is made after lx ended;
// the next run makes the map of a clean run, deletes what the killed one
// left, and leaves nothing itself.
TEST_P(KilledRuns, LeaveAtMostTheWorkFilesThatTheNextRunDeletes) {
  const KilledCase& c = GetParam();
  const Project& project = large_project();
  Whole whole = whole_run(project, project.names, c.environment);
  const int runs = interrupt_runs(12);
  std::mt19937 random(static_cast<unsigned>(runs) * 7u);
  std::vector<double> delays;
  for (int k = 0; k < runs; ++k)
    delays.push_back(whole.seconds * std::generate_canonical<double, 32>(random));
  std::vector<std::size_t> work_files(static_cast<std::size_t>(runs));
  std::vector<std::string> failures = test::run_cases(
      runs,
      [&](int k) {
        Sandbox sandbox;
        project.fill(sandbox);
        test::LxProcess lx(sandbox.command(project.names, c.environment));
        std::this_thread::sleep_for(
            std::chrono::duration<double>(delays[static_cast<std::size_t>(k)]));
        lx.send(SIGKILL);
        (void)lx.finish();
        std::vector<std::string> left = made_names(sandbox);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string what = "run " + std::to_string(k) + ": ";
        if (made_names(sandbox) != left) return what + "files were made after lx was killed";
        // Outputs written under their temporary names (the POSIX stand-ins)
        // are no work files.
        std::vector<std::string> left_over = sandbox.leftovers();
        std::size_t stray = left_over.size();
        if (!system_makes_unnamed_files()) {
          stray -= static_cast<std::size_t>(
              std::count_if(left_over.begin(), left_over.end(), test::is_output_temporary));
        }
        work_files[static_cast<std::size_t>(k)] = left_over.size();
        if (stray > 8) return what + std::to_string(stray) + " work files are left";
        std::vector<std::string> objects = sandbox.files_with_extension(".lxo");
        if (!objects.empty()) {
          return what + std::to_string(objects.size()) + " object files are left, " + objects[0];
        }
        ProcessResult again = sandbox.run(project.names, c.environment);
        if (again.exit_code != 0) return what + "the next run failed\n" + test::describe(again);
        if (test::read_file(sandbox.work() / "p0.lx") != whole.map)
          return what + "the next run made another map";
        std::vector<std::string> after = sandbox.leftovers();
        if (!after.empty()) {
          return what + "the next run left " + std::to_string(after.size()) + " of " +
                 std::to_string(left_over.size()) + " work files, " + after[0];
        }
        if (!sandbox.files_with_extension(".lxo").empty()) return what + "object files are left";
        return std::string();
      },
      4);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  std::size_t most = *std::max_element(work_files.begin(), work_files.end());
  std::cout << c.name << ": " << runs << " runs killed at random times (a whole run takes "
            << whole.seconds << " s), " << runs - static_cast<int>(failures.size())
            << " ended as required; at most " << most << " work files left\n";
}

INSTANTIATE_TEST_SUITE_P(Hardening, KilledRuns, ::testing::ValuesIn(kKilledCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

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
