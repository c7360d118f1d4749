// Object files made by worker processes: the console, the map, the report
// and the files left are those of a run that makes one source after the
// other, whatever source fails.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <tuple>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

using test::LxCommand;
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
  EXPECT_TRUE(workers.result.output == alone.result.output) << what << "\none after another:\n"
                                                            << alone.result.output << "\nworkers:\n"
                                                            << workers.result.output;
  EXPECT_TRUE(workers.files == alone.files) << what;
  EXPECT_TRUE(workers.leftovers.empty()) << what << ": " << workers.leftovers.front();
}

std::vector<std::string> all_sources(
    const std::vector<std::pair<std::string, std::string>>& sources) {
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

// With dtu on, a project's object files live only in memory: the map and
// the console are those of a run that writes them to disk (dtu[-]), an
// object file an earlier run left at an object path is gone afterwards,
// and nothing is left in the folder of the object files.
TEST(WorkerGeneration, WithDtuOnTheObjectFilesNeverStayOnDisk) {
  auto sources = project_sources();
  std::vector<std::string> names = all_sources(sources);
  auto run_in = [&](const std::vector<std::string>& options, const std::string& jobs) {
    Sandbox sandbox;
    for (const auto& [name, text] : sources) test::write_file(sandbox.work() / name, text);
    std::filesystem::create_directory(sandbox.work() / "obj");
    test::write_file(sandbox.work() / "obj" / "s2.lxo", "left by an earlier run");
    std::vector<std::string> arguments = {"dis[3]", "pof[obj/]"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), names.begin(), names.end());
    Outcome outcome;
    outcome.result = sandbox.run(arguments, {"LX_JOBS=" + jobs});
    outcome.files = sandbox.snapshot();
    outcome.leftovers = sandbox.leftovers();
    return outcome;
  };
  Outcome on_disk = run_in({"dtu[-]"}, "1");
  ASSERT_EQ(on_disk.result.exit_code, 0) << on_disk.result.output;
  ASSERT_EQ(on_disk.files.count("obj/s0.lxo"), 1u);
  const std::string map = on_disk.files.at("s0.lx");
  for (const char* jobs : {"1", "3"}) {
    std::string what = std::string("LX_JOBS=") + jobs;
    Outcome run = run_in({}, jobs);
    EXPECT_EQ(run.result.exit_code, 0) << what << run.result.output;
    EXPECT_TRUE(run.result.output == on_disk.result.output) << what << run.result.output;
    ASSERT_EQ(run.files.count("s0.lx"), 1u) << what;
    EXPECT_TRUE(run.files.at("s0.lx") == map) << what;
    for (const auto& [name, bytes] : run.files) {
      EXPECT_FALSE(name.starts_with("obj/")) << what << ": " << name << " stayed";
    }
    EXPECT_TRUE(run.leftovers.empty()) << what;
  }
}

