// The outputs beside the map are held to the map's standard. The pages are
// written into a new folder and put in place of the old one whole, so a
// link planted at a page's name (to a file outside, or a hard link to a
// source) is never written through, and a folder that holds files lx does
// not write is refused before anything is written. The outputs of one run
// (map, JSON, DOT, pages) are put in place together once all are complete:
// a full disk or an interrupt while any of them is written leaves every
// output of the run before as it was (the break deletes only the map, as
// it always does) and no temporary file or folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::Report;
using test::Sandbox;

constexpr const char kVictim[] = "the user's file\n";
const std::vector<std::string> kPages = {"--format=text,html", "tiny.c"};
const std::vector<std::string> kEveryFormat = {"--format=text,json,dot,html", "tiny.c"};

// A sandbox with the tiny source of the hand-derived pages, and a file
// outside work/ that no run may touch.
fs::path prepare_tiny(const Sandbox& sandbox) {
  sandbox.add_fixtures("html/tiny", {"tiny.c"});
  fs::path victim = sandbox.root().path() / "victim.txt";
  test::write_file(victim, kVictim);
  return victim;
}

// lx_*.tmp names in work/ and in its folders: files or folders.
std::vector<std::string> temporaries(const Sandbox& sandbox) {
  std::vector<std::string> found = test::temp_files_in(sandbox.work());
  for (const auto& entry : fs::recursive_directory_iterator(sandbox.work())) {
    if (!entry.is_directory() || entry.is_symlink()) continue;
    for (const std::string& name : test::temp_files_in(entry.path())) found.push_back(name);
  }
  return found;
}

// Every page of the folder is the hand-derived one and a plain file.
std::string check_pages(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(test::fixture("html/tiny/expected"))) {
    fs::path page = folder / entry.path().filename();
    if (fs::is_symlink(page)) return page.string() + " is still a link";
    if (test::read_file(page) != test::read_file(entry.path())) return page.string() + " differs";
  }
  return "";
}

struct PlantedLink {
  const char* name;
  // Plants the link in work/tiny.html/ (which exists).
  std::function<void(const fs::path& folder, const fs::path& victim)> plant;
};

const PlantedLink kPlantedLinks[] = {
    {"SymlinkAtTheIndex",
     [](const fs::path& folder, const fs::path& victim) {
       fs::create_symlink(victim, folder / "index.html");
     }},
    {"SymlinkAtATreePage",
     [](const fs::path& folder, const fs::path& victim) {
       fs::create_symlink(victim, folder / "t1.html");
     }},
    {"SymlinkAtTheStylesheet",
     [](const fs::path& folder, const fs::path& victim) {
       fs::create_symlink(victim, folder / "lx.css");
     }},
    {"DanglingSymlinkAtAPage",
     [](const fs::path& folder, const fs::path& victim) {
       fs::create_symlink(victim.parent_path() / "made.txt", folder / "i1.html");
     }},
};

TEST(PagesThroughLinks, APlantedLinkIsNeverWrittenThrough) {
  for (const PlantedLink& c : kPlantedLinks) {
    Sandbox sandbox;
    fs::path victim = prepare_tiny(sandbox);
    std::string source = test::read_file(sandbox.work() / "tiny.c");
    fs::path folder = sandbox.work() / "tiny.html";
    fs::create_directory(folder);
    c.plant(folder, victim);
    ProcessResult result = sandbox.run(kPages);
    ASSERT_EQ(result.exit_code, 0) << c.name << "\n" << result.output;
    EXPECT_EQ(test::read_file(victim), kVictim) << c.name;
    EXPECT_FALSE(fs::exists(victim.parent_path() / "made.txt")) << c.name;
    EXPECT_EQ(test::read_file(sandbox.work() / "tiny.c"), source) << c.name;
    EXPECT_EQ(check_pages(folder), "") << c.name;
    EXPECT_TRUE(temporaries(sandbox).empty()) << c.name;
  }
}

// A page that is a hard link to the source is the source: the run is refused
// before anything is written, and the folder stays as it was.
TEST(PagesThroughLinks, AHardLinkToTheSourceIsRefused) {
  Sandbox sandbox;
  (void)prepare_tiny(sandbox);
  std::string source = test::read_file(sandbox.work() / "tiny.c");
  fs::path folder = sandbox.work() / "tiny.html";
  fs::create_directory(folder);
  fs::create_hard_link(sandbox.work() / "tiny.c", folder / "s1.html");
  ProcessResult result = sandbox.run(kPages);
  EXPECT_EQ(result.exit_code, 255) << result.output;
  EXPECT_EQ(test::parse_report(result.output).code, 31) << result.output;
  EXPECT_EQ(test::read_file(sandbox.work() / "tiny.c"), source);
  EXPECT_EQ(test::read_file(folder / "s1.html"), source);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_TRUE(temporaries(sandbox).empty());
}

