/*
 * Gives tests a private directory tree to run lx in, and turns what the run leaves behind into
 * values they can compare. A Sandbox builds the command, hands it to run_process, and afterwards
 * reads the file system afresh at every query, so it keeps no record of earlier runs. The parsers
 * turn console text and trace lines into structs. run_cases spreads independent cases over
 * threads, while case_step thins them out where runs are slow.
 */
#include "hardening/hardening_util.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/testing.h"

namespace lx::test {

// The paths are built from root_, which must stay declared before bin_ and work_. A hard link
// cannot cross file systems, so a failed link falls back to a copy.
Sandbox::Sandbox() : bin_(root_.path() / "bin"), work_(root_.path() / "work") {
  fs::create_directories(bin_);
  fs::create_directories(work_);
  std::error_code failed;
  fs::create_hard_link(LX_BINARY, bin_ / "lx", failed);
  if (failed) fs::copy_file(LX_BINARY, bin_ / "lx");
}

void Sandbox::add_fixtures(const std::string& area, const std::vector<std::string>& names) const {
  for (const std::string& name : names) {
    fs::copy_file(fixture(area + "/" + name), work_ / name, fs::copy_options::overwrite_existing);
  }
}

LxCommand Sandbox::command(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) const {
  LxCommand command;
  command.directory = work_;
  command.arguments = arguments;
  command.environment = environment;
  command.binary = (bin_ / "lx").string();
  return command;
}

ProcessResult Sandbox::run(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           double timeout_seconds) const {
  LxCommand lx = command(arguments, environment);
  lx.timeout_seconds = timeout_seconds;
  return run_process(lx);
}

std::vector<std::string> Sandbox::leftovers() const {
  std::vector<std::string> names = temp_files_in(bin_);
  for (const std::string& name : temp_files_in(work_)) names.push_back(name);
  return names;
}

std::vector<std::string> Sandbox::strays(bool outputs_may_stay) const {
  std::vector<std::string> names = leftovers();
  if (system_makes_unnamed_files()) return names;
  // True means the name is dropped: a work file's name goes in either case, an output's temporary
  // name only with outputs_may_stay.
  std::erase_if(names, [&](const std::string& name) {
    return is_output_temporary(name) ? outputs_may_stay : true;
  });
  return names;
}

bool is_output_temporary(const std::string& name) {
  // "lx_ab.tmp" has one dot and is a work file; "lx_ab.main.lx.tmp" has three and is an output.
  return std::count(name.begin(), name.end(), '.') > 1;  // lx_XXXXX.<output>.tmp
}

std::vector<std::string> Sandbox::files_with_extension(const std::string& extension) const {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(work_, ignored)) {
    if (entry.path().extension() == extension) names.push_back(entry.path().filename().string());
  }
  return names;
}

std::map<std::string, std::string> Sandbox::snapshot() const {
  std::map<std::string, std::string> files;
  // With an error code, a folder that cannot be opened gives an empty map instead of an exception.
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(work_, ignored)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), work_).string()] = read_file(entry.path());
  }
  return files;
}

Report parse_report(const std::string& output) {
  Report report;
  // The search runs backwards, so the last report wins. The match includes the newline before
  // "Error: ", hence the 8 characters skipped below; each of the three labels is 13 long.
  std::size_t error = output.rfind("\nError: ");
  if (error == std::string::npos) return report;
  std::size_t line_end = output.find('\n', error + 8);
  report.message_line = output.substr(error + 8, line_end - error - 8);
  std::size_t code = output.find("    Error #: ", error);
  std::size_t os = output.find("Msg from OS: ", error);
  std::size_t module = output.find("  LX module: ", error);
  if (code == std::string::npos || os == std::string::npos || module == std::string::npos) {
    // A report lacking a label keeps found false, although message_line is already filled.
    return report;
  }
  report.found = true;
  report.code = std::atoi(output.c_str() + code + 13);
  report.os_error = std::atoi(output.c_str() + os + 13);
  std::size_t end = output.find('\n', module);
  report.module = output.substr(module + 13, end - module - 13);
  return report;
}

