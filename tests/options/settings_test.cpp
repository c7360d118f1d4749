#include "options/settings.h"
#include "options/run_state.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/errors.h"
#include "project/project_file.h"
#include "test_util.h"

namespace lx {
namespace {

using test::read_file;
using test::ScopedRun;
using test::write_file;

TEST(Settings, TableOrderAndDefaults) {
  EXPECT_EQ(find_option("iti"), 0);
  EXPECT_EQ(find_option("NPs"), 32);
  EXPECT_EQ(find_option("NPS"), 33);
  EXPECT_EQ(find_option("ptf"), 45);
  EXPECT_EQ(find_option("hlp"), kOptHlp);
  EXPECT_EQ(find_option("ITI"), -1);
  int stored = 0;
  for (const OptionInfo& option : kOptionTable) {
    if (option.kind != OptionKind::kAction) ++stored;
  }
  EXPECT_EQ(stored, kStoredOptionCount);
  Settings defaults;
  EXPECT_EQ(defaults.cdt, "main");
  EXPECT_EQ(defaults.pof, "./");
  EXPECT_EQ(defaults.dis, 2);
  EXPECT_EQ(defaults.met, 2);
  EXPECT_EQ(defaults.LLC, 1);
  EXPECT_EQ(defaults.ilf, 0);
}

// A reset restores the options and reserves no file: the project file's
// name is drawn when the first source is named, in ptf as it stands then.
TEST(Settings, ResetRestoresEverythingAndDrawsNoName) {
  ScopedRun run;
  settings.slf = "x";
  settings.slf_given = 1;
  settings.NPS = 1;
  settings.cwi = 9;
  reset_settings();
  EXPECT_EQ(settings.slf_given, 0);
  EXPECT_EQ(settings.NPS, 0);
  EXPECT_EQ(settings.cwi, 5);
  EXPECT_TRUE(temp_names.tmpprj.empty());
  EXPECT_TRUE(test::temp_files_in(run.dir().path()).empty());
  test::TempDir work_files;
  settings.ptf = work_files.str() + "/";
  ProjectRecord record;
  record.set_source("a.c");
  ASSERT_TRUE(append_record(record));
  EXPECT_EQ(temp_names.tmpprj.rfind(work_files.str() + "/lx_", 0), 0u) << temp_names.tmpprj;
  EXPECT_EQ(temp_names.drawn_project_names.size(), 1u);
}

// The project file goes with the work files, never beside the program; a
// folder that cannot take a name (here: one too long for the name field, as
// root can write everywhere) sends it to TMPDIR, and an unusable TMPDIR to
// /tmp.
TEST(TempNames, TheProjectFileIsDrawnInTheFolderOfTheWorkFiles) {
  ScopedRun run;
  test::TempDir elsewhere;
  std::string saved_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  struct Case {
    std::string ptf;
    std::string tmpdir;
    std::string expected;
  };
  const std::string long_ptf = run.dir().str() + "/" + std::string(70, 'd') + "/";
  const Case cases[] = {
      {run.dir().str() + "/", elsewhere.str(), run.dir().str() + "/"},
      {long_ptf, elsewhere.str(), elsewhere.str() + "/"},
      {long_ptf, elsewhere.str() + "/missing", "/tmp/"},
      {run.dir().str() + "/missing/", "", "/tmp/"},
  };
  for (const Case& c : cases) {
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    settings.ptf = c.ptf;
    EXPECT_EQ(project_temp_directory(), c.expected) << c.ptf;
  }
  ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  if (saved_tmpdir.empty()) ::unsetenv("TMPDIR");
}

TEST(TempNames, FormAndPlace) {
  ScopedRun run;
  settings.ptf = run.dir().str();  // without a separator: one is added
  ASSERT_TRUE(make_work_file_names());
  for (int n = 1; n <= 7; ++n) {
    const std::string& name = temp_names.work(n);
    ASSERT_EQ(name.size(), run.dir().str().size() + 13) << name;
    std::string base = name.substr(run.dir().str().size() + 1);
    EXPECT_EQ(base.substr(0, 3), "lx_");
    EXPECT_EQ(base.substr(8), ".tmp");
    EXPECT_EQ(base.substr(3, 5).find_first_not_of("0123456789abcdefghijklmnopqrstuvw"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(name));
  }
}

TEST(TempNames, AnExistingNameIsNeverReused) {
  ScopedRun run;
  seed_random(42);
  std::string first;
  ASSERT_TRUE(make_temp_name(run.dir().str(), first));
  write_file(first, "precious");
  seed_random(42);  // the same name comes up first again
  std::string second;
  ASSERT_TRUE(make_temp_name(run.dir().str(), second));
  EXPECT_NE(second, first);
  EXPECT_EQ(read_file(first), "precious");
  EXPECT_EQ(read_file(second), "");
  EXPECT_EQ(std::filesystem::status(second).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(TempNames, Failures) {
  ScopedRun run;
  std::string name;
  EXPECT_FALSE(make_temp_name(std::string(68, 'd'), name));
  EXPECT_EQ(error_record().code, kErrInternal);
  EXPECT_EQ(error_record().module, Module::kOptio);
  reset_errors();
  EXPECT_TRUE(make_temp_name(std::string(67, 'd').replace(0, 1, "/"), name) ||
              error_record().code == kErrCreateTemporary);
  reset_errors();
  EXPECT_FALSE(make_temp_name(run.dir().file("missing"), name));
  EXPECT_EQ(error_record().code, kErrCreateTemporary);
  EXPECT_EQ(error_record().argument, name);
  EXPECT_EQ(error_record().os_error, ENOENT);
}

}  // namespace
}  // namespace lx
