// End-to-end tests of kept object files whose sources changed while their
// times did not tell: a same-length edit with the modification time set
// back (touch -r), an edited copy put over the source with its time
// (cp -p), an object file copied in from another checkout with its time
// (cp -a), and an edit in the moments before the object file's time (what
// two-second times or a write in the same clock tick leave). The map and
// the query must both answer from the source as it is. And a tree left
// alone is told by its times only: no source is read besides its stamp.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "hardening/hardening_util.h"
#include "test_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::IsolatedLx;

// a.c calls first(); the edit, of the same length, calls other() instead.
const std::string kSource = "int main(void) { return first(); }\n";
const std::string kEdited = "int main(void) { return other(); }\n";
const std::string kCallees = "int first(void) { return 1; }\nint other(void) { return 2; }\n";

// The sources of a project, both an hour old.
void write_sources(const fs::path& folder, const std::string& a) {
  fs::create_directories(folder);
  test::write_file(folder / "a.c", a);
  test::write_file(folder / "b.c", kCallees);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(folder / "a.c", old);
  fs::last_write_time(folder / "b.c", old);
}

void write_keeping_time(const fs::path& path, const std::string& bytes) {
  const auto time = fs::last_write_time(path);
  test::write_file(path, bytes);
  fs::last_write_time(path, time);
}

// Makes a.lxo in another checkout whose a.c is the edited one, of the same
// length and time, and puts it over this one's a.lxo as rsync -t does: a
// new file (with no tag of its own), of the time it had there, or `time`.
void copy_object_of_other_checkout(const fs::path& work, const IsolatedLx& lx,
                                   std::optional<fs::file_time_type> time) {
  const fs::path other = work / "other";
  write_sources(other, kEdited);
  fs::last_write_time(other / "a.c", fs::last_write_time(work / "a.c"));
  EXPECT_EQ(test::run_lx(other, {"dtu[-]", "gen[2]", "a.c", "b.c"}, {}, lx.binary()).exit_code, 0);
  fs::remove(work / "a.lxo");
  fs::copy_file(other / "a.lxo", work / "a.lxo");
  fs::last_write_time(work / "a.lxo", time ? *time : fs::last_write_time(other / "a.lxo"));
  fs::remove_all(other);
}

struct Change {
  const char* what;
  // Changes the project in `work` after its object files were made and
  // kept; `lx` runs lx in another folder. Gives the text a.c holds now.
  std::function<std::string(const fs::path& work, const IsolatedLx& lx)> apply;
};

const Change kChanges[] = {
    {"same-length edit, time set back (touch -r)",
     [](const fs::path& work, const IsolatedLx&) {
       write_keeping_time(work / "a.c", kEdited);
       return kEdited;
     }},
    {"an edited copy put over the source with its time (cp -p)",
     [](const fs::path& work, const IsolatedLx&) {
       const fs::path copy = work / "edited.c";
       test::write_file(copy, kEdited);
       fs::last_write_time(copy, fs::last_write_time(work / "a.c"));
       fs::copy_file(copy, work / "a.c", fs::copy_options::overwrite_existing);
       fs::last_write_time(work / "a.c", fs::last_write_time(copy));
       fs::remove(copy);
       return kEdited;
     }},
    // The other checkout holds the edited a.c, of the same length and time;
    // its object file comes over this one's with its time.
    {"an object file from another checkout with its time (rsync -t, cp -a)",
     [](const fs::path& work, const IsolatedLx& lx) {
       copy_object_of_other_checkout(work, lx, std::nullopt);
       return kSource;
     }},
    // As before, but the times tell nothing: the object file is an hour
    // newer than the source here and was copied as soon as it was made, as
    // a run long after the source was last touched leaves it. Only the
    // identity it carries of the source it was made from tells.
    {"an object file from another checkout, its times settled",
     [](const fs::path& work, const IsolatedLx& lx) {
       copy_object_of_other_checkout(work, lx,
                                     fs::file_time_type::clock::now() + std::chrono::hours(1));
       return kSource;
     }},
    // The edit lies a moment before the object file's time, as when both
    // fall into one step of the file system's clock: the times alone say
    // the object file was made after it.
    {"same-length edit just before the object file's time",
     [](const fs::path& work, const IsolatedLx&) {
       write_keeping_time(work / "a.c", kEdited);
       fs::last_write_time(work / "a.lxo",
                           fs::file_time_type::clock::now() + std::chrono::seconds(1));
       return kEdited;
     }},
};

void PrintTo(const Change& change, std::ostream* out) {
  *out << change.what;
}

