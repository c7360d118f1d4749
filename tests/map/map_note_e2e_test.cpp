// A map made from kept object files (dtu[-]) is left as it stands when a
// later run has exactly its inputs, and made anew, as a fresh run makes it,
// as soon as anything it depends on changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "platform/os_extras.h"
#include "test_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::TempDir;

// The only sign in the output that a run kept the map, so the tests look for it, or for its
// absence, after each run.
constexpr const char kUpToDate[] = "Map up to date, left as it is";
// The extended attribute of the map file that holds the note. It belongs to the file and not to
// its text, so reading the map never shows it.
constexpr const char kNote[] = "user.lx.map";

const char kMain[] =
    "/* the caller */\n"
    "int add(int a, int b);\n"
    "int main(void)\n"
    "{\n"
    "  return add(1, 2);\n"
    "}\n";
const char kAdd[] =
    "int add(int a, int b)\n"
    "{\n"
    "  return a + b;\n"
    "}\n";

// dtu[-] keeps the object files after the run, and pof[obj/] puts them into the folder that
// Project creates.
const std::vector<std::string> kKept = {"met[2]", "dtu[-]", "pof[obj/]"};

// Without the step back in time, a source and the object file made from it moments later could
// carry nearly the same time.
void write_old(const fs::path& path, const std::string& text) {
  test::write_file(path, text);
  // Older than any object file made now.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
}

struct Project {
  TempDir dir;
  Project() {
    fs::create_directory(dir.path() / "obj");
    write_old(dir.path() / "main.c", kMain);
    write_old(dir.path() / "add.c", kAdd);
  }
  fs::path map() const { return dir.path() / "main.lx"; }
  // The extra options come after the fixed ones and before the sources. main.c stays first because
  // the map takes its name from the first source.
  RunResult run(std::vector<std::string> extra = {}) const {
    std::vector<std::string> arguments = kKept;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back("main.c");
    arguments.push_back("add.c");
    return test::run_lx(dir.path(), arguments);
  }
};

// The map of the project's sources as they are now, from a run that keeps
// nothing, in a folder of its own.
std::string fresh_map(const Project& project, std::vector<std::string> extra = {}) {
  TempDir fresh;
  // Only sources and the option file are copied, never object files or the map, so nothing made by
  // an earlier run can reach this one. more.opt exists only in the case that writes it.
  for (const char* name : {"main.c", "add.c", "more.opt"}) {
    if (fs::exists(project.dir.path() / name)) {
      fs::copy_file(project.dir.path() / name, fresh.path() / name);
    }
  }
  extra.push_back("main.c");
  extra.push_back("add.c");
  RunResult made = test::run_lx(fresh.path(), extra);
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return test::read_file(fresh.path() / "main.lx");
}

// Tells whether a map was written again even if its text is the same: writing in place moves the
// time, and putting a new file in its place changes the inode.
struct Identity {
  ino_t inode = 0;
  std::int64_t modified = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const fs::path& path) {
  struct stat info {};
  // A map that is not there gets zeros, which differ from the identity of the map made after it.
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

// Asks by trying, since support depends on the file system and on the build. Both the store and
// the load must work, and the byte must come back as written, or the tests are skipped.
bool keeps_notes(const fs::path& folder) {
  fs::path probe = folder / "probe";
  test::write_file(probe, "x");
  // Through lx's own calls: the plain POSIX stand-ins keep no value, on any
  // file system.
  bool kept = false;
  int fd = ::open(probe.c_str(), O_RDWR);
  if (fd >= 0) {
    char back = 0;
    kept = store_file_value(fd, "user.lx.probe", "1", 1) &&
           load_file_value(fd, "user.lx.probe", &back, 1) == 1 && back == '1';
    ::close(fd);
  }
  fs::remove(probe);
  return kept;
}

TEST(MapNote, AMapOfTheSameInputsIsLeftAsItStands) {
  Project project;
  if (!keeps_notes(project.dir.path())) GTEST_SKIP() << "no values kept with files here";
  RunResult first = project.run();
  ASSERT_EQ(first.exit_code, 0) << first.output;
  EXPECT_EQ(first.output.find(kUpToDate), std::string::npos);
  const std::string made = test::read_file(project.map());
  // The first map must be right in itself; otherwise the second run could keep a wrong one and
  // still pass.
  EXPECT_EQ(made, fresh_map(project));
  const Identity before = identity_of(project.map());

  RunResult second = project.run();
  ASSERT_EQ(second.exit_code, 0) << second.output;
  EXPECT_NE(second.output.find(kUpToDate), std::string::npos) << second.output;
  EXPECT_EQ(identity_of(project.map()), before) << "the map was written again";
  EXPECT_EQ(test::read_file(project.map()), made);
  // No file beside the map and the object files.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(project.dir.path())) {
    names.push_back(fs::relative(entry.path(), project.dir.path()).string());
  }
  std::sort(names.begin(), names.end());
  // The full list of names proves that the note is no file of its own and that no temporary file
  // stays behind.
  EXPECT_EQ(names, (std::vector<std::string>{"add.c", "main.c", "main.lx", "obj", "obj/add.lxo",
                                             "obj/main.lxo"}));
}

