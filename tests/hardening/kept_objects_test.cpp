// Kept object files changed after they were made: one byte changed, cut
// short at every length, or extended. A Link run (met[1]) either maps them
// exactly as a fresh run maps the source, or refuses with a report that
// names the object file; a Make run (met[2] dtu[-]) either reuses them with
// the same result or makes them anew. Never a different map with exit 0.
//
// Some bytes are tied to nothing else in the file: the counts of comment
// blocks (a line may hold any number of them) and the block and parenthesis
// depths of a line of code. A change there cannot be told from a real
// object file without scanning the source again; those cases are counted
// apart and must still end in a map or a clean error.
//
// The test takes a sample: every seventh cut and flip, and the extensions.
// LX_KEPT_OBJECTS=all takes every cut and every flip, LX_KEPT_OBJECTS=values
// every value of every byte instead of one flip (make kept-objects runs
// both); the counts printed per kind of byte are the figures of the loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include <sys/xattr.h>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::Report;
using test::Sandbox;

const std::vector<std::string> kOptions = {"dis[0]", "dtu[-]", "ilf[+]", "iil[+]"};
const char kSource[] = "kept.c";
const char kObject[] = "kept.lxo";
const char kMap[] = "kept.lx";

std::int32_t get32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    v |= std::uint32_t{static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)])}
         << (8 * i);
  }
  return static_cast<std::int32_t>(v);
}

// The object file of the fixture, the hash lx stored with it (empty where
// the file system keeps no extended attributes), and the map a fresh run
// makes of it.
struct Kept {
  std::string object;
  std::string tag;
  std::string map;
};

constexpr const char kTagAttribute[] = "user.lx.hash";

std::string tag_of(const fs::path& path) {
  char value[8];
  ssize_t got = ::getxattr(path.c_str(), kTagAttribute, value, sizeof value);
  return got == sizeof value ? std::string(value, sizeof value) : std::string();
}

Kept make_kept() {
  Sandbox sandbox;
  sandbox.add_fixtures("hardening", {kSource});
  std::vector<std::string> fresh = kOptions;
  fresh.push_back("met[3]");
  fresh.push_back(kSource);
  ProcessResult made = sandbox.run(fresh);
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return {test::read_file(sandbox.work() / kObject), tag_of(sandbox.work() / kObject),
          test::read_file(sandbox.work() / kMap)};
}

// Where a changed byte lies, when it lies in a field no other byte of the
// file is tied to; empty otherwise.
std::string blind_field(const std::string& object, std::size_t at) {
  const std::size_t trailer = object.size() - 20;
  const auto t0 = static_cast<std::size_t>(get32(object, trailer));
  const auto t1 = static_cast<std::size_t>(get32(object, trailer + 4));
  const auto t2 = static_cast<std::size_t>(get32(object, trailer + 8));
  const auto t4 = static_cast<std::size_t>(get32(object, trailer + 16));
  if (at >= t0 + 16 && at < t0 + 20) return "comment blocks of the totals";
  if (at >= t1 && at < t2 && (at - t1) % 104 >= 100 && (at - t1) % 104 < 102) {
    return "comment blocks of a function";
  }
  const bool code = at >= t4 && at < trailer && (object[(at - t4) / 4 * 4 + t4 + 1] & 0x40) != 0;
  if (code && (at - t4) % 4 == 0) return "depths of a line of code";
  return std::string();
}

struct Change {
  std::string what;
  std::string bytes;
  std::string blind;  // the field of blind_field, if any
};

std::vector<Change> changes_of(const std::string& object, bool every_value) {
  std::vector<Change> changes;
  for (std::size_t length = 0; length < object.size(); ++length) {
    changes.push_back({"cut to " + std::to_string(length), object.substr(0, length), ""});
  }
  const std::string trailer = object.substr(object.size() - 20);
  for (std::size_t at = 0; at < object.size(); ++at) {
    const auto old = static_cast<unsigned char>(object[at]);
    for (unsigned value = 0; value < 256; ++value) {
      if (value == old || (!every_value && value != (old ^ 0xffu))) continue;
      std::string bytes = object;
      bytes[at] = static_cast<char>(value);
      changes.push_back({"byte " + std::to_string(at) + " = " + std::to_string(value), bytes,
                         blind_field(object, at)});
    }
  }
  return changes;
}