// A map whose calling sequences and name lists are made in several threads
// (a tree of more entries than two batches hold, so that a batch is written
// while the next is made, between two small ones,
// from a project of more call entries than one thread takes; lists of more
// entries than a batch) is the map of one thread, in both forms of the
// sequences.
TEST(WorkerGeneration, CallingSequencesInThreadsAreThoseOfOne) {
  std::string wide = "void aaa_first(void)\n{\n  a1();\n}\nvoid zz_last(void)\n{\n}\n";
  wide += "void top(void)\n{\n";
  std::string callees;
  for (int i = 0; i < 23000; ++i) {
    std::string n = std::to_string(i);
    wide += "  a" + n + "();\n";
    callees += "int v" + n + ";\nvoid a" + n + "(void)\n{\n  b" + n + "();\n  a" +
               std::to_string(i / 2) + "();\n  v" + n + " = 1;\n  v" + n + " += 2;\n}\n";
  }
  wide += "}\n";
  std::vector<std::pair<std::string, std::string>> sources = {{"wide.c", wide},
                                                              {"callees.c", callees}};
  for (const char* form : {"csf[1]", "csf[2]"}) {
    auto run_with = [&](const std::string& jobs, const char* display = "dis[0]") {
      Sandbox sandbox;
      for (const auto& [name, text] : sources) test::write_file(sandbox.work() / name, text);
      // Large runs: the memory checker would take minutes over each, and
      // the build with the address checks runs them too.
      LxCommand lx =
          sandbox.command({display, "ili[-]", "ilf[+]", "iil[+]", form, "wide.c", "callees.c"},
                          {"LX_JOBS=" + jobs});
      lx.timeout_seconds = 120;
      lx.use_wrapper = false;
      ProcessResult result = test::run_process(lx);
      EXPECT_EQ(result.exit_code, 0) << result.output;
      return test::read_file(sandbox.work() / "wide.lx");
    };
    std::string one = run_with("1");
    EXPECT_NE(one.find("a22999 ()"), std::string::npos) << form;
    EXPECT_NE(one.find("zz_last ()"), std::string::npos) << form;
    EXPECT_TRUE(run_with("4") == one) << form;
    // Progress shown for every step, entry after entry: the same map.
    if (std::string_view(form) == "csf[1]") {
      EXPECT_TRUE(run_with("4", "dis[3]") == one) << form;
    }
  }
}

// A source that fails in the first, a middle and the last place; a source
// that is missing (no time stamp). With dtu on the files left are those of
// one source after another too, since every object file goes at the end.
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

// Kept object files (dtu off): the object files of an earlier version of
// the sources, made out of date by a new version in which one source fails.
struct KeptRun {
  std::vector<std::pair<std::string, std::string>> before;  // the sources the objects were made of
  std::vector<std::pair<std::string, std::string>> now;
  std::vector<std::string> arguments;
};

std::vector<std::pair<std::string, std::string>> changed_sources(int broken) {
  auto sources = project_sources();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    sources[i].second += "\nint added" + std::to_string(i) + "(void) { return 1; }\n";
    if (static_cast<int>(i) == broken) sources[i].second += "int x" + std::string(300, 'x') + ";\n";
  }
  return sources;
}

// The object files of `sources`, as a run that succeeds makes them.
std::map<std::string, std::string> complete_objects(
    const std::vector<std::pair<std::string, std::string>>& sources) {
  Sandbox sandbox;
  for (const auto& [name, text] : sources) test::write_file(sandbox.work() / name, text);
  std::vector<std::string> make = {"dis[0]", "dtu[-]", "gen[2]"};
  for (const auto& source : sources) make.push_back(source.first);
  ProcessResult made = sandbox.run(make, {"LX_JOBS=1"});
  EXPECT_EQ(made.exit_code, 0) << made.output;
  std::map<std::string, std::string> objects;
  for (const auto& [name, bytes] : sandbox.snapshot()) {
    if (name.ends_with(".lxo")) objects[name] = bytes;
  }
  return objects;
}

// A sandbox with the object files of `run.before`, older than the sources
// of `run.now` that stand beside them.
void prepare_kept(const Sandbox& sandbox, const KeptRun& run) {
  for (const auto& [name, text] : run.before) test::write_file(sandbox.work() / name, text);
  std::vector<std::string> make = {"dis[0]", "dtu[-]", "gen[2]"};
  for (const auto& source : run.before) make.push_back(source.first);
  ProcessResult made = sandbox.run(make, {"LX_JOBS=1"});
  EXPECT_EQ(made.exit_code, 0) << made.output;
  auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& source : run.before) {
    std::string object = source.first.substr(0, source.first.size() - 2) + ".lxo";
    std::filesystem::last_write_time(sandbox.work() / object, old);
  }
  for (const auto& [name, text] : run.now) test::write_file(sandbox.work() / name, text);
}

