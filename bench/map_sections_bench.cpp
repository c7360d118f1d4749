// Times the map of a generated program of N lines, written straight from a
// generated object file (no object stage), with the default options:
//
//   map_sections_bench [lines [directory]]
//
// with the environment variables BENCH_DIS and BENCH_OFF described in main.
//
// The program is a row of functions of 16 lines each; function k calls
// functions 2k + 1 and 2k + 2, one leaf drawn at random, and printf,
// so the calling sequences hold one large tree of logarithmic depth. Compare the time with `cat`
// and `wc -l` over the source it leaves in the directory, and run it at doubled sizes to see the
// growth.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "format/object_format.h"
#include "map/map_frame.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/system.h"
#include "project/project_file.h"

namespace {

using namespace lx;

constexpr int kLinesPerFunction = 16;

struct Program {
  std::string source;
  std::vector<FunctionRecord> functions;
  std::vector<std::pair<std::string, std::vector<std::int32_t>>> calls;
  std::vector<LineRecord> lines;
};

std::string name_of(std::int64_t k) {
  char text[16];
  std::snprintf(text, sizeof text, "f%07lld", static_cast<long long>(k));
  return text;
}

Program generate(std::int64_t line_count) {
  Program program;
  std::int64_t count = std::max<std::int64_t>(1, line_count / kLinesPerFunction);
  std::vector<std::pair<std::string, std::int32_t>> calls;
  std::uint64_t random = 12345;
  auto next = [&random] {
    return random = random * 6364136223846793005ULL + 1442695040888963407ULL;
  };
  for (std::int64_t k = 0; k < count; ++k) {
    auto header = static_cast<std::int32_t>(k * kLinesPerFunction + 1);
    FunctionRecord record;
    record.set_name(name_of(k));
    record.bodyOpen = 1;
    record.headerLine = header;
    record.bodyLine = header + 1;
    record.lineCount = kLinesPerFunction;
    program.functions.push_back(record);
    program.source += "int " + name_of(k) + "(int x)\n{\n";
    program.lines.push_back(LineRecord{});
    LineRecord open;
    open.blockDepth = 1;
    program.lines.push_back(open);
    for (int i = 2; i < kLinesPerFunction - 1; ++i) {
      LineRecord line = open;
      // Two children in a binary tree, and one leaf drawn at random.
      std::int64_t callee =
          i == 4   ? 2 * k + 1
          : i == 8 ? 2 * k + 2
                   : count / 2 + static_cast<std::int64_t>(next() >> 33) % (count - count / 2);
      if (i % 4 == 0 && callee < count && callee != k) {
        program.source += "\tx = " + name_of(callee) + "(x) + 1;\n";
        calls.emplace_back(name_of(callee), header + i);
      } else if (i % 4 == 1) {
        program.source += "\t/* a comment about x */\n";
        line.isCommentLine = true;
      } else if (i == 3) {
        program.source += "\tprintf(\"%d\\n\", x);\n";
        calls.emplace_back("printf", header + i);
      } else {
        program.source += "\tx = x * 3 + 1;\n";
      }
      program.lines.push_back(line);
    }
    program.source += "}\n";
    program.lines.push_back(LineRecord{});
  }
  std::sort(calls.begin(), calls.end());
  for (const auto& [name, line] : calls) {
    if (program.calls.empty() || program.calls.back().first != name)
      program.calls.push_back({name, {}});
    program.calls.back().second.push_back(line);
  }
  return program;
}

bool write_object(const std::string& path, const std::string& source_path, const Program& program) {
  ScopedFile file(path, "wb");
  if (!file) return false;
  Trailer trailer;
  bool ok = write_bytes(file.get(), kObjectHeader) && write_byte(file.get(), 26) &&
            write_bytes(file.get(), source_path) && write_byte(file.get(), 0);
  std::string source(kSourceRecordSize, '\0');
  SourceRecord().encode(reinterpret_cast<unsigned char*>(source.data()));
  ok = ok && write_bytes(file.get(), source);
  auto mark = [&](int i) { trailer.offset[i] = static_cast<std::int32_t>(tell_file(file.get())); };
  mark(0);
  TotalsRecord totals;
  totals.lines = static_cast<std::int32_t>(program.lines.size());
  totals.functions = static_cast<std::int32_t>(program.functions.size());
  std::string bytes(kTotalsRecordSize, '\0');
  totals.encode(reinterpret_cast<unsigned char*>(bytes.data()));
  ok = ok && write_bytes(file.get(), bytes);
  mark(1);
  bytes.assign(program.functions.size() * kFunctionRecordSize, '\0');
  for (std::size_t i = 0; i < program.functions.size(); ++i) {
    program.functions[i].encode(reinterpret_cast<unsigned char*>(bytes.data()) +
                                i * kFunctionRecordSize);
  }
  ok = ok && write_bytes(file.get(), bytes);
  mark(2);
  for (const auto& [name, lines] : program.calls)
    ok = ok && write_section_entry(file.get(), name, lines);
  mark(3);
  mark(4);
  bytes.assign(program.lines.size() * kLineRecordSize, '\0');
  for (std::size_t i = 0; i < program.lines.size(); ++i) {
    program.lines[i].encode(reinterpret_cast<unsigned char*>(bytes.data()) + i * kLineRecordSize);
  }
  ok = ok && write_bytes(file.get(), bytes);
  bytes.assign(kTrailerSize, '\0');
  trailer.encode(reinterpret_cast<unsigned char*>(bytes.data()));
  return ok && write_bytes(file.get(), bytes) && file.close();
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t lines = argc > 1 ? std::atoll(argv[1]) : 1600000;
  std::string directory = argc > 2 ? argv[2] : "/tmp";
  if (directory.back() != '/') directory += '/';
  Program program = generate(lines);
  std::string source = directory + "bench.c";
  {
    ScopedFile file(source, "wb");
    if (!file || !write_bytes(file.get(), program.source) || !file.close()) return 1;
  }
  settings = Settings{};
  settings.dis = 0;
  set_display_level(settings.dis);
  settings.pof = settings.pmf = settings.ptf = directory;
  // BENCH_DIS sets the display level (messages go to standard output,
  // unbuffered, as in a run of lx); BENCH_OFF turns sections off: c the
  // calling sequences, l the listing, f the information blocks.
  if (const char* dis = std::getenv("BENCH_DIS")) {
    settings.dis = static_cast<std::int16_t>(std::atoi(dis));
    set_display_level(settings.dis);
    make_stdout_unbuffered();
  }
  if (const char* off = std::getenv("BENCH_OFF")) {
    for (const char* c = off; *c; ++c) {
      if (*c == 'c') settings.csi = 0;
      if (*c == 'l') settings.ili = 0;
      if (*c == 'f') settings.lfi = 0;
    }
  }
  temp_names.tmpprj = directory + "bench_prj.tmp";
  for (int i = 0; i < 7; ++i)
    temp_names.tmp[i] = directory + "bench_tmp" + std::to_string(i + 1) + ".tmp";
  if (!create_project(temp_names.tmpprj)) return 1;
  ProjectRecord record;
  clear_record(record);
  record.set_source(source);
  record.set_object(object_path_of(source));
  record.totals.lines = static_cast<std::int32_t>(program.lines.size());
  record.totals.functions = static_cast<std::int32_t>(program.functions.size());
  if (!write_object(std::string(record.object_path()), source, program) || !append_record(record))
    return 1;

  delete_file(make_map_file_name(
      source));  // a map left from an earlier run would be truncated inside the timing
  auto start = std::chrono::steady_clock::now();
  bool ok = generate_map();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%lld lines, %zu functions: map %s in %.3f s (%s)\n",
              static_cast<long long>(program.lines.size()), program.functions.size(),
              ok ? "written" : "FAILED", seconds, make_map_file_name(source).c_str());
  close_project();
  delete_file(temp_names.tmpprj);
  for (const std::string& name : temp_names.tmp) delete_file(name);
  delete_file(record.object_path());
  return ok ? 0 : 1;
}
