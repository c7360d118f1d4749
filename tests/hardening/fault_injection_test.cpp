// Every file operation of a full run, made to fail in turn. Either the
// failure is one the run handles (a temporary name that turns out to be
// taken, a file that does not exist anyway, the test whether an object file
// is up to date, a read-only file that does not close, anything in the
// clean-up after the map is written) and the run makes the same files as without it, or lx
// ends with the error report of the failing step, whose system error
// number and exit code are those of the injected failure. In every case the
// sources are unchanged and no temporary file, and with dtu on no object
// file, is left behind (but for a file whose own deletion failed); with dtu
// off each object file is as it was or complete, and a run after the
// failure makes the map of a run without it. A query (with kept object
// files and name index) that succeeds prints the answers of a run without
// the fault; its name index is one made again when the fault fell on it.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <sstream>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::Report;
using test::Sandbox;
using test::TraceCall;

const std::vector<std::string> kSources = {"main.c", "util.c", "show.c"};

struct KindFault {
  const char* kind;
  int number;
};

// The error number each kind of call fails with; a taken temporary name
// (EEXIST) is the one failure of create that a run handles.
constexpr KindFault kFaults[] = {
    {"open", EACCES},  {"create", ENOSPC}, {"create", EEXIST}, {"read", EIO},
    {"write", ENOSPC}, {"flush", EDQUOT},  {"seek", EINVAL},   {"tell", EOVERFLOW},
    {"close", EIO},    {"delete", EPERM},  {"stat", EIO},
};

