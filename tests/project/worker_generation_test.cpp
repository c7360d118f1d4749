// Object files made by worker processes: the console, the map, the report
// and the files left are those of a run that makes one source after the
// other, whatever source fails.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

using test::ProcessResult;
using test::Sandbox;

struct Outcome {
  ProcessResult result;
  std::map<std::string, std::string> files;  // of work/ after the run
  std::vector<std::string> leftovers;
};

// Sources of different sizes, so that the workers finish out of order.
std::vector<std::pair<std::string, std::string>> project_sources() {
  std::vector<std::pair<std::string, std::string>> sources;
  const int kLines[] = {3000, 200, 1500, 40, 2500, 700};
  for (int i = 0; i < 6; ++i) {
    sources.push_back({"s" + std::to_string(i) + ".c",
                       test::generated_source(kLines[i], static_cast<unsigned>(i + 1))});
  }
  return sources;
}

Outcome run_project(const std::vector<std::pair<std::string, std::string>>& sources,
                    const std::vector<std::string>& arguments, const std::string& jobs) {
  Sandbox sandbox;
  for (const auto& [name, text] : sources) test::write_file(sandbox.work() / name, text);
  Outcome outcome;
  outcome.result = sandbox.run(arguments, {"LX_JOBS=" + jobs});
  // A worker that outlived lx could still make a file.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  outcome.files = sandbox.snapshot();
  outcome.leftovers = sandbox.leftovers();
  return outcome;
}

void expect_same_run(const Outcome& alone, const Outcome& workers, const std::string& what) {
  EXPECT_EQ(workers.result.exit_code, alone.result.exit_code) << what;
  EXPECT_TRUE(workers.result.output == alone.result.output)
      << what << "\none after another:\n" << alone.result.output << "\nworkers:\n"
      << workers.result.output;
  EXPECT_TRUE(workers.files == alone.files) << what;
  EXPECT_TRUE(workers.leftovers.empty()) << what << ": " << workers.leftovers.front();
}

std::vector<std::string> all_sources(const std::vector<std::pair<std::string, std::string>>& sources) {
  std::vector<std::string> names;
  for (const auto& source : sources) names.push_back(source.first);
  return names;
}

TEST(WorkerGeneration, SameConsoleAndMapAsOneAfterAnother) {
  auto sources = project_sources();
  std::vector<std::string> arguments = {"dis[3]"};
  for (const std::string& name : all_sources(sources)) arguments.push_back(name);
  Outcome alone = run_project(sources, arguments, "1");
  ASSERT_EQ(alone.result.exit_code, 0) << alone.result.output;
  ASSERT_EQ(alone.files.count("s0.lx"), 1u);
  for (const char* jobs : {"2", "4", "6"}) {
    expect_same_run(alone, run_project(sources, arguments, jobs), std::string("LX_JOBS=") + jobs);
  }
}

// A source that fails in the first, a middle and the last place; a source
// that is missing (no time stamp); dtu off, where the workers are not used.
TEST(WorkerGeneration, FailuresEndAsOneAfterAnother) {
  struct Case {
    const char* what;
    int broken;  // the source given a line too long, or -1
    std::vector<std::string> extra_arguments;
    std::vector<std::string> names;  // empty: all the sources
  } cases[] = {
      {"first fails", 0, {}, {}},
      {"middle fails", 3, {}, {}},
      {"last fails", 5, {}, {}},
      {"missing source", -1, {}, {"s0.c", "s1.c", "gone.c", "s2.c"}},
      {"dtu off", 2, {"dtu[-]"}, {}},
  };
  for (const Case& c : cases) {
    auto sources = project_sources();
    if (c.broken >= 0) {
      sources[static_cast<std::size_t>(c.broken)].second += "int x" + std::string(300, 'x') + ";\n";
    }
    std::vector<std::string> arguments = {"dis[3]"};
    arguments.insert(arguments.end(), c.extra_arguments.begin(), c.extra_arguments.end());
    std::vector<std::string> names = c.names.empty() ? all_sources(sources) : c.names;
    arguments.insert(arguments.end(), names.begin(), names.end());
    Outcome alone = run_project(sources, arguments, "1");
    EXPECT_NE(alone.result.exit_code, 0) << c.what;
    EXPECT_NE(alone.result.output.find("Error"), std::string::npos) << c.what;
    expect_same_run(alone, run_project(sources, arguments, "3"), c.what);
  }
}

// A Link run whose listing fails part-way (a source deleted after its
// object file was made): the map of the run before stays as it was, and
// the report is the same.
TEST(WorkerGeneration, AListingThatFailsPartWay) {
  auto sources = project_sources();
  std::vector<std::string> names = all_sources(sources);
  auto run = [&](const std::string& jobs) {
    Sandbox sandbox;
    for (const auto& [name, text] : sources) test::write_file(sandbox.work() / name, text);
    std::vector<std::string> make = {"dtu[-]", "gen[2]"};
    make.insert(make.end(), names.begin(), names.end());
    ProcessResult made = sandbox.run(make, {"LX_JOBS=1"});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    std::filesystem::remove(sandbox.work() / "s3.c");
    test::write_file(sandbox.work() / "s0.lx", "the map before\n");
    std::vector<std::string> link = {"dtu[-]", "met[1]", "dis[3]"};
    link.insert(link.end(), names.begin(), names.end());
    Outcome outcome;
    outcome.result = sandbox.run(link, {"LX_JOBS=" + jobs});
    outcome.files = sandbox.snapshot();
    outcome.leftovers = sandbox.leftovers();
    return outcome;
  };
  Outcome alone = run("1");
  EXPECT_NE(alone.result.exit_code, 0);
  EXPECT_NE(alone.result.output.find("Error"), std::string::npos) << alone.result.output;
  ASSERT_EQ(alone.files.count("s0.lx"), 1u);
  EXPECT_EQ(alone.files.at("s0.lx"), "the map before\n");
  EXPECT_TRUE(alone.leftovers.empty());
  expect_same_run(alone, run("4"), "listing fails at s3.c");
}

}  // namespace
}  // namespace lx