std::vector<Change> extensions_of(const std::string& object) {
  std::vector<Change> changes;
  const std::string trailer = object.substr(object.size() - 20);
  for (const std::string& tail :
       {std::string(1, '\0'), std::string("x"), trailer, std::string(4, '\0') + trailer}) {
    changes.push_back({"extended by " + std::to_string(tail.size()) + " bytes", object + tail, ""});
  }
  return changes;
}

enum class Ending { kSameMap, kOtherMap, kNamedError, kWrong };

// One run of `met` on the fixture with `bytes` as its kept object file,
// newer than the source.
Ending run_with(const Kept& kept, const std::string& bytes, const char* met, std::string& why) {
  Sandbox sandbox;
  sandbox.add_fixtures("hardening", {kSource});
  fs::last_write_time(sandbox.work() / kSource,
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  test::write_file(sandbox.work() / kObject, bytes);
  // The file changed after lx made it: it still carries the hash of the
  // bytes lx wrote.
  if (!kept.tag.empty()) {
    (void)::setxattr((sandbox.work() / kObject).c_str(), kTagAttribute, kept.tag.data(),
                     kept.tag.size(), 0);
  }
  std::vector<std::string> arguments = kOptions;
  arguments.push_back(met);
  arguments.push_back(kSource);
  ProcessResult result = sandbox.run(arguments, {}, 20);
  why = std::string(met) + ": " + test::describe(result);
  if (result.timed_out || result.signal != 0 || result.exit_code < 0) return Ending::kWrong;
  if (!sandbox.leftovers().empty()) return Ending::kWrong;
  if (test::read_file(sandbox.work() / kSource) !=
      test::read_file(test::fixture(std::string("hardening/") + kSource))) {
    return Ending::kWrong;
  }
  Report report = test::parse_report(result.output);
  if (result.exit_code == 0) {
    if (report.found) return Ending::kWrong;
    return test::read_file(sandbox.work() / kMap) == kept.map ? Ending::kSameMap
                                                              : Ending::kOtherMap;
  }
  bool named = report.found && report.message_line.find(kObject) != std::string::npos;
  return named ? Ending::kNamedError : Ending::kWrong;
}

TEST(KeptObjects, ChangedObjectFilesGiveTheFreshMapOrANamedError) {
  const Kept kept = make_kept();
  ASSERT_GT(kept.object.size(), 300u);
  ASSERT_FALSE(kept.map.empty());
  const char* loop = std::getenv("LX_KEPT_OBJECTS");
  const std::string mode = loop ? loop : "";
  std::vector<Change> all = changes_of(kept.object, mode == "values");
  std::vector<Change> extensions = extensions_of(kept.object);
  std::vector<const Change*> chosen;
  const std::size_t step = mode == "all" || mode == "values" ? 1 : 7 * test::case_step(3, 11);
  for (std::size_t i = 0; i < all.size(); i += step) chosen.push_back(&all[i]);
  for (const Change& change : extensions) chosen.push_back(&change);

  // Per method and kind of byte: tried, ended as required, other maps.
  struct Tally {
    int tried = 0, required = 0, other_maps = 0;
  };
  std::map<std::string, Tally> tallies;
  std::mutex lock;
  const char* const kMethods[] = {"met[1]", "met[2]"};
  std::vector<std::string> failures =
      test::run_cases(static_cast<int>(2 * chosen.size()), [&](int k) {
        const Change& change = *chosen[static_cast<std::size_t>(k) / 2];
        const char* met = kMethods[k % 2];
        std::string why;
        Ending ending = run_with(kept, change.bytes, met, why);
        bool required = ending == Ending::kSameMap || (ending == Ending::kNamedError && k % 2 == 0);
        {
          std::lock_guard<std::mutex> hold(lock);
          Tally& tally =
              tallies[std::string(met) + (change.blind.empty() ? "" : ", " + change.blind)];
          ++tally.tried;
          tally.required += required;
          tally.other_maps += ending == Ending::kOtherMap;
        }
        if (required) return std::string();
        // Without the hash lx stores with the file, a byte tied to nothing
        // else may give another map, never worse.
        if (kept.tag.empty() && !change.blind.empty() && ending == Ending::kOtherMap) {
          return std::string();
        }
        return change.what + ": " + why;
      });
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  for (const auto& [kind, tally] : tallies) {
    std::cout << kind << ": " << tally.tried << " changed object files, " << tally.required
              << " ended as required, " << tally.other_maps << " with another map\n";
  }
}

// The report of a Link run on a damaged object file, whole; and the Make
// run that makes the file anew instead.
TEST(KeptObjects, LinkNamesTheDamagedFileAndMakeMakesItAnew) {
  const Kept kept = make_kept();
  std::string totals_changed = kept.object;
  totals_changed[static_cast<std::size_t>(get32(kept.object, kept.object.size() - 20)) + 4] ^= 1;
  const std::string damaged[] = {"", kept.object.substr(0, 100), totals_changed};
  // The object files of a Link run are checked whole before anything is
  // read from them.
  const std::string report =
      "\nError: Object file damaged or made for another source! (./kept.lxo)\n\n    Error #: 29\n"
      "Msg from OS: 0 = None\n  LX module: prjct\n";
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(std::to_string(bytes.size()) + " bytes");
    Sandbox link;
    link.add_fixtures("hardening", {kSource});
    test::write_file(link.work() / kObject, bytes);
    ProcessResult refused = link.run({"dis[0]", "met[1]", "dtu[-]", kSource});
    EXPECT_EQ(refused.exit_code, 255) << refused.output;
    EXPECT_NE(refused.output.find(report), std::string::npos) << refused.output;
    EXPECT_EQ(test::read_file(link.work() / kObject), bytes) << "only read";

    Sandbox make;
    make.add_fixtures("hardening", {kSource});
    fs::last_write_time(make.work() / kSource,
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    test::write_file(make.work() / kObject, bytes);
    std::vector<std::string> arguments = kOptions;
    arguments.push_back("dis[1]");
    arguments.push_back(kSource);
    ProcessResult made = make.run(arguments);
    EXPECT_EQ(made.exit_code, 0) << made.output;
    EXPECT_NE(made.output.find("Generating object file(s):\n"), std::string::npos) << made.output;
    EXPECT_EQ(test::read_file(make.work() / kObject), kept.object);
    EXPECT_EQ(test::read_file(make.work() / kMap), kept.map);
  }
}

}  // namespace
}  // namespace lx

