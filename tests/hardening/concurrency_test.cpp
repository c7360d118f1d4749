// Several lx processes at once in one directory, with one program directory
// and one directory of temporary files: each draws its temporary names
// exclusively, so every run succeeds with the map it makes alone.
#include <gtest/gtest.h>

#include <set>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::Sandbox;

TEST(Concurrency, EightRunsAtOnceMakeTheMapsOfRunsOneAtATime) {
  constexpr int kRuns = 8;
  const int lines = test::test_wrapper().empty() ? 3000 : 300;  // a memory checker is slow
  auto source_name = [](int k) { return "s" + std::to_string(k) + ".c"; };
  auto map_name = [](int k) { return "s" + std::to_string(k) + ".lx"; };
  std::vector<std::string> alone(kRuns);
  {
    Sandbox sandbox;
    for (int k = 0; k < kRuns; ++k) {
      test::write_file(sandbox.work() / source_name(k),
                       test::generated_source(lines, static_cast<unsigned>(k + 1)));
      ProcessResult result = sandbox.run({"ilf[+]", "iil[+]", source_name(k)});
      ASSERT_EQ(result.exit_code, 0) << result.output;
      alone[static_cast<std::size_t>(k)] = test::read_file(sandbox.work() / map_name(k));
    }
  }
  Sandbox shared;
  for (int k = 0; k < kRuns; ++k) {
    test::write_file(shared.work() / source_name(k),
                     test::generated_source(lines, static_cast<unsigned>(k + 1)));
  }
  std::vector<std::unique_ptr<test::LxProcess>> runs;
  for (int k = 0; k < kRuns; ++k) {
    std::string trace = (shared.root().path() / ("trace" + std::to_string(k))).string();
    runs.push_back(std::make_unique<test::LxProcess>(
        shared.command({"ilf[+]", "iil[+]", source_name(k)}, {"LX_FAULT_COUNT=" + trace})));
  }
  for (int k = 0; k < kRuns; ++k) {
    ProcessResult result = runs[static_cast<std::size_t>(k)]->finish();
    EXPECT_EQ(result.exit_code, 0) << test::describe(result);
    EXPECT_TRUE(test::read_file(shared.work() / map_name(k)) == alone[static_cast<std::size_t>(k)])
        << map_name(k) << " differs from the map of a run alone";
  }
  EXPECT_TRUE(shared.leftovers().empty());
  EXPECT_TRUE(shared.files_with_extension(".lxo").empty());
  // Eight names a run, 33^5 names to draw from: a name tried by two runs
  // would show a shared name (or, once in tens of thousands of runs, a
  // name one run found taken and passed over).
  std::map<std::string, int> tried_by;
  for (int k = 0; k < kRuns; ++k) {
    for (const test::TraceCall& call :
         test::read_trace(shared.root().path() / ("trace" + std::to_string(k)))) {
      if (call.kind != "create") continue;
      std::string name = fs::path(call.name).filename().string();
      auto [entry, fresh] = tried_by.emplace(name, k);
      EXPECT_TRUE(fresh || entry->second == k)
          << name << " drawn by runs " << entry->second << " and " << k;
    }
  }
  EXPECT_EQ(tried_by.size(), static_cast<std::size_t>(8 * kRuns));
}

// Eight runs of one project at once that keep their object files in one
// shared folder (each its map in a folder of its own): object files are
// replaced only by whole ones, so every run that succeeds has the map of a
// run alone, and a run that fails says why.
TEST(Concurrency, EightRunsSharingAnObjectFolder) {
  constexpr int kRuns = 8;
  const int lines = test::test_wrapper().empty() ? 2000 : 200;
  const std::vector<std::string> sources = {"p0.c", "p1.c", "p2.c"};
  std::vector<std::string> arguments = {"dtu[-]", "pof[obj/]", "ilf[+]"};
  arguments.insert(arguments.end(), sources.begin(), sources.end());
  auto prepare = [&](const Sandbox& sandbox) {
    fs::create_directory(sandbox.work() / "obj");
    for (std::size_t k = 0; k < sources.size(); ++k) {
      test::write_file(sandbox.work() / sources[k],
                       test::generated_source(lines, static_cast<unsigned>(k + 7)));
    }
  };
  std::string alone;
  {
    Sandbox sandbox;
    prepare(sandbox);
    ProcessResult result = sandbox.run(arguments);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    alone = test::read_file(sandbox.work() / "p0.lx");
  }
  for (const char* method : {"met[3]", "met[2]"}) {
    Sandbox shared;
    prepare(shared);
    std::vector<std::string> run_arguments = arguments;
    run_arguments.insert(run_arguments.begin(), method);
    std::vector<std::unique_ptr<test::LxProcess>> runs;
    for (int k = 0; k < kRuns; ++k) {
      std::string maps = "m" + std::to_string(k);
      fs::create_directory(shared.work() / maps);
      std::vector<std::string> own = run_arguments;
      own.insert(own.begin(), "pmf[" + maps + "]");
      runs.push_back(std::make_unique<test::LxProcess>(shared.command(own)));
    }
    for (int k = 0; k < kRuns; ++k) {
      ProcessResult result = runs[static_cast<std::size_t>(k)]->finish();
      ASSERT_FALSE(result.timed_out) << method;
      fs::path map = shared.work() / ("m" + std::to_string(k)) / "p0.lx";
      if (result.exit_code == 0) {
        EXPECT_TRUE(test::read_file(map) == alone) << method << " run " << k;
        continue;
      }
      test::Report report = test::parse_report(result.output);
      EXPECT_TRUE(report.found && report.code != 0) << method << "\n" << test::describe(result);
    }
    EXPECT_TRUE(shared.leftovers().empty()) << method;
    EXPECT_TRUE(test::temp_files_in(shared.work() / "obj").empty()) << method;
    ProcessResult after = shared.run(run_arguments);
    EXPECT_EQ(after.exit_code, 0) << after.output;
    EXPECT_TRUE(test::read_file(shared.work() / "p0.lx") == alone) << method;
  }
}

}  // namespace
}  // namespace lx
