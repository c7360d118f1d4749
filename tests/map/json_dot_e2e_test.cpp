// End-to-end tests of the JSON data and the DOT graph: the real lx binary
// writes them for the sources of tests/fixtures/query, the JSON is checked
// against the schema in docs/ by a JSON Schema validator and field by field
// against values derived by hand from the sources, and the DOT files must
// equal the hand-written ones byte for byte and render with Graphviz. Paths
// that are no UTF-8 or hold control characters keep both valid, the SVG
// Graphviz draws of the DOT included, and the JSON names their real files.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "install/shell_util.h"
#include "test_util.h"

namespace lx {
namespace {

using nlohmann::json;
using test::fixture;
using test::IsolatedLx;
using test::read_file;
using test::shell_quote;

// Returns the lx it was given, so that a call can stand inside json_of(). The sources go after the
// options, a.c first: the outputs take their name from it. A failed run is reported with EXPECT,
// because ASSERT works only in functions that return void; the caller goes on and meets the
// missing output itself.
IsolatedLx& run_on_fixture(IsolatedLx& lx, std::vector<std::string> options) {
  for (const char* name : {"a.c", "b.c"}) {
    std::filesystem::copy_file(fixture(std::string("query/") + name), lx.work_dir() / name);
  }
  options.insert(options.end(), {"a.c", "b.c"});
  test::RunResult result = lx.run(options);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return lx;
}

// Needs a run with JSON output into the work folder. Text that is not JSON makes parse() throw,
// which fails the calling test.
json json_of(const IsolatedLx& lx) {
  return json::parse(read_file(lx.work_dir() / "a.json"));
}

TEST(JsonData, WrittenBesideTheMapOnlyWhenAsked) {
  struct Case {
    std::vector<std::string> options;
    bool lx_map, json_file, dot_file;
  };
  // The flags tell what stands in the work folder itself. The last case expects nothing there
  // although it asks for all three formats, because pmf[maps] sends them to the subfolder; the run
  // after the loop looks for them there.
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
  // The script stands in single quotes for the shell, so it must hold none itself. Both
  // check_schema() and validate() raise an exception on failure, which ends Python with a status
  // other than 0. A missing file or module gives the same result, and its message is dropped; a
  // false therefore means something only beside files that are accepted.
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
  // calc.h is copied but not named as a source. The output is calc.json, after the first source in
  // the list.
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
  // Holds function ids, not names: 1 is main, the one function that no call site leads to. Both
  // helpers and walk are called.
  EXPECT_EQ(data["top_level"], json::array({1}));
}

TEST(JsonData, Functions) {
  IsolatedLx lx;
  json data = json_of(run_on_fixture(lx, {"--format=json"}));
  struct Case {
    const char* name;
    int source, header_line, body_line, last_line, lines, calls;
  };
  // Ordered by source, then by line, and the position is the id that calls and identifiers refer
  // to. The length counts from the header line to the last line, both included: main has 15 - 9 +
  // 1 = 7. The two functions named helper stay separate records.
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
  // ASSERT, because the loop indexes the array by the positions of the table.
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

// A bare quote in the path would end the JSON string early and make parse() throw. The folder is
// part of the recorded path but not of the output's place: c.json stands in the work folder.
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
    // The bytes are compared before Graphviz runs; rendering then shows that the expected text is
    // also valid DOT, which equality alone does not.
    EXPECT_EQ(read_file(dot), read_file(fixture(std::string("query/") + c.expected))) << c.expected;
    std::string render = "dot -Tsvg " + shell_quote(dot) + " -o " + shell_quote(dot + ".svg");
    EXPECT_EQ(std::system(render.c_str()), 0) << c.expected;
    EXPECT_NE(read_file(dot + ".svg").find("<svg"), std::string::npos);
  }
}

// A source path of bytes that are no UTF-8, of control characters, or with
// "&", which Graphviz reads as the start of a character reference.
struct OddPath {
  const char* path;        // source i defines f<i>
  const char* dot_label;   // the path as the DOT label holds it
  const char* drawn;       // the path as Graphviz draws it
  const char* json_path;   // "path" of the JSON (UTF-8)
  const char* path_bytes;  // "path_bytes" of the JSON, or nullptr when absent
};

// U+FFFD, the stand-in of a byte that is no UTF-8.
#define LX_FFFD "\xEF\xBF\xBD"

const OddPath kOddPaths[] = {
    {"p\x80q.c", "p\\\\x80q.c", "p\\x80q.c", "p" LX_FFFD "q.c", "cIBxLmM="},
    {"\x80.c", "\\\\x80.c", "\\x80.c", LX_FFFD ".c", "gC5j"},
    {"\x80\x81.c", "\\\\x80\\\\x81.c", "\\x80\\x81.c", LX_FFFD LX_FFFD ".c", "gIEuYw=="},
    // A surrogate's encoding is no UTF-8: each of its bytes is a stand-in.
    {"s\xED\xA0\x80.c", "s\\\\xed\\\\xa0\\\\x80.c", "s\\xed\\xa0\\x80.c",
     "s" LX_FFFD LX_FFFD LX_FFFD ".c", "c+2ggC5j"},
    // Control characters (C0, DEL, C1) draw nothing; U+FFFE is no XML.
    {"c\001d\177.c", "c\\\\x01d\\\\x7f.c", "c\\x01d\\x7f.c", "c\001d\177.c", nullptr},
    {"u\xC2\x85v.c", "u\\\\xc2\\\\x85v.c", "u\\xc2\\x85v.c", "u\xC2\x85v.c", nullptr},
    {"\xEF\xBF\xBE.c", "\\\\xef\\\\xbf\\\\xbe.c", "\\xef\\xbf\\xbe.c", "\xEF\xBF\xBE.c", nullptr},
    {"e&#1;f.c", "e&amp;#1;f.c", "e&#1;f.c", "e&#1;f.c", nullptr},
    {"q\"b.c", "q\\\"b.c", "q\"b.c", "q\"b.c", nullptr},
};
// Tab and line end separate the words of a command line; a pattern finds
// such a name.
const OddPath kBlankPath = {"n\nl\tt.c", "n\\\\x0al\\\\x09t.c", "n\\x0al\\x09t.c", "n\nl\tt.c",
                            nullptr};

std::string hex_of(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// The standard output of a python3 script given `arguments`, parsed as JSON.
json python_json(const char* script, const std::vector<std::filesystem::path>& arguments) {
  std::string command = "/usr/bin/python3 -c " + shell_quote(script);
  for (const auto& argument : arguments) command += " " + shell_quote(argument.string());
  test::ShellResult result = test::run_shell(command + " 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return result.exit_code == 0 ? json::parse(result.output) : json();
}

// The texts of an SVG file, parsed by an XML parser that refuses what is
// not well-formed.
constexpr const char* kSvgTexts =
    "import json, sys, xml.etree.ElementTree as tree\n"
    "svg = tree.parse(sys.argv[1]).getroot()\n"
    "print(json.dumps([t.text for t in svg.iter('{http://www.w3.org/2000/svg}text')]))";

// The hex of the bytes each source of a JSON file names: path_bytes in
// base64 where it is given, else the UTF-8 of path.
constexpr const char* kJsonPathBytes =
    "import base64, json, sys\n"
    "data = json.load(open(sys.argv[1], encoding='utf-8'))\n"
    "print(json.dumps([(base64.b64decode(s['path_bytes'], validate=True) if 'path_bytes' in s\n"
    "                   else s['path'].encode('utf-8')).hex() for s in data['sources']]))";

// The pages of a folder that are not UTF-8 or hold a control character.
constexpr const char* kBadPages =
    "import json, os, re, sys\n"
    "bad = []\n"
    "for name in os.listdir(os.fsencode(sys.argv[1])):\n"
    "    text = open(os.path.join(os.fsencode(sys.argv[1]), name), 'rb').read()\n"
    "    try:\n"
    "        if re.search('[\\x00-\\x08\\x0b-\\x1f\\x7f]', text.decode('utf-8')): "
    "bad.append(repr(name))\n"
    "    except UnicodeDecodeError:\n"
    "        bad.append(repr(name))\n"
    "print(json.dumps(bad))";

// Maps `sources` (named by `arguments`) with every output and checks each
// against the parts above: the DOT byte for byte, what Graphviz draws of
// it, the JSON under the schema and the real bytes of each path, the pages.
void check_odd_paths(const IsolatedLx& lx, const std::vector<std::string>& arguments,
                     const std::vector<OddPath>& sources) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    test::write_file(lx.work_dir() / sources[i].path,
                     "int f" + std::to_string(i) + "(void)\n{\n    return 0;\n}\n");
  }
  std::vector<std::string> options = {"--format=text,json,dot,html"};
  options.insert(options.end(), arguments.begin(), arguments.end());
  test::RunResult result = lx.run(options);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  std::string stem = std::string(sources[0].path, std::strlen(sources[0].path) - 2);
  std::filesystem::path dot = lx.work_dir() / (stem + ".dot");
  std::string expected_dot = "digraph calls {\n  rankdir=LR;\n  node [shape=box];\n";
  json drawn = json::array();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::string f = "f" + std::to_string(i);
    expected_dot += "  " + f + " [label=\"" + f + "\\n" + sources[i].dot_label + ":1\"];\n";
    drawn.push_back(f);
    drawn.push_back(std::string(sources[i].drawn) + ":1");
  }
  EXPECT_EQ(read_file(dot), expected_dot + "}\n");
  std::filesystem::path svg = lx.work_dir() / "graph.svg";
  std::string render =
      "dot -Tsvg " + shell_quote(dot.string()) + " -o " + shell_quote(svg.string());
  ASSERT_EQ(std::system(render.c_str()), 0);
  EXPECT_EQ(python_json(kSvgTexts, {svg}), drawn);