// Every object file is the one made of the earlier sources, or the one a
// run that succeeds makes of the new ones; nothing else is left.
std::string objects_as_they_were_or_complete(const Sandbox& sandbox,
                                             const std::map<std::string, std::string>& were,
                                             const std::map<std::string, std::string>& complete) {
  for (const auto& [name, bytes] : sandbox.snapshot()) {
    if (!name.ends_with(".lxo")) continue;
    auto old = were.find(name);
    auto made = complete.find(name);
    if ((old == were.end() || old->second != bytes) &&
        (made == complete.end() || made->second != bytes)) {
      return name + " is neither as it was nor complete";
    }
  }
  for (const auto& [name, bytes] : were) {
    if (!std::filesystem::exists(sandbox.work() / name)) return name + " is gone";
  }
  if (!sandbox.leftovers().empty()) return "left " + sandbox.leftovers().front();
  return std::string();
}

// The map of the new sources, with the one that failed mended, made by a
// run that keeps the object files left: the map of a clean run.
std::string second_run_mends(const Sandbox& sandbox, const KeptRun& run,
                             const std::string& clean_map) {
  for (const auto& [name, text] : changed_sources(-1))
    test::write_file(sandbox.work() / name, text);
  ProcessResult again = sandbox.run(run.arguments, {"LX_JOBS=3"});
  if (again.exit_code != 0) return "the second run failed\n" + again.output;
  if (test::read_file(sandbox.work() / "s0.lx") != clean_map)
    return "the second run made another map";
  return std::string();
}

std::string clean_map(const KeptRun& run) {
  Sandbox sandbox;
  for (const auto& [name, text] : changed_sources(-1))
    test::write_file(sandbox.work() / name, text);
  ProcessResult made = sandbox.run(run.arguments, {"LX_JOBS=1"});
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return test::read_file(sandbox.work() / "s0.lx");
}

KeptRun kept_run(int broken) {
  KeptRun run;
  run.before = project_sources();
  run.now = changed_sources(broken);
  run.arguments = {"dis[3]", "dtu[-]"};
  for (const auto& source : run.now) run.arguments.push_back(source.first);
  return run;
}

// With dtu off the workers make the object files too. A source that fails
// ends the run with the console and the report of one source after another;
// each object file is then as it was or complete (those the workers
// finished after the one that failed may stay), and the next run, with the
// source mended, makes the right map from them.
TEST(WorkerGeneration, AFailedKeptObjectRunLeavesEachObjectAsItWasOrComplete) {
  const std::map<std::string, std::string> were = complete_objects(project_sources());
  const std::map<std::string, std::string> complete = complete_objects(changed_sources(-1));
  ASSERT_EQ(were.size(), 6u);
  ASSERT_NE(were.at("s4.lxo"), complete.at("s4.lxo"));
  for (int broken : {0, 2, 5}) {
    KeptRun run = kept_run(broken);
    std::string what = "s" + std::to_string(broken) + ".c fails: ";
    auto run_with = [&](const std::string& jobs) {
      auto sandbox = std::make_unique<Sandbox>();
      prepare_kept(*sandbox, run);
      Outcome outcome;
      outcome.result = sandbox->run(run.arguments, {"LX_JOBS=" + jobs});
      return std::make_pair(std::move(sandbox), outcome);
    };
    auto [alone_box, alone] = run_with("1");
    auto [workers_box, workers] = run_with("3");
    // s1.c is a fifteenth of s0.c: a worker has made it when s0.c fails,
    // unless a loaded machine started that worker late; then again.
    for (int again = 0; again < 4 && broken == 0 &&
                        test::read_file(workers_box->work() / "s1.lxo") != complete.at("s1.lxo");
         ++again) {
      std::tie(workers_box, workers) = run_with("3");
    }
    EXPECT_NE(alone.result.exit_code, 0) << what;
    EXPECT_NE(alone.result.output.find("Error"), std::string::npos) << what;
    EXPECT_EQ(workers.result.exit_code, alone.result.exit_code) << what;
    EXPECT_TRUE(workers.result.output == alone.result.output)
        << what << "\none after another:\n"
        << alone.result.output << "\nworkers:\n"
        << workers.result.output;
    EXPECT_FALSE(std::filesystem::exists(workers_box->work() / "s0.lx")) << what;
    // One after another, those before the one that failed are made, the
    // others are as they were.
    for (int i = 0; i < 6; ++i) {
      std::string object = "s" + std::to_string(i) + ".lxo";
      EXPECT_EQ(test::read_file(alone_box->work() / object),
                (i < broken ? complete : were).at(object))
          << what << object;
    }
    EXPECT_EQ(test::read_file(workers_box->work() / ("s" + std::to_string(broken) + ".lxo")),
              were.at("s" + std::to_string(broken) + ".lxo"))
        << what;
    EXPECT_EQ(objects_as_they_were_or_complete(*workers_box, were, complete), "") << what;
    if (broken == 0) {
      EXPECT_EQ(test::read_file(workers_box->work() / "s1.lxo"), complete.at("s1.lxo"))
          << what << "the workers made nothing";
    }
    EXPECT_EQ(second_run_mends(*workers_box, run, clean_map(run)), "") << what;
  }
}

