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
      test::write_file(sandbox.work() / source_name(k), test::generated_source(lines, static_cast<unsigned>(k + 1)));
      ProcessResult result = sandbox.run({"ilf[+]", "iil[+]", source_name(k)});
      ASSERT_EQ(result.exit_code, 0) << result.output;
      alone[static_cast<std::size_t>(k)] = test::read_file(sandbox.work() / map_name(k));
    }
  }
  Sandbox shared;
  for (int k = 0; k < kRuns; ++k) {
    test::write_file(shared.work() / source_name(k), test::generated_source(lines, static_cast<unsigned>(k + 1)));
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
    for (const test::TraceCall& call : test::read_trace(shared.root().path() / ("trace" + std::to_string(k)))) {
      if (call.kind != "create") continue;
      std::string name = fs::path(call.name).filename().string();
      auto [entry, fresh] = tried_by.emplace(name, k);
      EXPECT_TRUE(fresh || entry->second == k) << name << " drawn by runs " << entry->second << " and " << k;
    }
  }
  EXPECT_EQ(tried_by.size(), static_cast<std::size_t>(8 * kRuns));
}

}  // namespace
}  // namespace lx