class ChangedSources : public ::testing::TestWithParam<Change> {};

// The map after the change holds the calls of a.c as it is now: it is the
// map that a run making every object file anew gives.
TEST_P(ChangedSources, MapAnswersFromTheSourceAsItIs) {
  IsolatedLx lx;
  const fs::path& work = lx.work_dir();
  write_sources(work, kSource);
  ASSERT_EQ(lx.run({"dtu[-]", "a.c", "b.c"}).exit_code, 0);
  const std::string now = GetParam().apply(work, lx);
  test::RunResult result = lx.run({"dtu[-]", "a.c", "b.c"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const std::string map = test::read_file(work / "a.lx");
  const std::string called = now == kEdited ? "other" : "first";
  const std::string uncalled = now == kEdited ? "first" : "other";
  const std::string block = "List of callers of '";
  const std::string indent(34, ' ');
  EXPECT_NE(map.find(block + called + " ()':\n\n" + indent + "main ()\tG-1"), std::string::npos)
      << map;
  EXPECT_NE(map.find(block + uncalled + " ()':\n\n" + indent + "No caller"), std::string::npos)
      << map;
  EXPECT_NE(map.find("*/" + now.substr(0, now.size() - 1)), std::string::npos) << map;
  ASSERT_EQ(lx.run({"dtu[-]", "met[3]", "a.c", "b.c"}).exit_code, 0);
  EXPECT_EQ(map, test::read_file(work / "a.lx"));
  EXPECT_TRUE(lx.leftovers().empty());
}

// The query after the change finds the call a.c makes now, through an index
// that recorded the versions of the files before.
TEST_P(ChangedSources, QueryAnswersFromTheSourceAsItIs) {
  IsolatedLx lx;
  const fs::path& work = lx.work_dir();
  write_sources(work, kSource);
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(lx.run({"dtu[-]", "--callers=first", "a.c", "b.c"}).output,
              "a.c:1: main: " + kSource);
  }
  const std::string now = GetParam().apply(work, lx);
  const std::string called = now == kEdited ? "other" : "first";
  test::RunResult result = lx.run({"dtu[-]", "--callers=" + called, "a.c", "b.c"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "a.c:1: main: " + now);
  result = lx.run(
      {"dtu[-]", "--callers=" + std::string(now == kEdited ? "first" : "other"), "a.c", "b.c"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(lx.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(KeptObjects, ChangedSources, ::testing::ValuesIn(kChanges),
                         [](const auto& param_info) {
                           std::string name;
                           for (const char* p = param_info.param.what; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// The opens of a.c in a run of lx traced by the fault seam.
int opens_of_a(const IsolatedLx& lx, const std::vector<std::string>& arguments) {
  const fs::path trace = lx.work_dir() / "trace";
  EXPECT_EQ(lx.run(arguments, {"LX_FAULT_COUNT=" + trace.string()}).exit_code, 0);
  int opens = 0;
  for (const test::TraceCall& call : test::read_trace(trace)) {
    if (call.kind == "open" && call.name == "a.c") ++opens;
  }
  fs::remove(trace);
  return opens;
}

// Kept object files made well after their sources were last touched stand
// by the times: each source is opened twice, for its stamp and for the
// listing. Made moments after the source was written, the object file
// cannot be told by the times, and the source is read once more for the
// hash, which finds the bytes the object file was made from: it stands.
TEST(KeptObjects, AnUntouchedTreeIsToldByItsTimesAlone) {
  IsolatedLx lx;
  const fs::path& work = lx.work_dir();
  write_sources(work, kSource);
  const std::vector<std::string> map = {"dtu[-]", "a.c", "b.c"};
  ASSERT_EQ(lx.run(map).exit_code, 0);
  const std::string object = test::read_file(work / "a.lxo");
  const auto made = fs::last_write_time(work / "a.lxo");
  EXPECT_EQ(opens_of_a(lx, map), 3);
  EXPECT_EQ(fs::last_write_time(work / "a.lxo"), made) << "kept";
  // As if the object files had been made a while after the sources were
  // written (a test cannot set a status-change time back).
  const auto later = fs::file_time_type::clock::now() + std::chrono::seconds(5);
  for (const char* name : {"a.lxo", "b.lxo"}) fs::last_write_time(work / name, later);
  EXPECT_EQ(opens_of_a(lx, map), 2);
  EXPECT_EQ(fs::last_write_time(work / "a.lxo"), later) << "kept";
  EXPECT_EQ(test::read_file(work / "a.lxo"), object);
}

}  // namespace
}  // namespace lx