bool keeps_os_error(int code) {
  static const std::set<int> kWithout = {7, 8, 9, 10, 17, 18, 19, 20, 21, 25, 27, 28};
  return kWithout.count(code) == 0;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The reports that a failure on each kind of file may end in: "code module"
// as the failure tables of the stages give them, and a read failure of the
// readers of object files and work files. Every failure records its own
// error: none ends in error 0.
const std::map<std::string, std::set<std::string>>& reports_by_role() {
  static const std::map<std::string, std::set<std::string>> kReports = {
      {"source", {"6 prjct", "23 scanf", "23 linf", "15 scanf", "15 linf", "23 conv"}},
      {"object",
       {"16 scanf", "16 prjct", "16 contf", "16 conv", "16 funcr", "16 idlst", "16 flow", "16 linf",
        "3 scanf", "3 contf", "13 contf", "15 contf", "15 prjct", "15 funcr", "15 conv", "15 linf",
        "15 idlst", "26 contf"}},
      {"map", {"22 conv", "3 conv"}},
      // A worker's part of the map: the job is made again here, writing
      // to the map itself.
      {"spool", {"22 conv", "3 conv"}},
      {"pages", {"22 conv", "3 conv"}},
      {"data", {"22 conv", "3 conv"}},
      {"tmpprj", {"2 prjct", "3 prjct", "4 prjct", "9 optio", "13 prjct", "15 prjct"}},
      {"work", {"9 optio",  "11 scanf", "11 contf", "11 conv",  "11 difid", "11 funcr", "11 idlst",
                "11 flow",  "11 linf",  "16 flow",  "12 contf", "12 flow",  "13 contf", "13 scanf",
                "13 difid", "15 contf", "15 funcr", "15 conv",  "15 linf",  "15 idlst", "15 difid",
                "15 flow",  "3 contf",  "3 scanf",  "3 difid",  "3 flow",   "26 contf"}},
      {"option", {"24 optfi", "17 prtlk"}},
      {"answers", {"3 conv"}},
      // A query's name index that cannot be read is made again; one that
      // cannot be written leaves the query to read every object file; a
      // tree whose lookup in a checked index fails to read stops there.
      {"index", {"15 conv"}},
  };
  return kReports;
}

struct Scenario {
  const char* name;
  std::vector<std::string> arguments;
  bool keeps_objects;  // dtu[-]: the object files of a run before stay
  // LX_JOBS: one process, or worker processes that make the object files
  // and list the sources, counted by the seam job by job.
  const char* jobs;
  // The object files of the run before were made of other sources, older
  // than these: every one is made again.
  bool stale_objects = false;
  // The outputs of a run on other sources stand already: a run that fails
  // leaves every one as it was.
  bool old_outputs = false;
  // A query, whose run before made its name index too.
  bool query = false;
};

const Scenario kScenarios[] = {
    {"default", kSources, false, "LX_JOBS=1"},
    {"options", {"uof[lists]", "wof[saved]", "main.c", "util.c", "show.c"}, false, "LX_JOBS=1"},
    {"make", {"dtu[-]", "main.c", "util.c", "show.c"}, true, "LX_JOBS=1"},
    {"default_workers", kSources, false, "LX_JOBS=2"},
    {"options_workers",
     {"uof[lists]", "wof[saved]", "main.c", "util.c", "show.c"},
     false,
     "LX_JOBS=2"},
    {"make_workers", {"dtu[-]", "main.c", "util.c", "show.c"}, true, "LX_JOBS=2"},
    {"remake", {"dtu[-]", "main.c", "util.c", "show.c"}, true, "LX_JOBS=1", true},
    {"remake_workers", {"dtu[-]", "main.c", "util.c", "show.c"}, true, "LX_JOBS=2", true},
    {"pages", {"--format=text,html", "main.c", "util.c", "show.c"}, false, "LX_JOBS=1"},
    {"every_format",
     {"--format=text,json,dot,html", "main.c", "util.c", "show.c"},
     false,
     "LX_JOBS=1",
     false,
     true},
    {"query",
     {"--callers=show", "dtu[-]", "main.c", "util.c", "show.c"},
     true,
     "LX_JOBS=1",
     false,
     false,
     true},
    {"query_tree",
     {"--tree=main", "--externals", "dtu[-]", "main.c", "util.c", "show.c"},
     true,
     "LX_JOBS=1",
     false,
     false,
     true},
};

// A sandbox with the fixtures; for a scenario that keeps object files,
// with object files newer than their sources made by a run before.
void prepare(const Sandbox& sandbox, const Scenario& scenario) {
  sandbox.add_fixtures("hardening", {"main.c", "util.c", "show.c", "lists.opt"});
  if (scenario.old_outputs) {
    std::string main = test::read_file(sandbox.work() / "main.c");
    test::write_file(sandbox.work() / "main.c", main + "\nint older(void) { return 0; }\n");
    (void)sandbox.run(scenario.arguments, {scenario.jobs});
    test::write_file(sandbox.work() / "main.c", main);
  }
  if (!scenario.keeps_objects) return;
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const std::string& source : kSources) fs::last_write_time(sandbox.work() / source, old);
  std::vector<std::string> make = {"dtu[-]", "gen[2]"};
  make.insert(make.end(), kSources.begin(), kSources.end());
  std::map<std::string, std::string> texts;
  for (const std::string& source : kSources)
    texts[source] = test::read_file(sandbox.work() / source);
  if (scenario.stale_objects) {
    for (const std::string& source : kSources) {
      test::write_file(sandbox.work() / source,
                       texts[source] + "\nint older(void) { return 0; }\n");
    }
  }
  (void)sandbox.run(make, {scenario.jobs});
  if (scenario.query) (void)sandbox.run(scenario.arguments, {scenario.jobs});
  // Whether the times of a source tell that it is unchanged depends on how
  // long ago they last changed: under a memory checker the runs before may
  // take seconds, and the calls of two runs would differ. So the status of
  // every source changes now, and every run checks the sources by their
  // bytes, the baseline as each run with a fault.
  for (const std::string& source : kSources) {
    fs::permissions(sandbox.work() / source, fs::status(sandbox.work() / source).permissions());
  }
  if (!scenario.stale_objects) return;
  for (const std::string& source : kSources) {
    test::write_file(sandbox.work() / source, texts[source]);
    std::string object = source.substr(0, source.size() - 2) + ".lxo";
    // A run before that failed (a machine too busy for its time limit) left
    // none: the case then fails on what it finds, not here.
    std::error_code missing;
    fs::last_write_time(sandbox.work() / object, old - std::chrono::hours(24), missing);
  }
}