// A link at the folder's own name is refused as a file there is: what it
// points at is left alone.
TEST(PagesThroughLinks, ALinkAtTheFolderIsRefused) {
  Sandbox sandbox;
  prepare_tiny(sandbox);
  fs::path elsewhere = sandbox.root().path() / "elsewhere";
  fs::create_directory(elsewhere);
  test::write_file(elsewhere / "index.html", kVictim);
  fs::create_directory_symlink(elsewhere, sandbox.work() / "tiny.html");
  ProcessResult result = sandbox.run(kPages);
  EXPECT_EQ(result.exit_code, ENOTDIR) << result.output;
  EXPECT_EQ(test::parse_report(result.output).code, 22) << result.output;
  EXPECT_TRUE(fs::is_symlink(sandbox.work() / "tiny.html"));
  EXPECT_EQ(test::read_file(elsewhere / "index.html"), kVictim);
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
  EXPECT_TRUE(temporaries(sandbox).empty());
}

// The folder is replaced whole, so anything in it that lx does not write
// would be lost with it: such a folder is refused before anything is
// written, and stays as it is.
TEST(PagesFolder, AFolderWithFilesOfTheUserIsRefused) {
  const std::vector<std::function<void(const fs::path&)>> plants = {
      [](const fs::path& folder) { test::write_file(folder / "notes.txt", kVictim); },
      [](const fs::path& folder) {
        fs::create_directory(folder / "img");
        test::write_file(folder / "img" / "logo.png", kVictim);
      },
      [](const fs::path& folder) { test::write_file(folder / "s1.html.orig", kVictim); },
      [](const fs::path& folder) { fs::create_directory(folder / "t2.html"); },
  };
  for (std::size_t k = 0; k < plants.size(); ++k) {
    Sandbox sandbox;
    prepare_tiny(sandbox);
    fs::path folder = sandbox.work() / "tiny.html";
    fs::create_directory(folder);
    test::write_file(folder / "index.html", "an old index\n");
    plants[k](folder);
    auto before = sandbox.snapshot();
    ProcessResult result = sandbox.run(kEveryFormat);
    EXPECT_EQ(result.exit_code, ENOTEMPTY) << k << "\n" << result.output;
    Report report = test::parse_report(result.output);
    EXPECT_EQ(report.code, 22) << result.output;
    EXPECT_NE(report.message_line.find("tiny.html"), std::string::npos) << result.output;
    EXPECT_EQ(sandbox.snapshot(), before) << k;
    EXPECT_TRUE(fs::is_directory(folder / "t2.html") || k != 3);
    EXPECT_TRUE(temporaries(sandbox).empty()) << k;
  }
}

// Fills the sandbox's work/ with the outputs of every format made by a run
// on another version of tiny.c, and the fixture's tiny.c again; `files`
// gets the files of work/ then. Empty, or what went wrong.
std::string make_old_outputs(const Sandbox& sandbox, std::map<std::string, std::string>& files) {
  prepare_tiny(sandbox);
  std::string source = test::read_file(sandbox.work() / "tiny.c");
  test::write_file(sandbox.work() / "tiny.c",
                   "int old_one(void)\n{\n\treturn 1;\n}\n\nint old_two(void)\n{\n\treturn "
                   "old_one();\n}\n");
  ProcessResult first = sandbox.run(kEveryFormat);
  if (first.exit_code != 0) return "the run before failed\n" + first.output;
  test::write_file(sandbox.work() / "tiny.c", source);
  files = sandbox.snapshot();
  for (const char* name : {"tiny.lx", "tiny.json", "tiny.dot", "tiny.html/index.html"}) {
    if (files.count(name) == 0) return std::string("the run before made no ") + name;
  }
  return "";
}

struct FullDisk {
  const char* where;
  const char* fault;
};

const FullDisk kFullDisks[] = {
    {"the map", "LX_FAULT=write@tiny.lx:1:28"},
    {"the JSON", "LX_FAULT=write@tiny.json:1:28"},
    {"the last of the DOT", "LX_FAULT=close@tiny.dot:1:28"},
    {"a source page", "LX_FAULT=write@tiny.html/s1.html:1:28"},
    {"the last page", "LX_FAULT=write@tiny.html/index.html:1:28"},
};

