// Queries over a damaged name index: the index of the query fixtures
// (tests/fixtures/query/a.c and b.c, kept object files in obj/) cut at every
// length and changed in one byte at a time, a thousand times. After
// each damage a query answers exactly as from the intact index, with the
// same exit code, and leaves the index whole again: every byte of it counts
// in its check, so a damaged one is made anew and never answers.
#include <gtest/gtest.h>

#include <chrono>

#include "hardening/hardening_util.h"
#include "platform/content_hash.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::Sandbox;

struct IndexQuery {
  std::vector<std::string> options;
  int exit_code;
  std::string output;
};

// The answers as derived from the sources (as in the queries' own tests).
const IndexQuery kQueries[] = {
    {{"--callers=helper"},
     0,
     "a.c:11: main: int n = helper(1) + helper(2);\n"
     "b.c:12: walk: walk(helper(n) - n - 1);\n"},
    {{"--uses=depth"},
     0,
     "b.c:1: (file level): static int depth;\n"
     "b.c:10: walk: depth = n;\n"},
    {{"--defs=helper"},
     0,
     "a.c:4: helper: static int helper(int x)\n"
     "b.c:3: helper: static int helper(int x)\n"},
    {{"--tree=main"},
     0,
     "a.c:9: main\n"
     "a.c:4:   helper\n"
     "b.c:8:   walk\n"
     "b.c:3:     helper\n"
     "b.c:8:     walk ...\n"},
    {{"--callees", "walk"},
     0,
     "b.c:12: helper: walk(helper(n) - n - 1);\n"
     "b.c:12: walk: walk(helper(n) - n - 1);\n"},
    {{"--callers=main"}, 1, ""},
};

struct Damage {
  std::string what;
  std::string bytes;
};

constexpr std::size_t kCuts = 500;
constexpr std::size_t kByteChanges = 1000;

// Every cut of the index (up to kCuts), then kByteChanges single bytes
// changed, spread over the whole file with a different change on each pass.
std::vector<Damage> damages_of(const std::string& index) {
  std::vector<Damage> damages;
  for (std::size_t length = 0; length < index.size() && damages.size() < kCuts; ++length) {
    damages.push_back({"cut to " + std::to_string(length), index.substr(0, length)});
  }
  for (std::size_t k = 0; k < kByteChanges; ++k) {
    std::size_t at = k % index.size();
    const int pass = static_cast<int>(k / index.size());
    const unsigned change = pass == 0 ? 0xffu : 1u << (pass % 8);
    std::string bytes = index;
    bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) ^ change);
    damages.push_back({"byte " + std::to_string(at) + " changed", bytes});
  }
  return damages;
}

// Whether `index` is a whole index of this version: its length as its
// header says, and its check that of its bytes (the index's own byte map:
// bytes 40 to 47 hash bytes 48 on, seeded with the hash of bytes 0 to 39).
// A query may make it anew with other versions of the sources recorded
// than the intact one had (a source's version is recorded once settled),
// so whole is what it must be, not the same bytes.
bool whole_index(const std::string& index) {
  if (index.size() < 48 || index.compare(0, 16, "lx name index 4\n") != 0) return false;
  auto u32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(index[at + i]);
    return value;
  };
  std::uint64_t check = std::uint64_t{u32(44)} << 32 | u32(40);
  std::string_view bytes(index);
  return u32(16) == index.size() &&
         check == ContentHash::of(bytes.substr(48), ContentHash::of(bytes.substr(0, 40)));
}

// A project whose objects and index stand as the queries keep them: the
// sources an hour back, so that Make keeps what it made.
class IndexedProject {
 public:
  IndexedProject() {
    sandbox_.add_fixtures("query", {"a.c", "b.c"});
    for (const char* name : {"a.c", "b.c"}) {
      fs::last_write_time(sandbox_.work() / name,
                          fs::last_write_time(sandbox_.work() / name) - std::chrono::hours(1));
    }
    fs::create_directory(sandbox_.work() / "obj");
  }
  ProcessResult query(const IndexQuery& query) const {
    std::vector<std::string> arguments = query.options;
    arguments.insert(arguments.end(), {"dtu[-]", "pof[obj/]", "a.c", "b.c"});
    return sandbox_.run(arguments);
  }
  fs::path index() const { return sandbox_.work() / "obj" / "a.lxi"; }
  const Sandbox& sandbox() const { return sandbox_; }

 private:
  Sandbox sandbox_;
};

// What went wrong with a query's answers, or nothing.
std::string check_answers(const IndexQuery& query, const ProcessResult& result) {
  if (result.exit_code != query.exit_code || result.output != query.output) {
    return query.options[0] + " exited " + std::to_string(result.exit_code) + " with\n" +
           result.output;
  }
  return {};
}

TEST(DamagedIndex, AnswersAsTheIntactOneAndIsMadeWholeAgain) {
  const std::size_t step = test::case_step(7, 97);
  constexpr int kProjects = 8;
  // The index of each project, as its first queries made and settled it.
  std::vector<IndexedProject> projects(kProjects);
  std::vector<std::string> intact(kProjects);
  std::vector<std::string> failures = test::run_cases(kProjects, [&](int p) {
    const IndexedProject& project = projects[static_cast<std::size_t>(p)];
    for (int run = 0; run < 2; ++run) {
      if (std::string failure = check_answers(kQueries[0], project.query(kQueries[0]));
          !failure.empty()) {
        return failure;
      }
    }
    intact[static_cast<std::size_t>(p)] = test::read_file(project.index());
    return std::string();
  });
  ASSERT_TRUE(failures.empty()) << failures[0];
  ASSERT_TRUE(whole_index(intact[0]));
  // Each project takes every kProjects-th case in turn, of its own index
  // (which records the versions of its own files); the index stands whole
  // again after each one, as it must.
  std::vector<int> cases(kProjects, 0), failed(kProjects, 0);
  failures = test::run_cases(kProjects, [&](int p) {
    const IndexedProject& project = projects[static_cast<std::size_t>(p)];
    const std::string& whole = intact[static_cast<std::size_t>(p)];
    const std::vector<Damage> damages = damages_of(whole);
    std::string found;
    for (std::size_t d = static_cast<std::size_t>(p) * step; d < damages.size();
         d += kProjects * step) {
      const IndexQuery& query = kQueries[d % std::size(kQueries)];
      test::write_file(project.index(), damages[d].bytes);
      ProcessResult result = project.query(query);
      std::string failure = check_answers(query, result);
      if (failure.empty() && !whole_index(test::read_file(project.index()))) {
        failure = "the index was left damaged";
      }
      if (failure.empty() && !project.sandbox().leftovers().empty()) {
        failure = "left " + project.sandbox().leftovers()[0];
      }
      if (!failure.empty()) {
        found += damages[d].what + ": " + failure + "\n";
        test::write_file(project.index(), whole);
        ++failed[static_cast<std::size_t>(p)];
      }
      ++cases[static_cast<std::size_t>(p)];
    }
    return found;
  });
  int tried = 0, wrong = 0;
  for (int p = 0; p < kProjects; ++p) {
    tried += cases[static_cast<std::size_t>(p)];
    wrong += failed[static_cast<std::size_t>(p)];
  }
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  std::cout << tried << " damaged indexes, " << tried - wrong
            << " answered as the intact one and were made whole again\n";
}

}  // namespace
}  // namespace lx