struct Baseline {
  std::map<std::string, std::string> files;  // work/ after the run
  std::string answers;                       // of a query
  std::vector<TraceCall> trace;
  std::map<std::string, std::string> roles;  // file name -> role
  std::size_t map_closed = 0;                // trace index of the map's last close
};

std::string role_of(const std::string& name, const Baseline& base) {
  auto found = base.roles.find(name);
  if (found != base.roles.end()) return found->second;
  for (const std::string& source : kSources) {
    if (name == source) return "source";
  }
  // Of a worker process (/dev/fd/ with the POSIX stand-ins).
  if (name.starts_with("/proc/self/fd/") || name.starts_with("/dev/fd/")) return "work";
  if (ends_with(name, " (spool)")) return "spool";
  if (name == "standard output") return "answers";
  if (ends_with(name, ".lxi")) return "index";
  if (ends_with(name, ".lxo")) return "object";
  if (ends_with(name, ".lx")) return "map";
  if (name.find(".html") != std::string::npos || ends_with(name, ".js") ||
      ends_with(name, ".css")) {
    return "pages";
  }
  if (ends_with(name, ".json") || ends_with(name, ".dot")) return "data";
  if (ends_with(name, ".opt")) return "option";
  return "other";
}

Baseline baseline(const Scenario& scenario) {
  Sandbox sandbox;
  prepare(sandbox, scenario);
  fs::path trace = sandbox.root().path() / "trace";
  ProcessResult result =
      sandbox.run(scenario.arguments, {scenario.jobs, "LX_FAULT_COUNT=" + trace.string()});
  EXPECT_EQ(result.exit_code, 0) << test::describe(result);
  Baseline base;
  base.files = sandbox.snapshot();
  base.answers = result.output;
  base.trace = test::read_trace(trace);
  bool first = true;
  for (std::size_t i = 0; i < base.trace.size(); ++i) {
    const TraceCall& call = base.trace[i];
    // The creation of the folder of the pages is one of the pages.
    if (call.kind == "create" && call.name.find(".html") != std::string::npos) continue;
    if (call.kind == "create") base.roles[call.name] = first ? "tmpprj" : "work";
    if (call.kind == "create") first = false;
    if (call.kind == "close" && ends_with(call.name, ".lx")) base.map_closed = i;
    // A query's answers stand for its map.
    if (call.kind == "write" && call.name == "standard output") base.map_closed = i;
  }
  EXPECT_GT(base.map_closed, 0u);
  return base;
}

// Whether call `index` belongs to the test whether an object file is up to
// date: it follows the time stamp of a source (its "stat") with no source
// opened since. A failure there makes the object file be made anew.
bool in_up_to_date_test(const Baseline& base, std::size_t index) {
  for (std::size_t i = index; i-- > 0;) {
    const TraceCall& before = base.trace[i];
    if (role_of(before.name, base) != "source") continue;
    if (before.kind == "stat") return true;
    if (before.kind == "open") return false;
  }
  return false;
}

// Whether call `index` is on a source after its own time stamp, with no
// other source looked at since: the check of its kept object file, which
// reads the source whole to hash it where the times cannot tell. A failure
// there makes the object file be made anew. (The scan of the source comes
// after it too, but a failure of the scan ends the run with its report.)
bool in_source_check(const Baseline& base, std::size_t index) {
  const std::string& name = base.trace[index].name;
  if (role_of(name, base) != "source") return false;
  for (std::size_t i = index; i-- > 0;) {
    const TraceCall& before = base.trace[i];
    if (role_of(before.name, base) != "source") continue;
    if (before.name != name) return false;
    if (before.kind == "stat") return true;
  }
  return false;
}

