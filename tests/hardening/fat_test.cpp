// lx on a FAT file system reached through FUSE (fusefat): no extended
// attributes, no unnamed files, and permissions that cannot be changed
// (fchmod answers ENOSYS). Every run there works as on any file system,
// also those that replace the outputs of a run before.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::Sandbox;

// The path of program `name` on PATH or in the system folders, empty when
// there is none (mkfs.vfat stands in /usr/sbin, off a user's PATH).
std::string find_program(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// Runs `command` through the shell, its output into `log`: true when it
// exits with 0.
bool shell(const std::string& command, const fs::path& log) {
  std::string line = command + " >" + test::shell_quote(log.string()) + " 2>&1";
  return std::system(line.c_str()) == 0;
}

// An 8 MiB FAT image made by mkfs.vfat and mounted read-write by fusefat in
// a folder of its own, fusefat a child of this process (in the foreground,
// one thread): unmounted when the object dies, whatever happened, and
// fusefat ended.
class FatMount {
 public:
  FatMount() {
    const std::string mkfs = find_program("mkfs.vfat");
    const std::string fusefat = find_program("fusefat");
    fusermount_ = find_program("fusermount");
    if (fusermount_.empty()) fusermount_ = find_program("fusermount3");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      refused_ = "/dev/fuse is missing or cannot be opened";
    } else if (fusefat.empty() || fusermount_.empty()) {
      refused_ = "fusefat is not installed (Debian package fusefat)";
    } else if (mkfs.empty()) {
      refused_ = "mkfs.vfat is not installed (Debian package dosfstools)";
    }
    if (!refused_.empty()) return;
    const fs::path image = dir_.path() / "fat.img";
    const fs::path log = dir_.path() / "log";
    fs::create_directory(mount_point());
    test::write_file(image, "");
    fs::resize_file(image, 8 << 20);
    if (!shell(test::shell_quote(mkfs) + " " + test::shell_quote(image.string()), log)) {
      refused_ = "mkfs.vfat failed: " + test::read_file(log);
      return;
    }
    test::LxCommand command;
    // Its notes of what it does go to the log, not to the test's output.
    command.binary = "/bin/sh";
    command.use_wrapper = false;
    command.directory = dir_.path();
    command.arguments = {"-c",          "exec \"$0\" -f -s -o rw+ \"$1\" \"$2\" 2>\"$3\"",
                         fusefat,       image.string(),
                         mount_point(), log.string()};
    command.timeout_seconds = 10;  // for its end, once unmounted
    fusefat_ = std::make_unique<test::LxProcess>(command);
    for (int wait = 0; wait < 500 && !mounted(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!mounted()) {
      ProcessResult ended = fusefat_->finish();
      refused_ = "mounting with fusefat was refused: " + ended.output + test::read_file(log);
    }
  }
  ~FatMount() {
    if (!fusefat_) return;
    const fs::path log = dir_.path() / "log";
    const std::string point = test::shell_quote(mount_point().string());
    if (mounted() && !shell(test::shell_quote(fusermount_) + " -u " + point, log)) {
      (void)shell(test::shell_quote(fusermount_) + " -u -z " + point, log);
    }
    (void)fusefat_->finish();
  }
  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;

  // Empty when mounted, else why not.
  const std::string& refused() const { return refused_; }
  fs::path mount_point() const { return dir_.path() / "fat"; }

 private:
  // The mount point stands on another device than its folder once mounted.
  bool mounted() const {
    struct stat point, folder;
    return ::stat(mount_point().c_str(), &point) == 0 &&
           ::stat(dir_.path().c_str(), &folder) == 0 && point.st_dev != folder.st_dev;
  }

  test::TempDir dir_;
  std::string fusermount_;
  std::string refused_;
  std::unique_ptr<test::LxProcess> fusefat_;
};

struct FatRun {
  const char* name;
  std::vector<std::string> options;  // before the sources
  bool objects_kept;                 // the object files stay after the run
  bool json;                         // a JSON beside the map
};

// Three runs in a row, each of which replaces the outputs of the one
// before: the default map, a map with kept object files, and one with the
// JSON beside it, which takes those object files as they are.
const FatRun kFatRuns[] = {
    {"default", {}, false, false},
    {"kept objects", {"dtu[-]"}, true, false},
    {"text and JSON", {"dtu[-]", "--format=text,json"}, true, true},
};

TEST(FatThroughFuse, ThreeRunsInARowEachMakeTheMap) {
  FatMount fat;
  if (!fat.refused().empty()) GTEST_SKIP() << fat.refused();
  const fs::path work = fat.mount_point();
  const std::vector<std::string> sources = {"funcs.c", "names.c"};
  for (const std::string& source : sources) {
    // (A copy with its permissions would fail here as lx did.)
    test::write_file(work / source, test::read_file(test::fixture("object/" + source)));
  }
  const std::string expected = test::read_file(test::fixture("map/funcs_names_default.lx"));
  // The JSON of the same run on the ordinary file system of the tests.
  Sandbox reference;
  reference.add_fixtures("object", sources);
  std::vector<std::string> json_run = {"--format=text,json"};
  json_run.insert(json_run.end(), sources.begin(), sources.end());
  ProcessResult made = reference.run(json_run);
  ASSERT_EQ(made.exit_code, 0) << test::describe(made);
  const std::string json = test::read_file(reference.work() / "funcs.json");
  for (const FatRun& run : kFatRuns) {
    SCOPED_TRACE(run.name);
    test::LxCommand command;
    command.directory = work;
    command.arguments = run.options;
    command.arguments.insert(command.arguments.end(), sources.begin(), sources.end());
    command.timeout_seconds = 30;  // a file system that hangs fails the test
    ProcessResult result = test::run_process(command);
    ASSERT_EQ(result.exit_code, 0) << test::describe(result);
    EXPECT_EQ(test::read_file(work / "funcs.lx"), expected);
    EXPECT_EQ(fs::exists(work / "funcs.lxo") && fs::exists(work / "names.lxo"), run.objects_kept);
    if (run.json) {
      std::string written = test::read_file(work / "funcs.json");
      EXPECT_FALSE(nlohmann::json::parse(written, nullptr, false).is_discarded());
      EXPECT_EQ(written, json);
    }
    EXPECT_EQ(test::temp_files_in(work), std::vector<std::string>{});
  }
  for (const std::string& source : sources) {
    EXPECT_EQ(test::read_file(work / source), test::read_file(test::fixture("object/" + source)));
  }
}

}  // namespace
}  // namespace lx