namespace lx {
namespace {

// Every object file that lx makes passes the check of kept object files:
// Make keeps it (nothing is made again) and Link maps it. The sources are
// the fixtures of the scanner's rules, so that a rule whose line records
// the check does not expect (a comment opened on a directive line, a
// literal that goes on, branches of a conditional) shows here.
TEST(KeptObjects, EveryObjectFileLxMakesIsKept) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> fixtures = {
      {"object",
       {"branches.c", "comments.c", "continued.c", "empty.c", "funcs.c", "funcs_crlf.c",
        "keywords.c", "names.c", "order.c"}},
      {"map/valid_c",
       {"char_literal_comment.c", "comment_before_body.c", "comment_closed_on_directive.c",
        "comment_on_directive.c", "continued_literal.c"}},
  };
  // Under a memory checker a sample is enough: the rules are the plain
  // build's to check.
  const std::size_t step = test::case_step(1, 4);
  std::size_t k = 0;
  for (const auto& [area, names] : fixtures) {
    for (const std::string& name : names) {
      if (k++ % step != 0) continue;
      SCOPED_TRACE(area + "/" + name);
      Sandbox sandbox;
      sandbox.add_fixtures(area, {name});
      // Older than its object file by more than the two seconds of a stamp.
      fs::last_write_time(sandbox.work() / name,
                          fs::file_time_type::clock::now() - std::chrono::hours(1));
      ProcessResult made = sandbox.run({"dis[0]", "dtu[-]", "met[3]", name});
      ASSERT_EQ(made.exit_code, 0) << made.output;
      std::string object_name = name.substr(0, name.rfind('.')) + ".lxo";
      std::string object = test::read_file(sandbox.work() / object_name);
      ProcessResult kept = sandbox.run({"dis[3]", "dtu[-]", "met[2]", name});
      EXPECT_EQ(kept.exit_code, 0) << kept.output;
      EXPECT_EQ(kept.output.find("Generating object file(s)"), std::string::npos) << kept.output;
      ProcessResult linked = sandbox.run({"dis[0]", "dtu[-]", "met[1]", name});
      EXPECT_EQ(linked.exit_code, 0) << linked.output;
      EXPECT_EQ(test::read_file(sandbox.work() / object_name), object);
    }
  }
}

}  // namespace
}  // namespace lx