// Whether the run may succeed although call `index` of the trace failed.
bool handled(const Baseline& base, std::size_t index, const KindFault& fault) {
  const TraceCall& call = base.trace[index];
  const std::string kind = call.kind;
  if (index > base.map_closed || kind == "delete") return true;  // the clean-up
  if (kind == "create") return fault.number == EEXIST;
  auto next_on_same_file = [&](std::size_t from) -> const TraceCall* {
    for (std::size_t i = from + 1; i < base.trace.size(); ++i) {
      if (base.trace[i].name == call.name) return &base.trace[i];
    }
    return nullptr;
  };
  if (role_of(call.name, base) == "object" && in_up_to_date_test(base, index)) return true;
  if (role_of(call.name, base) == "index") return true;
  if (in_source_check(base, index)) return true;
  // What a worker does with its part of the map once the job is done: the
  // job is made again here.
  if (role_of(call.name, base) == "spool" && kind != "write") return true;
  if (kind == "open") {
    // A file that is missing anyway (never closed before it is opened
    // again), or the time stamp of an object file.
    const TraceCall* next = next_on_same_file(index);
    if (!next || next->kind == "open") return true;
    return false;
  }
  if (kind == "close") {
    // Nothing was written since the file was opened or last flushed (a
    // seek hands buffered data to the system too).
    for (std::size_t i = index; i-- > 0;) {
      const TraceCall& before = base.trace[i];
      if (before.name != call.name) continue;
      if (before.kind == "write") return false;
      if (before.kind == "open" || before.kind == "flush" || before.kind == "seek") return true;
    }
    return true;
  }
  return false;
}

// The name index of a query that succeeded is the one before, or one made
// again (its own read failed, or an object file was made again) that
// answers as that one did.
std::string index_answers(const Scenario& scenario, const Sandbox& sandbox, const Baseline& base,
                          std::map<std::string, std::string>& before,
                          std::map<std::string, std::string>& after, const std::string& what) {
  for (const auto& [name, bytes] : after) {
    if (!ends_with(name, ".lxi") || before[name] == bytes) continue;
    ProcessResult again = sandbox.run(scenario.arguments, {scenario.jobs}, 30);
    if (again.exit_code != 0 || again.output != base.answers) {
      return what + "the index made again answers otherwise\n" + again.output;
    }
  }
  return std::string();
}