// The checks of many kept object files are made side by side too: an
// object file that is damaged, one made for another source and one that is
// missing are made anew, all others are kept, and the console, the map and
// the object files are those of the checks one after another.
TEST(WorkerGeneration, ManyKeptObjectChecksEndAsOneAfterAnother) {
  std::vector<std::pair<std::string, std::string>> sources;
  for (int i = 0; i < 150; ++i) {
    sources.push_back({"k" + std::to_string(i) + ".c",
                       test::generated_source(20 + i % 7, static_cast<unsigned>(i + 1))});
  }
  std::vector<std::string> arguments = {"dis[3]", "dtu[-]", "uof[list]"};
  std::string list;
  for (const auto& source : sources) list += source.first + "\n";
  auto run_with = [&](const std::string& jobs) {
    Sandbox sandbox;
    for (const auto& [name, text] : sources) test::write_file(sandbox.work() / name, text);
    test::write_file(sandbox.work() / "list.opt", list);
    ProcessResult made = sandbox.run(arguments, {"LX_JOBS=1"});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& [name, text] : sources) {
      std::filesystem::last_write_time(sandbox.work() / name, old);
    }
    std::string damaged = test::read_file(sandbox.work() / "k17.lxo");
    damaged[damaged.size() / 2] ^= 1;
    test::write_file(sandbox.work() / "k17.lxo", damaged);
    std::filesystem::copy_file(sandbox.work() / "k3.lxo", sandbox.work() / "k90.lxo",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(sandbox.work() / "k140.lxo");
    Outcome outcome;
    outcome.result = sandbox.run(arguments, {"LX_JOBS=" + jobs});
    outcome.files = sandbox.snapshot();
    outcome.leftovers = sandbox.leftovers();
    return outcome;
  };
  Outcome alone = run_with("1");
  ASSERT_EQ(alone.result.exit_code, 0) << alone.result.output;
  for (const char* made : {"k17.c:", "k90.c:", "k140.c:"}) {
    EXPECT_NE(alone.result.output.find(made), std::string::npos) << made;
  }
  EXPECT_EQ(alone.result.output.find("k18.c:"), std::string::npos);
  expect_same_run(alone, run_with("4"), "LX_JOBS=4");
}

// A kept-object run killed outright at any moment: every object file is
// as it was or complete, and the next run makes the right map.
TEST(WorkerGeneration, AKilledKeptObjectRunLeavesEachObjectAsItWasOrComplete) {
  const std::map<std::string, std::string> were = complete_objects(project_sources());
  const std::map<std::string, std::string> complete = complete_objects(changed_sources(-1));
  KeptRun run = kept_run(-1);
  const std::string map = clean_map(run);
  double seconds = 0;
  {
    Sandbox sandbox;
    prepare_kept(sandbox, run);
    auto started = std::chrono::steady_clock::now();
    ProcessResult whole = sandbox.run(run.arguments, {"LX_JOBS=3"});
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(whole.exit_code, 0) << whole.output;
    ASSERT_EQ(test::read_file(sandbox.work() / "s0.lx"), map);
  }
  const int runs = 12;
  std::vector<std::string> failures = test::run_cases(
      runs,
      [&](int k) {
        Sandbox sandbox;
        prepare_kept(sandbox, run);
        test::LxProcess lx(sandbox.command(run.arguments, {"LX_JOBS=3"}));
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds * k / runs));
        lx.send(SIGKILL);
        (void)lx.finish();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a stray worker would show
        std::string what = "killed after " + std::to_string(k) + "/" + std::to_string(runs) + ": ";
        for (const std::string& name : sandbox.leftovers()) {
          std::filesystem::remove(sandbox.work() / name);  // the names a SIGKILL leaves
          std::filesystem::remove(sandbox.bin() / name);
        }
        std::string failure = objects_as_they_were_or_complete(sandbox, were, complete);
        if (failure.empty()) failure = second_run_mends(sandbox, run, map);
        return failure.empty() ? failure : what + failure;
      },
      4);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

