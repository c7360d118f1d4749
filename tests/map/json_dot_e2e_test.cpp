// End-to-end tests of the JSON data and the DOT graph: the real lx binary
// writes them for the sources of tests/fixtures/query, the JSON is checked
// against the schema in docs/ by a JSON Schema validator and field by field
// against values derived by hand from the sources, and the DOT files must
// equal the hand-written ones byte for byte and render with Graphviz.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_util.h"

namespace lx {
namespace {

using nlohmann::json;
using test::fixture;
using test::IsolatedLx;
using test::read_file;
using test::shell_quote;

IsolatedLx& run_on_fixture(IsolatedLx& lx, std::vector<std::string> options) {
  for (const char* name : {"a.c", "b.c"}) {
    std::filesystem::copy_file(fixture(std::string("query/") + name), lx.work_dir() / name);
  }
  options.insert(options.end(), {"a.c", "b.c"});
  test::RunResult result = lx.run(options);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return lx;
}

json json_of(const IsolatedLx& lx) {
  return json::parse(read_file(lx.work_dir() / "a.json"));
}

TEST(JsonData, WrittenBesideTheMapOnlyWhenAsked) {
  struct Case {
    std::vector<std::string> options;
    bool lx_map, json_file, dot_file;
  };
  const Case cases[] = {
      {{}, true, false, false},
      {{"--format=json"}, false, true, false},
      {{"--format=dot,text"}, true, false, true},
      {{"--format=text,json,dot", "pmf[maps]"}, false, false, false},
  };
  for (const Case& c : cases) {
    IsolatedLx lx;
    std::filesystem::create_directory(lx.work_dir() / "maps");
    run_on_fixture(lx, c.options);
    EXPECT_EQ(std::filesystem::exists(lx.work_dir() / "a.lx"), c.lx_map);
    EXPECT_EQ(std::filesystem::exists(lx.work_dir() / "a.json"), c.json_file);
    EXPECT_EQ(std::filesystem::exists(lx.work_dir() / "a.dot"), c.dot_file);
    EXPECT_TRUE(lx.leftovers().empty());
  }
  IsolatedLx lx;
  std::filesystem::create_directory(lx.work_dir() / "maps");
  run_on_fixture(lx, {"--format=text,json,dot", "pmf[maps]"});
  for (const char* name : {"a.lx", "a.json", "a.dot"}) {
    EXPECT_TRUE(std::filesystem::exists(lx.work_dir() / "maps" / name)) << name;
  }
}

// Whether python3-jsonschema finds `data` valid under `schema` (itself
// checked as a schema).
bool schema_accepts(const std::string& schema, const std::filesystem::path& data) {
  std::string command =
      "/usr/bin/python3 -c 'import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "jsonschema.Draft7Validator.check_schema(schema)\n"
      "jsonschema.Draft7Validator(schema).validate(json.load(open(sys.argv[2])))' " +
      shell_quote(schema) + " " + shell_quote(data.string()) + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// The fixture and the bundled example, validated against the schema.
TEST(JsonData, ValidAgainstTheSchema) {
  std::string schema = (test::source_root() / "docs" / "lx-map-data-1.schema.json").string();
  IsolatedLx fixture_run;
  run_on_fixture(fixture_run, {"--format=json"});
  IsolatedLx example;
  for (const char* name : {"calc.c", "calc.h", "lexer.c", "parser.c", "eval.c"}) {
    std::filesystem::copy_file(test::source_root() / "examples" / name, example.work_dir() / name);
  }
  ASSERT_EQ(example.run({"--format=json", "calc.c", "lexer.c", "parser.c", "eval.c"}).exit_code, 0);
  EXPECT_TRUE(schema_accepts(schema, fixture_run.work_dir() / "a.json"));
  EXPECT_TRUE(schema_accepts(schema, example.work_dir() / "calc.json"));
  // The validator refuses what the schema forbids: it is really asked.
  test::write_file(example.work_dir() / "bad.json", "{\"format\":\"lx-map-data\",\"version\":2}");
  EXPECT_FALSE(schema_accepts(schema, example.work_dir() / "bad.json"));
}

TEST(JsonData, SourcesAndTopLevel) {
  IsolatedLx lx;
  json data = json_of(run_on_fixture(lx, {"--format=json"}));
  EXPECT_EQ(data["format"], "lx-map-data");
  EXPECT_EQ(data["version"], 1);
  struct Case {
    const char* path;
    int lines, functions, calls, identifiers, empty_lines, comment_lines, preprocessor_lines;
  };
  const Case cases[] = {
      {"a.c", 15, 2, 4, 5, 2, 1, 1},
      {"b.c", 15, 2, 3, 10, 3, 0, 0},
  };
  ASSERT_EQ(data["sources"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const json& source = data["sources"][i];
    const Case& c = cases[i];
    EXPECT_EQ(source["id"], i);
    EXPECT_EQ(source["path"], c.path);
    EXPECT_EQ(source["totals"]["lines"], c.lines) << c.path;
    EXPECT_EQ(source["totals"]["functions"], c.functions) << c.path;
    EXPECT_EQ(source["totals"]["calls"], c.calls) << c.path;
    EXPECT_EQ(source["totals"]["identifiers"], c.identifiers) << c.path;
    EXPECT_EQ(source["totals"]["empty_lines"], c.empty_lines) << c.path;
    EXPECT_EQ(source["totals"]["comment_lines"], c.comment_lines) << c.path;
    EXPECT_EQ(source["totals"]["preprocessor_lines"], c.preprocessor_lines) << c.path;
  }
  EXPECT_EQ(data["top_level"], json::array({1}));
}

TEST(JsonData, Functions) {
  IsolatedLx lx;
  json data = json_of(run_on_fixture(lx, {"--format=json"}));
  struct Case {
    const char* name;
    int source, header_line, body_line, last_line, lines, calls;
  };
  const Case cases[] = {
      {"helper", 0, 4, 5, 7, 4, 0},
      {"main", 0, 9, 10, 15, 7, 4},
      {"helper", 1, 3, 4, 6, 4, 0},
      {"walk", 1, 8, 9, 13, 6, 2},
  };
  ASSERT_EQ(data["functions"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const json& f = data["functions"][i];
    const Case& c = cases[i];
    EXPECT_EQ(f["id"], i);
    EXPECT_EQ(f["name"], c.name) << i;
    EXPECT_EQ(f["source"], c.source) << i;
    EXPECT_EQ(f["header_line"], c.header_line) << i;
    EXPECT_EQ(f["body_line"], c.body_line) << i;
    EXPECT_EQ(f["last_line"], c.last_line) << i;
    EXPECT_EQ(f["lines"], c.lines) << i;
    EXPECT_EQ(f["calls"], c.calls) << i;
  }
}

TEST(JsonData, EveryCallSite) {
  IsolatedLx lx;
  json data = json_of(run_on_fixture(lx, {"--format=json"}));
  struct Case {
    int source, line;
    const char* name;
    json caller;
    bool defined;
    json definitions;
  };
  const Case cases[] = {
      {0, 11, "helper", 1, true, {0}},  // the helper of its own source
      {0, 11, "helper", 1, true, {0}},
      {0, 12, "printf", 1, false, json::array()},
      {0, 13, "walk", 1, true, {3}},  // defined only in the other source
      {1, 12, "helper", 3, true, {2}},
      {1, 12, "walk", 3, true, {3}},
      {1, 15, "SIZE", nullptr, false, json::array()},  // outside every function
  };
  ASSERT_EQ(data["calls"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const json& call = data["calls"][i];
    const Case& c = cases[i];
    EXPECT_EQ(call["source"], c.source) << i;
    EXPECT_EQ(call["line"], c.line) << i;
    EXPECT_EQ(call["name"], c.name) << i;
    EXPECT_EQ(call["caller"], c.caller) << i;
    EXPECT_EQ(call["defined"], c.defined) << i;
    EXPECT_EQ(call["definitions"], c.definitions) << i;
  }
}

TEST(JsonData, EveryIdentifier) {
  IsolatedLx lx;
  json data = json_of(run_on_fixture(lx, {"--format=json"}));
  struct Case {
    int source, line;
    const char* name;
    json function;
  };
  const Case cases[] = {
      {0, 4, "x", 0},      {0, 6, "x", 0},  {0, 11, "n", 1},
      {0, 12, "n", 1},     {0, 13, "n", 1}, {1, 1, "depth", nullptr},
      {1, 3, "x", 2},      {1, 5, "x", 2},  {1, 8, "n", 3},
      {1, 10, "depth", 3}, {1, 10, "n", 3}, {1, 11, "n", 3},
      {1, 12, "n", 3},     {1, 12, "n", 3}, {1, 15, "table", nullptr},
  };
  ASSERT_EQ(data["identifiers"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const json& use = data["identifiers"][i];
    const Case& c = cases[i];
    EXPECT_EQ(use["source"], c.source) << i;
    EXPECT_EQ(use["line"], c.line) << i;
    EXPECT_EQ(use["name"], c.name) << i;
    EXPECT_EQ(use["function"], c.function) << i;
  }
}

TEST(JsonData, NamesAndPathsAreEscaped) {
  IsolatedLx lx;
  std::filesystem::create_directory(lx.work_dir() / "q\"d");
  test::write_file(lx.work_dir() / "q\"d" / "c.c", "int f(void)\n{\n    return g();\n}\n");
  ASSERT_EQ(lx.run({"--format=json", "q\"d/c.c"}).exit_code, 0);
  json data = json::parse(read_file(lx.work_dir() / "c.json"));
  EXPECT_EQ(data["sources"][0]["path"], "q\"d/c.c");
  EXPECT_EQ(data["calls"][0]["name"], "g");
}

struct DotCase {
  std::vector<std::string> options;
  const char* expected;  // under tests/fixtures/query
};

TEST(DotGraph, WholeAndLimitedGraphs) {
  const DotCase cases[] = {
      {{"--format=dot"}, "whole.dot"},
      {{"--format=dot", "--externals"}, "externals.dot"},
      {{"--format=dot", "--tree=walk"}, "tree_walk.dot"},
      {{"--format=dot", "--tree=helper", "--reverse", "--depth=1"}, "reverse_helper_depth1.dot"},
  };
  for (const DotCase& c : cases) {
    IsolatedLx lx;
    run_on_fixture(lx, c.options);
    std::string dot = (lx.work_dir() / "a.dot").string();
    EXPECT_EQ(read_file(dot), read_file(fixture(std::string("query/") + c.expected))) << c.expected;
    std::string render = "dot -Tsvg " + shell_quote(dot) + " -o " + shell_quote(dot + ".svg");
    EXPECT_EQ(std::system(render.c_str()), 0) << c.expected;
    EXPECT_NE(read_file(dot + ".svg").find("<svg"), std::string::npos);
  }
}

// An output that cannot be written ends the run with its report, whether
// the outputs after the map are written side by side or one after another;
// the outputs are put in place together, so none of those written before it
// is left.
TEST(OutputFiles, AFailedOutputEndsTheRunWithItsReport) {
  for (const char* jobs : {"LX_JOBS=1", "LX_JOBS=2"}) {
    IsolatedLx lx;
    for (const char* name : {"a.c", "b.c"}) {
      std::filesystem::copy_file(fixture(std::string("query/") + name), lx.work_dir() / name);
    }
    std::filesystem::create_directory(lx.work_dir() / "a.dot");  // cannot be created
    test::RunResult result = lx.run({"--format=text,json,dot", "a.c", "b.c"}, {jobs});
    EXPECT_EQ(result.exit_code, 21) << jobs;  // EISDIR
    EXPECT_NE(result.output.find("Error: Failed on create final map file (./a.dot)"),
              std::string::npos)
        << jobs << "\n"
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(lx.work_dir() / "a.json")) << jobs;
    EXPECT_FALSE(std::filesystem::exists(lx.work_dir() / "a.lx")) << jobs;
    EXPECT_TRUE(lx.leftovers().empty()) << jobs;
  }
}

}  // namespace
}  // namespace lx