TEST(OutputsTogether, AFullDiskLeavesEveryOutputOfTheRunBefore) {
  for (const FullDisk& c : kFullDisks) {
    Sandbox sandbox;
    std::map<std::string, std::string> before;
    ASSERT_EQ(make_old_outputs(sandbox, before), "");
    ProcessResult result = sandbox.run(kEveryFormat, {c.fault});
    EXPECT_EQ(result.exit_code, 28) << c.where << "\n" << result.output;
    EXPECT_EQ(test::parse_report(result.output).code, 3) << c.where << "\n" << result.output;
    auto after = sandbox.snapshot();
    for (const auto& [name, bytes] : before) {
      EXPECT_EQ(after[name], bytes) << c.where << ": " << name;
    }
    EXPECT_EQ(after.size(), before.size()) << c.where;
    EXPECT_TRUE(temporaries(sandbox).empty()) << c.where;
  }
}

// The run stopped (the seam's pause) at each call on an output of its own,
// and interrupted: every output, the map among them, is the one of the run
// before, and no temporary file or folder is left.
TEST(OutputsTogether, AnInterruptLeavesTheOutputsOfTheRunBefore) {
  std::vector<test::TraceCall> points;
  {
    Sandbox sandbox;
    std::map<std::string, std::string> before;
    ASSERT_EQ(make_old_outputs(sandbox, before), "");
    fs::path trace = sandbox.root().path() / "trace";
    ASSERT_EQ(sandbox.run(kEveryFormat, {"LX_FAULT_COUNT=" + trace.string()}).exit_code, 0);
    for (const test::TraceCall& call : test::read_trace(trace)) {
      bool output = call.name.find("tiny.json") != std::string::npos ||
                    call.name.find("tiny.dot") != std::string::npos ||
                    call.name.find("tiny.html") != std::string::npos;
      if (output) points.push_back(call);
    }
  }
  ASSERT_GT(points.size(), 20u);
  std::vector<test::TraceCall> chosen;
  for (std::size_t k = 0; k < points.size(); k += test::case_step(2, 7))
    chosen.push_back(points[k]);
  std::vector<std::string> failures = test::run_cases(static_cast<int>(chosen.size()), [&](int k) {
    const test::TraceCall& point = chosen[static_cast<std::size_t>(k)];
    std::string plan = point.kind + ":" + point.n + ":pause";
    std::string what = plan + " (" + point.name + "): ";
    Sandbox sandbox;
    std::map<std::string, std::string> before;
    std::string made = make_old_outputs(sandbox, before);
    if (!made.empty()) return what + made;
    fs::path marker = sandbox.root().path() / "paused";
    test::LxProcess lx(
        sandbox.command(kEveryFormat, {"LX_FAULT=" + plan, "LX_FAULT_COUNT=" + marker.string()}));
    const double most = 2000 * test::wrapped_time_factor();
    for (int wait = 0; wait < most && !fs::exists(marker); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lx.send(SIGINT);
    ProcessResult result = lx.finish();
    if (result.exit_code != 255) return what + test::describe(result);
    auto after = sandbox.snapshot();
    for (const auto& [name, bytes] : after) {
      if (before.count(name) == 0) return what + "made " + name;
      if (before[name] != bytes) return what + "changed " + name;
    }
    if (after.size() != before.size()) return what + "deleted an output of the run before";
    std::vector<std::string> stray = temporaries(sandbox);
    return stray.empty() ? std::string() : what + "left " + stray[0];
  });
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  std::cout << chosen.size()
            << " interrupts at calls on the outputs: " << chosen.size() - failures.size()
            << " ended as required\n";
}

// The files of a folder by name, and their bytes.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    files[entry.path().filename().string()] = test::read_file(entry.path());
  return files;
}