std::vector<TraceCall> read_trace(const fs::path& path) {
  std::vector<TraceCall> calls;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    TraceCall call;
    if (!line.empty() && line[0] == '!') {
      call.faulted = true;
      line.erase(0, 1);
    }
    std::size_t first = line.find(' ');
    // Without a first space, first + 1 wraps round to 0 and this search fails too, so the line is
    // skipped. "!open 3/12 a b.c" gives faulted, "open", "3/12" and "a b.c": the name keeps its
    // spaces.
    std::size_t second = line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    call.kind = line.substr(0, first);
    call.n = line.substr(first + 1, second - first - 1);
    call.name = line.substr(second + 1);
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<std::string> run_cases(int count, const std::function<std::string(int)>& body,
                                   int threads) {
  if (threads <= 0) {
    // hardware_concurrency may return 0 when the count is unknown; the clamp then still gives 2
    // threads, and 12 at most.
    threads = static_cast<int>(std::thread::hardware_concurrency());
    threads = std::max(2, std::min(threads, 12));
  }
  std::vector<std::string> failures(static_cast<std::size_t>(count));
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // The atomic counter hands each index to one thread, which writes only its own slot, so no
      // lock is needed. The body runs concurrently and must guard whatever else it shares; an
      // exception escaping it would terminate the test program.
      for (int i = next++; i < count; i = next++) failures[static_cast<std::size_t>(i)] = body(i);
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::vector<std::string> found;
  // Read only after the joins, and in index order, whichever case ended first.
  for (std::string& failure : failures) {
    if (!failure.empty()) found.push_back(std::move(failure));
  }
  return found;
}

std::string generated_source(int lines, unsigned seed) {
  std::mt19937 random(seed);
  // The standard fixes the output of mt19937 but not that of its distributions, so a plain
  // remainder is used. n must not be 0.
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  static const char* const kWords[] = {"count", "node",  "value", "state", "entry",
                                       "limit", "total", "item",  "head",  "size"};
  // The 10 must match the number of kWords; with 40 suffixes there are 400 possible identifiers.
  auto word = [&] { return std::string(kWords[below(10)]) + std::to_string(below(40)); };
  // Adding 1 keeps below(functions) from dividing by zero for a small count: 5 lines give 1
  // function, 40000 give 3334.
  const int functions = lines / 12 + 1;
  auto function = [](int f) { return "fn_" + std::to_string(f); };
  std::string out = "/* generated */\n#include <stdio.h>\n\n";
  for (int f = 0; f < functions; ++f) {
    out += "/* " + function(f) + " */\nint " + function(f) + "(int " + word() + ")\n{\n";
    for (int s = 0; s < 8; ++s) {
      switch (below(4)) {
        case 0:
          out += "    " + word() + " = " + function(below(functions)) + "(" + word() + ");\n";
          break;
        case 1:
          out +=
              "    if (" + word() + " > 3) {\n        " + word() + "->" + word() + " = 1;\n    }\n";
          break;
        case 2:
          out += "\n    /* " + word() + " */\n";
          break;
        default:
          out += "    " + word() + " += " + word() + " * 2;\n";
      }
    }
    out += "    return 0;\n}\n\n";
  }
  return out;
}

// Settled when this file is compiled, and only for the address sanitizer. The __has_feature test
// is nested because a compiler without it could not parse the call in the same condition.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

bool limits_unusable() {
  return sanitized() || !test_wrapper().empty();
}

// The wrapper is asked first, so it decides when both apply. Callers add the result to a loop
// index, so neither argument may be 0; case_step(3, 61) gives 1 in a plain build.
std::size_t case_step(std::size_t under_sanitizer, std::size_t under_wrapper) {
  if (!test_wrapper().empty()) return under_wrapper;
  return sanitized() ? under_sanitizer : 1;
}

std::string describe(const ProcessResult& result) {
  std::ostringstream out;
  out << "exit " << result.exit_code;
  if (result.signal) out << ", signal " << result.signal;
  if (result.timed_out) out << ", timed out";
  out << "\n--- output ---\n" << result.output << "\n---";
  return out.str();
}

}  // namespace lx::test
