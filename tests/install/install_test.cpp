// lx as a user gets it: installed by CMake into a prefix, or unpacked from
// the Debian package. The installed program must map the example exactly as
// the program of the build tree does, also when it cannot write beside
// itself.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <regex>

#include "driver/run.h"
#include "install/shell_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::build_root;
using test::ExampleRun;
using test::read_file;
using test::run_example;
using test::run_shell;
using test::shell_quote;
using test::source_root;

std::string cmake_command(const char* entry, const char* fallback) {
  std::string command = test::cache_value(entry);
  return command.empty() ? fallback : command;
}

// `cmake --install` of the build tree into `prefix`.
void install_into(const fs::path& prefix) {
  test::ShellResult result = run_shell(shell_quote(cmake_command("CMAKE_COMMAND", "cmake")) +
                                       " --install " + shell_quote(build_root().string()) +
                                       " --prefix " + shell_quote(prefix.string()) + " 2>&1");
  ASSERT_EQ(result.exit_code, 0) << result.output;
}

// The example as the program of the build tree maps it, from a private copy
// so that no default.opt of the build tree takes part.
ExampleRun reference_run(const fs::path& directory) {
  test::IsolatedLx lx;
  return run_example(lx.binary(), directory);
}

void expect_same_run(const ExampleRun& installed, const ExampleRun& reference) {
  EXPECT_EQ(installed.exit_code, reference.exit_code);
  EXPECT_EQ(installed.output, reference.output);
  EXPECT_EQ(installed.files.size(), reference.files.size());
  for (const auto& [name, bytes] : reference.files) {
    auto found = installed.files.find(name);
    if (found == installed.files.end()) {
      ADD_FAILURE() << name << " was not made by the installed lx";
    } else {
      EXPECT_TRUE(found->second == bytes) << name << " differs";
    }
  }
  if (reference.files.count("calc.lx") == 0) {
    std::cout << "note: the example made no map yet; compared output and object files only\n";
  }
}

// Gives a directory its write bits back when the test ends, so that it can
// be removed.
class ReadOnly {
 public:
  explicit ReadOnly(fs::path directory) : directory_(std::move(directory)) {
    fs::permissions(directory_,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  ~ReadOnly() {
    std::error_code ignored;
    fs::permissions(directory_, fs::perms::owner_write, fs::perm_options::add, ignored);
  }

 private:
  fs::path directory_;
};

// The names of the files created in each watched directory while it lives.
class CreationWatch {
 public:
  CreationWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~CreationWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  int watch(const fs::path& directory) {
    return ::inotify_add_watch(fd_, directory.c_str(), IN_CREATE);
  }
  // Every (watch, name) pair seen so far.
  std::vector<std::pair<int, std::string>> created() {
    alignas(inotify_event) char buffer[8192];
    ssize_t got;
    while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len > 0) events_.emplace_back(event->wd, std::string(event->name));
        p += sizeof(inotify_event) + event->len;
      }
    }
    return events_;
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
  std::vector<std::pair<int, std::string>> events_;
};

bool is_temp_name(const std::string& name) {
  static const std::regex kTempName("lx_[0-9a-w]{5}\\.tmp");
  return std::regex_match(name, kTempName);
}

TEST(Install, InstallsProgramManualAndCompletion) {
  test::TempDir root;
  fs::path prefix = root.path() / "usr";
  install_into(prefix);
  EXPECT_TRUE(fs::exists(prefix / "bin/lx"));
  EXPECT_NE(fs::status(prefix / "bin/lx").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(read_file(prefix / "share/man/man1/lx.1"), read_file(source_root() / "man/lx.1"));
  EXPECT_EQ(read_file(prefix / "share/bash-completion/completions/lx"),
            read_file(source_root() / "completion/lx.bash"));
  EXPECT_EQ(read_file(prefix / "share/doc/lx/copyright"), read_file(source_root() / "LICENSE"));
  test::RunResult version =
      test::run_lx(root.path(), {"--version"}, {}, (prefix / "bin/lx").string());
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, "lx " + std::string(kVersion) + "\n" + std::string(kBanner) + "\n");
}

// Installed in a read-only bin directory, lx maps the example as the build
// tree's lx does and leaves no temporary file anywhere. (As root the mode
// bits do not stop a write; the next test makes the unwritable case real.)
TEST(Install, ReadOnlyInstallMapsTheExampleLikeTheBuildTree) {
  test::TempDir root;
  fs::path prefix = root.path() / "usr";
  install_into(prefix);
  fs::path tmp = root.path() / "tmp";
  fs::create_directory(tmp);
  ExampleRun installed;
  {
    ReadOnly bin(prefix / "bin");
    installed =
        run_example((prefix / "bin/lx").string(), root.path() / "work", {"TMPDIR=" + tmp.string()});
  }
  expect_same_run(installed, reference_run(root.path() / "reference"));
  EXPECT_TRUE(test::temp_files_in(prefix / "bin").empty());
  EXPECT_TRUE(test::temp_files_in(tmp).empty());
}