// An object file newer than its source that cannot be opened is made
// anew, and its error stands in the report only when it came first one
// source after another: not when an earlier source fails, but before the
// failure of a later one. Kept object files, but for the source that fails
// (made out of date), and a failed open of s3.lxo in the test whether it
// is up to date.
TEST(WorkerGeneration, AnObjectFileThatCannotBeOpenedIsReportedInItsPlace) {
  struct Case {
    int broken;
    int code;  // of the report
    const char* module;
  } cases[] = {{0, 20, "scanf"}, {5, 16, "conv"}};
  for (const Case& c : cases) {
    auto run_with = [&](const std::string& jobs) {
      Sandbox sandbox;
      auto sources = project_sources();
      // Time stamps count two seconds: the sources are older than the
      // object files made of them, and the object file of the source that
      // fails is older still.
      auto now = std::filesystem::file_time_type::clock::now();
      for (const auto& [name, text] : sources) {
        test::write_file(sandbox.work() / name, text);
        std::filesystem::last_write_time(sandbox.work() / name, now - std::chrono::hours(24));
      }
      std::vector<std::string> arguments = {"dis[0]", "dtu[-]", "gen[2]"};
      for (const auto& source : sources) arguments.push_back(source.first);
      ProcessResult made = sandbox.run(arguments, {"LX_JOBS=1"});
      EXPECT_EQ(made.exit_code, 0) << made.output;
      std::string broken = "s" + std::to_string(c.broken);
      std::filesystem::last_write_time(sandbox.work() / (broken + ".lxo"),
                                       now - std::chrono::hours(48));
      test::write_file(sandbox.work() / (broken + ".c"),
                       sources[static_cast<std::size_t>(c.broken)].second + "int x" +
                           std::string(300, 'x') + ";\n");
      arguments[0] = "dis[3]";
      arguments.erase(arguments.begin() + 2);  // gen[2]: the map too
      std::filesystem::path trace = sandbox.root().path() / "trace";
      (void)sandbox.run(arguments, {"LX_JOBS=" + jobs, "LX_FAULT_COUNT=" + trace.string()});
      // The second open of s3.lxo here: the first reads its time stamp.
      std::string plan;
      int opens = 0;
      for (const test::TraceCall& call : test::read_trace(trace)) {
        if (call.kind != "open" || !call.name.ends_with("s3.lxo") ||
            call.n.find('/') != std::string::npos) {
          continue;
        }
        if (++opens == 2) plan = "open:" + call.n + ":13";
      }
      std::vector<std::string> environment = {"LX_JOBS=" + jobs};
      if (!plan.empty()) environment.push_back("LX_FAULT=" + plan);
      return sandbox.run(arguments, environment);
    };
    ProcessResult alone = run_with("1");
    ProcessResult workers = run_with("3");
    test::Report report = test::parse_report(alone.output);
    EXPECT_EQ(report.code, c.code) << alone.output;
    EXPECT_EQ(report.module, c.module) << alone.output;
    EXPECT_EQ(workers.exit_code, alone.exit_code) << c.broken;
    EXPECT_TRUE(workers.output == alone.output) << "one after another:\n"
                                                << alone.output << "\nworkers:\n"
                                                << workers.output;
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