// Two runs at once write the same folder of pages (pmf[out], the sources
// of the same name in two folders, each with its own object folder): the
// folder is that of one run or of the other, whole, never pages of both.
TEST(OutputsTogether, TwoRunsAtOnceLeaveTheFolderOfOne) {
  Sandbox sandbox;
  fs::create_directories(sandbox.work() / "a");
  fs::create_directories(sandbox.work() / "b");
  fs::create_directories(sandbox.work() / "out");
  fs::copy_file(test::fixture("html/tiny/tiny.c"), sandbox.work() / "a" / "tiny.c");
  test::write_file(sandbox.work() / "b" / "tiny.c", test::generated_source(400, 9));
  auto run_of = [](const char* folder) {
    return std::vector<std::string>{"--format=text,html", "pmf[out]",
                                    "pof[" + std::string(folder) + "]",
                                    std::string(folder) + "/tiny.c"};
  };
  fs::path pages = sandbox.work() / "out" / "tiny.html";
  ASSERT_EQ(sandbox.run(run_of("b")).exit_code, 0);
  auto of_b = folder_files(pages);
  ASSERT_EQ(sandbox.run(run_of("a")).exit_code, 0);
  auto of_a = folder_files(pages);
  ASSERT_NE(of_a, of_b);
  const int kRounds = test::test_wrapper().empty() ? 10 : 2;
  for (int round = 0; round < kRounds; ++round) {
    test::LxProcess first(sandbox.command(run_of(round % 2 ? "a" : "b")));
    test::LxProcess second(sandbox.command(run_of(round % 2 ? "b" : "a")));
    ProcessResult one = first.finish();
    ProcessResult two = second.finish();
    EXPECT_EQ(one.exit_code, 0) << one.output;
    EXPECT_EQ(two.exit_code, 0) << two.output;
    auto left = folder_files(pages);
    EXPECT_TRUE(left == of_a || left == of_b) << "round " << round;
    EXPECT_TRUE(temporaries(sandbox).empty()) << "round " << round;
  }
}

// With worker processes (the JSON, the DOT and the pages each written in a
// copy), signals at times spread over the run: the outputs beside the map
// are all those of the run before, or all new, and nothing is left over.
TEST(OutputsTogether, InterruptsOfWorkersLeaveOldOrNewOutputsTogether) {
  std::vector<std::string> names;
  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) {
    names.push_back("q" + std::to_string(i) + ".c");
    texts.push_back(test::generated_source(test::test_wrapper().empty() ? 3000 : 400,
                                           static_cast<unsigned>(i + 5)));
  }
  std::vector<std::string> arguments = {"--format=text,json,dot,html"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  const std::vector<std::string> environment = {"LX_JOBS=3"};
  auto fill = [&](const Sandbox& sandbox, bool old) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      test::write_file(sandbox.work() / names[i],
                       old ? texts[i] + "\nint an_old_one(void) { return 0; }\n" : texts[i]);
    }
  };
  auto outputs = [](std::map<std::string, std::string> files) {
    std::erase_if(files, [](const auto& file) {
      return file.first.ends_with(".c") || file.first == "q0.lx";
    });
    return files;
  };
  Sandbox reference;
  fill(reference, true);
  ASSERT_EQ(reference.run(arguments, environment).exit_code, 0);
  auto old_outputs = outputs(reference.snapshot());
  fill(reference, false);
  auto started = std::chrono::steady_clock::now();
  ProcessResult whole = reference.run(arguments, environment);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  auto new_outputs = outputs(reference.snapshot());
  ASSERT_NE(old_outputs, new_outputs);
  const int kRuns = test::test_wrapper().empty() ? 12 : 4;
  std::vector<std::string> failures = test::run_cases(
      kRuns,
      [&](int k) {
        Sandbox sandbox;
        fill(sandbox, true);
        if (sandbox.run(arguments, environment).exit_code != 0) return std::string("no old run");
        fill(sandbox, false);
        test::LxProcess lx(sandbox.command(arguments, environment));
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds * k / kRuns));
        lx.send(SIGINT);
        ProcessResult result = lx.finish();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a stray copy would show
        std::string what = "run " + std::to_string(k) + ": ";
        // A signal before lx caught signals ends it at once, before it wrote anything.
        bool before_start = result.signal == SIGINT && result.output.empty();
        if (result.exit_code != 255 && result.exit_code != 0 && !before_start)
          return what + test::describe(result);
        auto left = outputs(sandbox.snapshot());
        if (left != old_outputs && left != new_outputs) {
          std::string differ;
          for (const auto& [name, bytes] : left) {
            if (old_outputs.count(name) == 0 || old_outputs.at(name) != bytes) differ += " " + name;
          }
          for (const auto& [name, bytes] : old_outputs) {
            if (left.count(name) == 0) differ += " -" + name;
          }
          return what + "old and new outputs mixed (exit " + std::to_string(result.exit_code) +
                 "; not the old:" + differ + ")";
        }
        std::vector<std::string> stray = temporaries(sandbox);
        if (!stray.empty()) return what + "left " + stray[0];
        return std::string();
      },
      4);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace lx
