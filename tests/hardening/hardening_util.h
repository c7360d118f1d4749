// Helpers of the hardening tests: a sandbox per run of lx, the error report
// read back from lx's output, the trace of the fault seam, and a loop that
// runs many cases on several threads.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace lx::test {

// True for the temporary name of an output (lx_XXXXX.<output>.tmp), false
// for a work file's (lx_XXXXX.tmp).
bool is_output_temporary(const std::string& name);

// A directory with bin/lx (a link to the binary under test, so that the
// files lx draws beside itself belong to this sandbox) and work/, where lx
// runs.
class Sandbox {
 public:
  Sandbox();
  const fs::path& bin() const { return bin_; }
  const fs::path& work() const { return work_; }
  const TempDir& root() const { return root_; }
  // Copies the named fixtures of tests/fixtures/<area>/ into work/.
  void add_fixtures(const std::string& area, const std::vector<std::string>& names) const;
  ProcessResult run(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {},
                    double timeout_seconds = 60) const;
  LxCommand command(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {}) const;
  // lx_*.tmp files in bin/ and work/.
  std::vector<std::string> leftovers() const;
  // The leftovers that no run may leave, however it ends. Where the system
  // makes no files without a name (the POSIX stand-ins), a file meant to
  // have none has one for a moment after it is made, and outputs are written
  // under their temporary names: a process killed outright (a worker copy
  // that its parent stops, or lx by SIGKILL) may leave those, and they are
  // let pass (outputs only when `outputs_may_stay`).
  std::vector<std::string> strays(bool outputs_may_stay) const;
  // Names in work/ with the extension `extension` (".lxo", ".lx").
  std::vector<std::string> files_with_extension(const std::string& extension) const;
  // Every file of work/ and of its folders, by its path below work/, and its bytes.
  std::map<std::string, std::string> snapshot() const;

 private:
  TempDir root_;
  fs::path bin_;
  fs::path work_;
};

// The error report of lx's output, when it holds one.
struct Report {
  bool found = false;
  int code = -1;
  int os_error = -1;
  std::string module;
  std::string message_line;  // the line after "Error: "
};
Report parse_report(const std::string& output);

// One call of the fault seam's trace (LX_FAULT_COUNT).
struct TraceCall {
  bool faulted = false;
  std::string kind;
  std::string n;  // "12", or "3/12" for a call of job 3 of worker processes
  std::string name;
};
std::vector<TraceCall> read_trace(const fs::path& path);

// Runs body(0) .. body(count - 1) on several threads. The body must not use
// gtest assertions: it returns an empty text, or what went wrong.
std::vector<std::string> run_cases(int count, const std::function<std::string(int)>& body,
                                   int threads = 0);

// A C source of about `lines` lines: functions that call each other, with
// comments, blocks and identifiers; the same text for the same arguments.
std::string generated_source(int lines, unsigned seed = 1);

// True when this test binary (and so lx) is built with a sanitizer.
bool sanitized();
// True when the tests run under a sanitizer or a wrapper, where address
// space limits cannot work.
bool limits_unusable();
// Every how many cases a long loop runs: all in the plain build, a sample
// where every run is slow (a sanitizer; a memory checker slower still).
std::size_t case_step(std::size_t under_sanitizer, std::size_t under_wrapper);

// Describes a ProcessResult for a failure message.
std::string describe(const ProcessResult& result);

}  // namespace lx::test