  std::filesystem::path data_path = lx.work_dir() / (stem + ".json");
  EXPECT_TRUE(schema_accepts((test::source_root() / "docs" / "lx-map-data-1.schema.json").string(),
                             data_path));
  json data = json::parse(read_file(data_path));
  json real_bytes = json::array();
  ASSERT_EQ(data["sources"].size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const json& source = data["sources"][i];
    EXPECT_EQ(source["path"], sources[i].json_path) << i;
    EXPECT_EQ(source.value("path_bytes", "(none)"),
              sources[i].path_bytes ? sources[i].path_bytes : "(none)")
        << i;
    real_bytes.push_back(hex_of(sources[i].path));
  }
  EXPECT_EQ(python_json(kJsonPathBytes, {data_path}), real_bytes);
  EXPECT_EQ(python_json(kBadPages, {lx.work_dir() / (stem + ".html")}), json::array());
  EXPECT_TRUE(lx.leftovers().empty());
}

TEST(OddPaths, EveryOutputStaysValidAndTheJsonNamesTheRealFile) {
  IsolatedLx named;
  std::vector<std::string> arguments;
  for (const OddPath& source : kOddPaths) arguments.push_back(source.path);
  check_odd_paths(named, arguments, {std::begin(kOddPaths), std::end(kOddPaths)});
  IsolatedLx found;
  check_odd_paths(found, {"*.c"}, {kBlankPath});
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