TEST(MapNote, AnyChangedInputMakesTheMapAnew) {
  struct Case {
    const char* what;
    // Applied after the first run, so the map and its note already exist when the input changes.
    std::function<void(const Project&)> change;
    std::vector<std::string> options;  // of the second run
  };
  const Case cases[] = {
      {"a source's text changed",
       [](const Project& p) { test::write_file(p.dir.path() / "add.c", std::string(kAdd) + "\n"); },
       {}},
      {"a source touched, its text the same",
       [](const Project& p) {
         // One hour newer than before, yet still older than the object file. Asking only whether
         // the source is newer than its object file would miss this change.
         fs::last_write_time(p.dir.path() / "add.c",
                             fs::file_time_type::clock::now() - std::chrono::hours(47));
       },
       {}},
      {"an object file touched",
       [](const Project& p) {
         fs::last_write_time(p.dir.path() / "obj/add.lxo", fs::file_time_type::clock::now());
       },
       {}},
      {"an option changed", [](const Project&) {}, {"lcl[-]"}},
      {"an option file that sets an option",
       [](const Project& p) { test::write_file(p.dir.path() / "more.opt", "rbi[-]\n"); },
       {"uof[more]"}},
      {"the map edited",
       [](const Project& p) {
         // One character changes and the length stays, so comparing sizes would not be enough to
         // notice it.
         std::string map = test::read_file(p.map());
         map[map.size() / 2] = '#';
         test::write_file(p.map(), map);
       },
       {}},
      {"the map replaced by a copy",
       [](const Project& p) {
         // The text is the same, but the rename puts another file, with another inode, under the
         // map's name.
         fs::copy_file(p.map(), p.dir.path() / "copy.lx");
         fs::rename(p.dir.path() / "copy.lx", p.map());
       },
       {}},
      {"the map deleted", [](const Project& p) { fs::remove(p.map()); }, {}},
      {"a damaged note",
       [](const Project& p) {
         // The note begins with "lxm1" and the rest of its 60 bytes are zero. Flags of 0 let the
         // call replace the note that is there.
         char note[60] = "lxm1";
         (void)::setxattr(p.map().c_str(), kNote, note, sizeof note, 0);
       },
       {}},
      {"the other outputs asked for", [](const Project&) {}, {"--format=text,json"}},
  };
  for (const Case& c : cases) {
    Project project;
    if (!keeps_notes(project.dir.path())) GTEST_SKIP() << "no values kept with files here";
    RunResult first = project.run();
    ASSERT_EQ(first.exit_code, 0) << c.what << "\n" << first.output;
    c.change(project);
    // Taken after the change and not before it, because some cases touch, replace or delete the
    // map themselves; only what the second run does may count.
    const Identity before = identity_of(project.map());
    RunResult second = project.run(c.options);
    ASSERT_EQ(second.exit_code, 0) << c.what << "\n" << second.output;
    EXPECT_EQ(second.output.find(kUpToDate), std::string::npos) << c.what;
    EXPECT_FALSE(identity_of(project.map()) == before) << c.what;
    std::vector<std::string> fresh_options;
    for (const std::string& option : c.options) {
      // The extra formats do not alter the map itself, so the fresh run leaves that option out and
      // its map must still be the same.
      if (option.rfind("--format", 0) != 0) fresh_options.push_back(option);
    }
    EXPECT_EQ(test::read_file(project.map()), fresh_map(project, fresh_options)) << c.what;
  }
}

TEST(MapNote, OnlyMapsOfKeptObjectFilesAreNoted) {
  Project project;
  if (!keeps_notes(project.dir.path())) GTEST_SKIP() << "no values kept with files here";
  // dtu on: the object files go at the end, and every run makes the map.
  for (int run = 0; run < 2; ++run) {
    // Without dtu[-] no object files are kept, so there is nothing a later run could compare with.
    // The second round would print the message if the first had left a note.
    RunResult made = test::run_lx(project.dir.path(), {"main.c", "add.c"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    EXPECT_EQ(made.output.find(kUpToDate), std::string::npos);
    char note[256];
    EXPECT_LT(::getxattr(project.map().c_str(), kNote, note, sizeof note), 0);
  }
}

}  // namespace
}  // namespace lx
