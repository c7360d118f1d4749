/*
 * Checks which object path and which map name each source gets when file names in a project meet.
 * The tests share one global project: make_project empties and refills it, and the results are
 * then read back record by record. Object paths can be read only after assign_object_paths has run
 * over the whole project, while map names are asked for as soon as the records are appended.
 */
#include "project/source_names.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/errors.h"
#include "options/settings.h"
#include "project/project_file.h"
#include "test_util.h"

namespace lx::test {
namespace {

void make_project(const std::vector<std::string>& sources) {
  reset_project();
  for (const std::string& source : sources) {
    ProjectRecord record;
    record.set_source(source);
    // A failed ASSERT_TRUE returns from this helper only, so the calling test would go on with a
    // shorter project.
    ASSERT_TRUE(append_record(record));
  }
}

std::vector<std::string> assigned_objects() {
  std::vector<std::string> objects;
  // EXPECT, not ASSERT, because a function that returns a value cannot use the fatal form. The
  // call must precede the loop, which reads the paths it stored in the records.
  EXPECT_TRUE(assign_object_paths());
  // Records are numbered from 1, so the last one is project.count itself.
  for (std::int32_t i = 1; i <= project.count; ++i) {
    ProjectRecord record;
    EXPECT_TRUE(read_record(i, record));
    objects.emplace_back(record.object_path());
  }
  return objects;
}

// The hashes are FNV-1a (32 bits) of the path as given, worked out apart
// from lx: "a/x.c" 3007eeac, "a\x.c" 00e07213.
TEST(SourceNames, ObjectPathsOfSourcesThatShareAFileName) {
  // With its slash this pof takes 66 characters; "~" with eight hex digits takes 9 and ".lxo" 4,
  // which makes 79 and leaves none for the source's name.
  const std::string sixty_five(65, 'o');
  struct Case {
    const char* what;
    std::string pof;
    std::vector<std::string> sources;
    std::vector<std::string> objects;
  };
  // objects[i] belongs to sources[i]. The forms are tried in turn: the bare name, the path with
  // "@" between folders, then that path with a hash. When the hashed form is too long its front is
  // cut: 4 for "obj/", 62 kept, 9 for the hash and 4 for ".lxo" give 79.
  const Case cases[] = {
      {"unique names keep pof, name, .lxo",
       "./",
       {"main.c", "lib/util.c"},
       {"./main.lxo", "./util.lxo"}},
      {"two folders", "./", {"a/x.c", "b/x.c"}, {"./a@x.c.lxo", "./b@x.c.lxo"}},
      {"the same name without its extension",
       "./",
       {"src/x.c", "inc/x.h", "y.c"},
       {"./src@x.c.lxo", "./inc@x.h.lxo", "./y.lxo"}},
      {"one of them in no folder", "./", {"x.c", "sub/x.c"}, {"./x.c.lxo", "./sub@x.c.lxo"}},
      {"parent, absolute and current folders",
       "./",
       {"../x.c", "/src/x.c", "./x.c"},
       {"./..@x.c.lxo", "./@src@x.c.lxo", "./.@x.c.lxo"}},
      {"backslash separates folders", "./", {"a\\x.c", "b/x.c"}, {"./a@x.c.lxo", "./b@x.c.lxo"}},
      {"one source named twice", "./", {"a/x.c", "a/x.c"}, {"./x.lxo", "./x.lxo"}},
      {"one file by two spellings",
       "./",
       {"a\\x.c", "a/x.c"},
       {"./a@x.c~00e07213.lxo", "./a@x.c~3007eeac.lxo"}},
      {"the made name is another source's own",
       "./",
       {"a/x.c", "b/x.c", "a@x.c.c"},
       {"./a@x.c~3007eeac.lxo", "./b@x.c.lxo", "./a@x.c.lxo"}},
      {"79 characters fit",
       "obj/",
       {"drivers/gpu/drm/amd/display/dc/dcn30/dcn30_dio_stream_encoder_ext/abc.c", "abc.c"},
       {"obj/drivers@gpu@drm@amd@display@dc@dcn30@dcn30_dio_stream_encoder_ext@abc.c.lxo",
        "obj/abc.c.lxo"}},
      {"80 characters take the hashed form",
       "obj/",
       {"drivers/gpu/drm/amd/display/dc/dcn30/dcn30_dio_stream_encoder_extr/abc.c", "abc.c"},
       {"obj/u@drm@amd@display@dc@dcn30@dcn30_dio_stream_encoder_extr@abc.c~f994de32.lxo",
        "obj/abc.c.lxo"}},
      {"the cut skips the rest of a UTF-8 character",
       "obj/",
       {"drivers/g\xc3\xa9/drm/amd/display/dc/dcn30/dcn30_dio_stream_encoder_extr/abc.c", "abc.c"},
       {"obj/@drm@amd@display@dc@dcn30@dcn30_dio_stream_encoder_extr@abc.c~3bdb2d1b.lxo",
        "obj/abc.c.lxo"}},
      {"the longest pof leaves room for the hash only",
       sixty_five + "/",
       {"drivers/gpu/x.c", "x.c"},
       {sixty_five + "/~435c4079.lxo", sixty_five + "/x.c.lxo"}},
  };
  for (const Case& c : cases) {
    ScopedRun run;
    settings.pof = c.pof;
    make_project(c.sources);
    EXPECT_EQ(assigned_objects(), c.objects) << c.what;
    // size() counts bytes, and the limit covers pof and extension too.
    for (const std::string& object : c.objects) EXPECT_LE(object.size(), 79u) << c.what;
    // The other order gives every source the same object file.
    std::vector<std::string> sources(c.sources.rbegin(), c.sources.rend());
    // Both lists are reversed, so each source still stands at the index of its expected path.
    std::vector<std::string> objects(c.objects.rbegin(), c.objects.rend());
    make_project(sources);
    EXPECT_EQ(assigned_objects(), objects) << c.what << ", other order";
  }
}

TEST(SourceNames, SourcesThatWouldStillShareAnObjectFileAreRefused) {
  ScopedRun run;
  make_project({"a/x.c", "b/x.c", "a@x.c.c", "a@x.c~3007eeac.c"});
  EXPECT_FALSE(assign_object_paths());
  EXPECT_EQ(error_record().code, kErrSharedObject);
  EXPECT_EQ(error_record().argument, "./a@x.c~3007eeac.lxo");
  EXPECT_EQ(error_record().module, Module::kPrjct);
}

// Unlike object paths, map names compare the extension too, so a/x.c and b/x.h stay short. One
// source named twice is no clash by itself, and a path is shown as given, backslash included.
TEST(SourceNames, MapNamesShowThePathWhereFileNamesMeet) {
  struct Case {
    std::vector<std::string> sources;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{"a/x.c", "b/x.c", "lib/y.c"}, {"a/x.c", "b/x.c", "y.c"}},
      {{"x.c", "./x.c"}, {"x.c", "./x.c"}},
      {{"a\\x.c", "b/x.c"}, {"a\\x.c", "b/x.c"}},
      {{"src/x.c", "x.c", "src/x.c"}, {"src/x.c", "x.c", "src/x.c"}},
      {{"a/x.c", "a/x.c"}, {"x.c", "x.c"}},
      {{"a/x.c", "b/x.h"}, {"x.c", "x.h"}},
  };
  for (const Case& c : cases) {
    ScopedRun run;
    make_project(c.sources);
    std::vector<std::string> names;
    // Names are asked for only once all records are in, since a later source can be the one that
    // forces the path.
    for (std::int32_t i = 1; i <= project.count; ++i) {
      ProjectRecord record;
      ASSERT_TRUE(read_record(i, record));
      names.push_back(map_name_of(i, record));
    }
    EXPECT_EQ(names, c.names) << c.sources[0] << " " << c.sources[1];
  }
}

}  // namespace
}  // namespace lx::test
