// Sources that share a file name, end to end: each gets an object file of
// its own, the map tells them apart by their paths, a kept object file is
// found again whatever the order of the sources, and one made for another
// source is never taken for it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "test_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::fixture;
using test::IsolatedLx;
using test::read_file;

const std::string kObjectHeader = std::string("Loxter ver. 0.99c for DOS. Objectfile.\n") + '\x1a';

// a/x.c and b/x.c (both x.c) and y.c, copied into the work folder, their
// time stamps a minute back so that object files made now are newer.
void add_sources(const IsolatedLx& lx) {
  for (const char* name : {"a/x.c", "b/x.c", "y.c"}) {
    fs::path to = lx.work_dir() / name;
    fs::create_directories(to.parent_path());
    fs::copy_file(fixture(std::string("project/") + name), to);
    fs::last_write_time(to, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  }
}

std::vector<std::string> names_with_extension(const fs::path& folder,
                                              const std::string& extension) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SharedNames, ObjectFilesOfTwoSourcesNamedXc) {
  IsolatedLx lx;
  add_sources(lx);
  test::RunResult result = lx.run({"dtu[-]", "a/x.c", "b/x.c", "y.c"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(names_with_extension(lx.work_dir(), ".lxo"),
            (std::vector<std::string>{"a@x.c.lxo", "b@x.c.lxo", "y.lxo"}));
  // Each object file names its own source after the header.
  for (const auto& [object, source] : std::map<std::string, std::string>{
           {"a@x.c.lxo", "a/x.c"}, {"b@x.c.lxo", "b/x.c"}, {"y.lxo", "y.c"}}) {
    std::string named = kObjectHeader + source + '\0';
    EXPECT_EQ(read_file(lx.work_dir() / object).substr(0, named.size()), named) << object;
  }
  EXPECT_EQ(read_file(lx.work_dir() / "x.lx"),
            read_file(fixture("project/shared_names_default.lx")));
}

// With dtu on the object files may be made side by side in worker processes.
TEST(SharedNames, MapOfTwoSourcesNamedXc) {
  for (const char* jobs : {"LX_JOBS=1", "LX_JOBS=3"}) {
    IsolatedLx lx;
    add_sources(lx);
    test::RunResult result = lx.run({"a/x.c", "b/x.c", "y.c"}, {jobs});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(read_file(lx.work_dir() / "x.lx"),
              read_file(fixture("project/shared_names_default.lx")))
        << jobs;
    EXPECT_TRUE(names_with_extension(lx.work_dir(), ".lxo").empty()) << jobs;
    EXPECT_TRUE(lx.leftovers().empty()) << jobs;
  }
}

TEST(SharedNames, KeptObjectFilesAreFoundAgainInAnotherOrder) {
  IsolatedLx lx;
  add_sources(lx);
  test::RunResult first = lx.run({"dtu[-]", "a/x.c", "b/x.c", "y.c"});
  ASSERT_EQ(first.exit_code, 0) << first.output;
  std::map<std::string, std::pair<std::string, fs::file_time_type>> kept;
  for (const std::string& object : names_with_extension(lx.work_dir(), ".lxo")) {
    fs::path path = lx.work_dir() / object;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(10));
    kept[object] = {read_file(path), fs::last_write_time(path)};
  }
  ASSERT_EQ(kept.size(), 3u);

  test::RunResult again = lx.run({"dtu[-]", "met[2]", "dis[3]", "y.c", "b/x.c", "a/x.c"});
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(again.output.find("Generating object file(s)"), std::string::npos) << again.output;
  for (const auto& [object, before] : kept) {
    fs::path path = lx.work_dir() / object;
    EXPECT_EQ(read_file(path), before.first) << object;
    EXPECT_EQ(fs::last_write_time(path), before.second) << object;
  }
  EXPECT_EQ(names_with_extension(lx.work_dir(), ".lxo").size(), 3u);
  // The map of the other order lists y.c first; it is written to y.lx.
  std::string map = read_file(lx.work_dir() / "y.lx");
  EXPECT_NE(map.find("F-1    y.c           1 "), std::string::npos) << map;
  EXPECT_NE(map.find("F-3    a/x.c         4 "), std::string::npos) << map;
}

// b's object file copied over a's: Make makes a's again, Link refuses it.
TEST(SharedNames, AnObjectFileOfAnotherSourceIsNeverTakenForIt) {
  IsolatedLx lx;
  add_sources(lx);
  const std::vector<std::string> sources = {"a/x.c", "b/x.c", "y.c"};
  std::vector<std::string> arguments = {"dtu[-]"};
  arguments.insert(arguments.end(), sources.begin(), sources.end());
  ASSERT_EQ(lx.run(arguments).exit_code, 0);
  const fs::path a = lx.work_dir() / "a@x.c.lxo", b = lx.work_dir() / "b@x.c.lxo";
  const std::string a_bytes = read_file(a);
  const std::string expected_map = read_file(fixture("project/shared_names_default.lx"));

  auto copy_b_over_a = [&] {
    fs::copy_file(b, a, fs::copy_options::overwrite_existing);
    fs::last_write_time(a, fs::file_time_type::clock::now());
  };
  copy_b_over_a();
  fs::remove(lx.work_dir() / "x.lx");
  arguments[0] = "met[1]";
  arguments.insert(arguments.begin(), "dtu[-]");
  test::RunResult linked = lx.run(arguments);
  EXPECT_EQ(linked.exit_code, 255) << linked.output;
  EXPECT_NE(linked.output.find(
                "\nError: Object file damaged or made for another source! (./a@x.c.lxo)\n\n"
                "    Error #: 29\nMsg from OS: 0 = None\n  LX module: prjct\n"),
            std::string::npos)
      << linked.output;
  EXPECT_FALSE(fs::exists(lx.work_dir() / "x.lx"));
  EXPECT_EQ(read_file(a), read_file(b));  // Link changes no object file

  arguments[1] = "met[2]";
  test::RunResult made = lx.run(arguments);
  ASSERT_EQ(made.exit_code, 0) << made.output;
  EXPECT_EQ(read_file(a), a_bytes);
  EXPECT_EQ(read_file(lx.work_dir() / "x.lx"), expected_map);
}

}  // namespace
}  // namespace lx
