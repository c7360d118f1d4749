// Link runs on damaged object files: truncated at every length, a byte
// flipped at every offset, trailer offsets and counts that point anywhere.
// Each run ends with an error report or with a map, never with a crash, a
// hang or an allocation that the file's size does not justify (a small
// memory budget turns such an allocation into error 14), and the object
// file is only read.
#include <gtest/gtest.h>

#include <climits>

#include "hardening/hardening_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::Report;
using test::Sandbox;

struct Project {
  const char* name;
  std::vector<std::string> sources;
};

const Project kProjects[] = {{"one source", {"main.c"}}, {"two sources", {"main.c", "util.c"}}};

// The object file of main.c and the other object files of a project, made
// by a run that keeps them.
std::map<std::string, std::string> object_files(const Project& project) {
  Sandbox sandbox;
  sandbox.add_fixtures("hardening", project.sources);
  std::vector<std::string> arguments = {"dtu[-]", "gen[2]"};
  arguments.insert(arguments.end(), project.sources.begin(), project.sources.end());
  ProcessResult result = sandbox.run(arguments);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  std::map<std::string, std::string> objects;
  for (const std::string& name : sandbox.files_with_extension(".lxo")) {
    objects[name] = test::read_file(sandbox.work() / name);
  }
  return objects;
}

void put32(std::string& bytes, std::size_t at, std::int64_t value) {
  auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::int32_t get32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= std::uint32_t{static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)])}
         << (8 * i);
  return static_cast<std::int32_t>(v);
}

struct Damage {
  std::string what;
  std::string bytes;
};

std::vector<Damage> damages_of(const std::string& object) {
  std::vector<Damage> damages;
  for (std::size_t length = 0; length < object.size(); ++length) {
    damages.push_back({"cut to " + std::to_string(length), object.substr(0, length)});
  }
  for (std::size_t at = 0; at < object.size(); ++at) {
    std::string bytes = object;
    bytes[at] = static_cast<char>(bytes[at] ^ 0xff);
    damages.push_back({"byte " + std::to_string(at) + " flipped", bytes});
  }
  const std::size_t trailer = object.size() - 20;
  const std::int64_t size = static_cast<std::int64_t>(object.size());
  const std::int64_t functions = get32(object, trailer + 4);
  for (int k = 0; k < 5; ++k) {
    const std::int64_t own = get32(object, trailer + 4 * static_cast<std::size_t>(k));
    for (std::int64_t value :
         {std::int64_t{-1}, std::int64_t{0}, std::int64_t{39}, std::int64_t{40}, functions + 52,
          own - 1, own + 1, size - 20, size - 19, size, size + 1000, std::int64_t{INT_MAX},
          std::int64_t{INT_MIN}}) {
      std::string bytes = object;
      put32(bytes, trailer + 4 * static_cast<std::size_t>(k), value);
      damages.push_back({"offset T" + std::to_string(k) + " = " + std::to_string(value), bytes});
    }
  }
  const std::size_t totals = static_cast<std::size_t>(get32(object, trailer));
  for (int field = 0; field < 9; ++field) {
    for (std::int64_t value :
         {std::int64_t{-1}, std::int64_t{65536}, std::int64_t{1000000}, std::int64_t{INT_MAX}}) {
      std::string bytes = object;
      put32(bytes, totals + 4 * static_cast<std::size_t>(field), value);
      damages.push_back({"count " + std::to_string(field) + " = " + std::to_string(value), bytes});
    }
  }
  return damages;
}

class DamagedObjects : public ::testing::TestWithParam<Project> {};

void PrintTo(const Project& project, std::ostream* out) {
  *out << project.name;
}

TEST_P(DamagedObjects, EndInAnErrorOrAMap) {
  const Project& project = GetParam();
  std::map<std::string, std::string> objects = object_files(project);
  ASSERT_EQ(objects.size(), project.sources.size());
  std::vector<Damage> damages = damages_of(objects["main.lxo"]);
  std::vector<std::string> arguments = {"met[1]", "dtu[-]", "ilf[+]", "iil[+]"};
  arguments.insert(arguments.end(), project.sources.begin(), project.sources.end());
  std::size_t step = test::case_step(2, 97);
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < damages.size(); i += step) chosen.push_back(i);
  int maps = 0;
  std::vector<int> made(chosen.size());
  std::vector<std::string> failures = test::run_cases(static_cast<int>(chosen.size()), [&](int k) {
    const Damage& damage = damages[chosen[static_cast<std::size_t>(k)]];
    Sandbox sandbox;
    sandbox.add_fixtures("hardening", project.sources);
    for (const auto& [name, bytes] : objects) test::write_file(sandbox.work() / name, bytes);
    test::write_file(sandbox.work() / "main.lxo", damage.bytes);
    auto before = sandbox.snapshot();
    test::LxCommand command = sandbox.command(arguments, {"LX_MEMORY=262144"});
    command.timeout_seconds = 20;
    // A damaged count must not make lx reach for memory the file does not
    // justify: such an allocation fails within this limit and shows as
    // error 14 below. (The peak of the child process cannot tell: it
    // starts at the size of this test process.)
    if (!test::limits_unusable()) command.address_space_limit = std::int64_t{400} << 20;
    ProcessResult result = test::run_process(command);
    std::string what = damage.what + ": ";
    if (result.timed_out || result.signal != 0 || result.exit_code < 0)
      return what + test::describe(result);
    auto after = sandbox.snapshot();
    for (const auto& [name, bytes] : before) {
      if (name != "main.lx" && after[name] != bytes) return what + name + " changed";
    }
    if (!sandbox.leftovers().empty()) return what + "left " + sandbox.leftovers()[0];
    Report report = test::parse_report(result.output);
    if (result.exit_code == 0) {
      made[static_cast<std::size_t>(k)] = 1;
      return report.found ? what + "a report in a run that succeeded" : std::string();
    }
    if (!report.found) return what + "no error report\n" + result.output;
    if (report.code == 14)
      return what + "an allocation the file does not justify\n" + result.output;
    return std::string();
  });
  for (int m : made) maps += m;
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  std::cout << project.name << ": " << chosen.size() << " damaged object files, "
            << chosen.size() - failures.size() << " ended as required (" << maps
            << " with a map)\n";
}

INSTANTIATE_TEST_SUITE_P(Hardening, DamagedObjects, ::testing::ValuesIn(kProjects),
                         [](const auto& param_info) {
                           return std::string(param_info.param.sources.size() == 1 ? "OneSource"
                                                                                   : "TwoSources");
                         });

}  // namespace
}  // namespace lx