// The temporary project file is drawn in the folder of the work files (the
// current directory), with them, never beside the program nor in TMPDIR
// while that folder can be written, and deleted at the end.
TEST(Install, TheProjectFileIsDrawnWithTheWorkFilesNotBesideTheProgram) {
  test::TempDir root;
  fs::path prefix = root.path() / "a-prefix-long-enough-that-its-bin-directory-passes-the-limit";
  ASSERT_GT((prefix / "bin/").string().size(), 67u);
  install_into(prefix);
  fs::path tmp = root.path() / "tmp";
  fs::create_directory(tmp);
  CreationWatch watch;
  ASSERT_TRUE(watch.ok());
  int tmp_watch = watch.watch(tmp);
  int bin_watch = watch.watch(prefix / "bin");
  fs::create_directories(root.path() / "work");
  int work_watch = watch.watch(root.path() / "work");
  ASSERT_GE(tmp_watch, 0);
  ASSERT_GE(bin_watch, 0);
  ASSERT_GE(work_watch, 0);
  ExampleRun installed;
  {
    ReadOnly bin(prefix / "bin");
    installed =
        run_example((prefix / "bin/lx").string(), root.path() / "work", {"TMPDIR=" + tmp.string()});
  }
  int drawn_with_work_files = 0;
  for (const auto& [where, name] : watch.created()) {
    EXPECT_NE(where, bin_watch) << name << " was created beside the program";
    // A memory checker that runs lx keeps files of its own in TMPDIR.
    EXPECT_FALSE(where == tmp_watch && is_temp_name(name)) << name << " was created in TMPDIR";
    if (where == work_watch && is_temp_name(name)) ++drawn_with_work_files;
  }
  EXPECT_EQ(drawn_with_work_files, 8) << "the project file and the seven work files";
  EXPECT_TRUE(test::temp_files_in(root.path() / "work").empty());
  expect_same_run(installed, reference_run(root.path() / "reference"));
}

// The Debian package: built by CPack from the build tree, unpacked with
// dpkg, it holds the program, the compressed manual page and changelog, the
// completion and the copyright file, its lx maps the example, and lintian
// (where it is installed) finds no error in it.
TEST(Package, DebianPackageHoldsLxAndMapsTheExample) {
  if (!test::have_command("dpkg-deb")) {
    if (std::getenv("CI") != nullptr) FAIL() << "dpkg-deb is missing on CI (Debian package dpkg)";
    GTEST_SKIP() << "dpkg-deb is not installed (Debian package dpkg); the package was not built";
  }
  test::TempDir root;
  fs::path out = root.path() / "out";
  test::ShellResult built =
      run_shell(shell_quote(cmake_command("CMAKE_CPACK_COMMAND", "cpack")) + " -G DEB -B " +
                shell_quote(out.string()) + " --config " +
                shell_quote((build_root() / "CPackConfig.cmake").string()) + " 2>&1");
  ASSERT_EQ(built.exit_code, 0) << built.output;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << built.output;
  std::string package = shell_quote(deb.string());

  test::ShellResult fields = run_shell("dpkg-deb -f " + package + " Package Version");
  EXPECT_EQ(fields.output, std::string("Package: lx\nVersion: ") + LX_VERSION + "\n");
  test::ShellResult maintainer = run_shell("dpkg-deb -f " + package + " Maintainer");
  EXPECT_TRUE(std::regex_match(maintainer.output, std::regex("[^<>\n]+ <[^<>@ ]+@[^<>@ ]+>\n")))
      << maintainer.output;
  test::ShellResult contents = run_shell("dpkg-deb -c " + package + " | awk '{print $6}'");
  EXPECT_EQ(contents.output,
            "./usr/\n./usr/bin/\n./usr/bin/lx\n./usr/share/\n./usr/share/bash-completion/\n"
            "./usr/share/bash-completion/completions/\n./usr/share/bash-completion/completions/lx\n"
            "./usr/share/doc/\n./usr/share/doc/lx/\n./usr/share/doc/lx/changelog.gz\n"
            "./usr/share/doc/lx/copyright\n./usr/share/man/\n./usr/share/man/man1/\n"
            "./usr/share/man/man1/lx.1.gz\n");
  if (test::have_command("lintian")) {
    test::ShellResult checked = run_shell("lintian " + package + " 2>/dev/null");
    EXPECT_EQ(checked.output.find("E: "), std::string::npos) << checked.output;
  }

  fs::path unpacked = root.path() / "root";
  ASSERT_EQ(run_shell("dpkg-deb -x " + package + " " + shell_quote(unpacked.string())).exit_code,
            0);
  EXPECT_EQ(read_file(unpacked / "usr/share/doc/lx/copyright"),
            read_file(source_root() / "LICENSE"));
  std::string doc = shell_quote((unpacked / "usr/share").string());
  EXPECT_EQ(run_shell("gzip -dc " + doc + "/man/man1/lx.1.gz").output,
            read_file(source_root() / "man/lx.1"));
  EXPECT_EQ(run_shell("gzip -dc " + doc + "/doc/lx/changelog.gz | head -1").output,
            std::string("lx (") + LX_VERSION + ") unstable; urgency=medium\n");
  // gzip -n: no name and no time in the header (bytes 4 to 9: flags, time).
  EXPECT_EQ(run_shell("od -An -tx1 -j3 -N5 " + doc + "/man/man1/lx.1.gz").output,
            " 00 00 00 00 00\n");
  ExampleRun packaged = run_example((unpacked / "usr/bin/lx").string(), root.path() / "work");
  expect_same_run(packaged, reference_run(root.path() / "reference"));
}

}  // namespace
}  // namespace lx