std::string check_run(const Scenario& scenario, const Baseline& base, std::size_t index,
                      const KindFault& fault) {
  const TraceCall& call = base.trace[index];
  const std::string role = role_of(call.name, base);
  Sandbox sandbox;
  prepare(sandbox, scenario);
  auto before = sandbox.snapshot();
  std::string plan = std::string(fault.kind) + ":" + call.n + ":" + std::to_string(fault.number);
  test::LxCommand command =
      sandbox.command(scenario.arguments, {scenario.jobs, "LX_FAULT=" + plan});
  command.timeout_seconds = 30;
  // The report of a query that cannot write its answers goes to standard
  // error.
  const fs::path errors = sandbox.root().path() / "errors";
  command.error_file = errors;
  ProcessResult result = test::run_process(command);
  const std::string error_text = test::read_file(errors);
  std::string what =
      std::string(scenario.name) + " " + plan + " (" + role + " " + call.name + "): ";
  if (result.timed_out || result.signal != 0 || result.exit_code < 0) {
    return what + test::describe(result);
  }
  auto after = sandbox.snapshot();
  for (const std::string& source : kSources) {
    if (after[source] != before[source]) return what + source + " changed";
  }
  bool deleted_one = std::string(fault.kind) == "delete";
  auto left = sandbox.strays(false);
  if (left.size() > (deleted_one && (role == "work" || role == "tmpprj") ? 1u : 0u)) {
    return what + "left " + left[0];
  }
  for (const std::string& object : sandbox.files_with_extension(".lxo")) {
    auto complete = base.files.find(object);
    bool kept = scenario.keeps_objects &&
                (after[object] == before[object] ||
                 (complete != base.files.end() && after[object] == complete->second));
    bool own_deletion =
        deleted_one && role == "object" && call.name.find(object) != std::string::npos;
    if (!kept && !own_deletion) return what + "left or changed " + object;
  }
  Report report = test::parse_report(result.output + error_text);
  if (result.exit_code == 0) {
    if (report.found) return what + "a report in a run that succeeded\n" + result.output;
    if (!handled(base, index, fault)) return what + "the failure was passed over";
    if (scenario.query && result.output != base.answers) {
      return what + "other answers\n" + result.output;
    }
    for (const auto& [name, bytes] : base.files) {
      // The name index records the versions of this sandbox's files.
      if (ends_with(name, ".lxi")) continue;
      if (after[name] != bytes) return what + name + " differs from the run without the fault";
    }
    return index_answers(scenario, sandbox, base, before, after, what);
  }
  if (!report.found) return what + "no error report\n" + result.output;
  // A failed run makes no output and leaves each one of the run before.
  for (const auto& [name, bytes] : after) {
    if (!scenario.old_outputs || ends_with(name, ".lxo") || name.starts_with("lx_")) continue;
    auto old = before.find(name);
    if (old == before.end()) return what + "a failed run made " + name;
    if (old->second != bytes) return what + "a failed run changed " + name;
  }
  for (const auto& [name, bytes] : before) {
    if (scenario.old_outputs && after.count(name) == 0)
      return what + "a failed run deleted " + name;
  }
  int expected_exit = report.os_error != 0 ? report.os_error : 255;
  if (result.exit_code != expected_exit) return what + "exit code\n" + result.output;
  if (report.code == 0 ? report.os_error != 0
                       : keeps_os_error(report.code) && report.os_error != fault.number) {
    return what + "system error number\n" + result.output;
  }
  auto allowed = reports_by_role().find(role);
  std::string got = std::to_string(report.code) + " " + report.module;
  if (allowed == reports_by_role().end() || allowed->second.count(got) == 0) {
    return what + "report " + got + "\n" + result.output;
  }
  if (scenario.stale_objects) {
    ProcessResult again = sandbox.run(scenario.arguments, {scenario.jobs}, 30);
    if (again.exit_code != 0) return what + "the run after it failed\n" + again.output;
    auto map = base.files.find("main.lx");
    if (map == base.files.end() || test::read_file(sandbox.work() / "main.lx") != map->second) {
      return what + "the run after it made another map";
    }
  }
  return std::string();
}

class FaultInjection : public ::testing::TestWithParam<Scenario> {};

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

TEST_P(FaultInjection, EveryFailingCallEndsInItsReportOrTheSameFiles) {
  const Scenario& scenario = GetParam();
  Baseline base = baseline(scenario);
  ASSERT_FALSE(base.trace.empty());
  ASSERT_FALSE(scenario.query ? base.answers.empty() : base.files["main.lx"].empty());
  struct Case {
    KindFault fault;
    std::size_t index;
  };
  std::vector<Case> cases;
  for (const KindFault& fault : kFaults) {
    for (std::size_t i = 0; i < base.trace.size(); ++i) {
      if (base.trace[i].kind == fault.kind) cases.push_back({fault, i});
    }
  }
  // Where every run is slow, a sample of the calls serves.
  std::size_t step = test::case_step(3, 61);
  std::vector<Case> chosen;
  for (std::size_t k = 0; k < cases.size(); k += step) chosen.push_back(cases[k]);
  std::vector<std::string> failures = test::run_cases(static_cast<int>(chosen.size()), [&](int k) {
    const Case& c = chosen[static_cast<std::size_t>(k)];
    return check_run(scenario, base, c.index, c.fault);
  });
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  std::cout << scenario.name << ": " << chosen.size() << " injected faults, "
            << chosen.size() - failures.size() << " ended as required\n";
}

INSTANTIATE_TEST_SUITE_P(Hardening, FaultInjection, ::testing::ValuesIn(kScenarios),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace lx
