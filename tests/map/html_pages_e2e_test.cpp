// End-to-end tests of the linked pages: the real lx binary writes the
// folder NAME.html/ for a fixture, and its pages must equal, byte for byte,
// the pages derived by hand in tests/fixtures/html/. What the pages do in a
// browser is tested in tests/browser/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "test_util.h"

namespace lx {
namespace {

namespace fs = std::filesystem;
using test::fixture;
using test::IsolatedLx;
using test::read_file;

constexpr const char kPages[] = "--format=text,html";

void copy_fixtures(const IsolatedLx& lx, const std::string& folder,
                   const std::vector<std::string>& names) {
  for (const std::string& name : names)
    fs::copy_file(fixture(folder + "/" + name), lx.work_dir() / name);
}

std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The line of a page that holds `anchor` ("id=\"L6\"" and the like).
std::string line_with(const std::string& page, const std::string& anchor) {
  std::size_t at = page.find(anchor);
  if (at == std::string::npos) return "";
  std::size_t begin = page.rfind('\n', at) + 1;
  return page.substr(begin, page.find('\n', at) - begin);
}

TEST(HtmlPages, OneSourceGivesTheHandDerivedPages) {
  IsolatedLx lx;
  copy_fixtures(lx, "html/tiny", {"tiny.c"});
  test::RunResult result = lx.run({kPages, "tiny.c"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  fs::path folder = lx.work_dir() / "tiny.html";
  fs::path expected = fixture("html/tiny/expected");
  std::set<std::string> wanted = files_in(expected);
  wanted.insert({"lx.css", "lx.js"});
  EXPECT_EQ(files_in(folder), wanted);
  for (const auto& entry : fs::directory_iterator(expected)) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(read_file(folder / name), read_file(entry.path())) << name;
  }
  EXPECT_TRUE(lx.leftovers().empty());
}

// The map beside the pages is the map lx writes without them.
TEST(HtmlPages, TheTextMapStaysTheSame) {
  for (bool pages : {false, true}) {
    IsolatedLx lx;
    copy_fixtures(lx, "html/project", {"main.c", "util.c", "other.c", "util.h"});
    std::vector<std::string> arguments = {"main.c", "util.c", "other.c"};
    if (pages) arguments.insert(arguments.begin(), kPages);
    test::RunResult result = lx.run(arguments);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    static std::string without;
    std::string map = read_file(lx.work_dir() / "main.lx");
    if (!pages) without = map;
    EXPECT_EQ(map, without);
    EXPECT_EQ(fs::exists(lx.work_dir() / "main.html"), pages);
  }
}

TEST(HtmlPages, SeveralSourcesLinkAcrossPages) {
  IsolatedLx lx;
  copy_fixtures(lx, "html/project", {"main.c", "util.c", "other.c", "util.h"});
  test::RunResult result = lx.run({kPages, "main.c", "util.c", "other.c"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  fs::path folder = lx.work_dir() / "main.html";
  std::string main_page = read_file(folder / "s1.html");
  std::string util_page = read_file(folder / "s2.html");
  struct Case {
    const std::string* page;
    const char* anchor;
    const char* line;
  };
  const Case cases[] = {
      // The source's own markup is text; the global and the local line stand in front.
      {&main_page, "id=\"L1\"",
       "<span id=\"L1\" class=\"c\"><i>G-1      L-1      Comment  | </i>/* main.c: &lt;b&gt;not "
       "bold&lt;/b&gt; "
       "&amp; &quot;quoted&quot; &lt;/pre&gt; */</span>"},
      // helper has two definitions: util.c's (G-15) sorts before other.c's (G-37).
      {&main_page, "id=\"L6\"",
       "<span id=\"L6\"><i>G-6      L-6      B1       | </i>    int total = <a "
       "href=\"s2.html#L5\">helper</a>"
       "<a class=\"alt\" href=\"s3.html#L1\" data-n=\"2\" aria-label=\"definition "
       "2\"></a>(1);</span>"},
      {&main_page, "id=\"L8\"",
       "<span id=\"L8\"><i>G-8      L-8      B1       | </i>    <a "
       "href=\"s2.html#L23\">report</a>(&quot;&lt;"
       "script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;, total);</span>"},
      // A preprocessor line, and a call of an undefined function.
      {&util_page, "id=\"L1\"",
       "<span id=\"L1\" class=\"p\"><i>G-11     L-1               | </i>#include "
       "&lt;stdio.h&gt;</span>"},
      {&util_page, "id=\"L25\"",
       "<span id=\"L25\"><i>G-35     L-25     B1       | </i>    <span class=\"x\" "
       "title=\"external\">printf"
       "</span>(&quot;%s %d\\n&quot;, text, value);</span>"},
      // The callers of walk: step (util.c line 20) and main (main.c line 7), in line order.
      {&util_page, "<li><a href=\"s1.html#L7\">",
       "<li><a href=\"s1.html#L7\">main ()</a> main.c: <a href=\"s1.html#L7\">G-7</a></li>"},
      {&util_page, "<li><a href=\"#L20\">",
       "<li><a href=\"#L20\">step ()</a> util.c: <a href=\"#L20\">G-30</a></li>"},
  };
  for (const Case& c : cases) EXPECT_EQ(line_with(*c.page, c.anchor), c.line) << c.anchor;
}

// A source of more lines than a page holds goes on on a second page, and
// links to its later lines name that page.
TEST(HtmlPages, LongSourcesGoOnOnFurtherPages) {
  IsolatedLx lx;
  std::string source = "int last(void);\nint first(void)\n{\n    return last();\n}\n";
  for (int i = 0; i < 15000; ++i) source += "\n";
  source += "int last(void)\n{\n    return 0;\n}\n";  // lines 15006 to 15009
  test::write_file(lx.work_dir() / "long.c", source);
  test::RunResult result = lx.run({kPages, "long.c"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  fs::path folder = lx.work_dir() / "long.html";
  std::string first = read_file(folder / "s1.html");
  std::string second = read_file(folder / "s1-2.html");
  EXPECT_NE(first.find("<span id=\"L15000\">"), std::string::npos);
  EXPECT_EQ(first.find("<span id=\"L15001\">"), std::string::npos);
  EXPECT_NE(first.find("<a href=\"s1-2.html\" rel=\"next\">lines after</a>"), std::string::npos);
  EXPECT_EQ(line_with(first, "id=\"L4\""),
            "<span id=\"L4\"><i>L-4      B1       | </i>    return <a "
            "href=\"s1-2.html#L15006\">last</a>();</span>");
  // Its name (the second of the table) links to its information block, before
  // line 15007 on the same page.
  EXPECT_EQ(line_with(second, "id=\"L15006\""),
            "<span id=\"L15006\"><i>L-15006           | </i>int <a class=\"d\" href=\"#i1\" "
            "title=\"callers\">last</a>(void)</span>");
  EXPECT_NE(
      second.find(
          "<li><a href=\"s1.html#L4\">first ()</a> long.c: <a href=\"s1.html#L4\">L-4</a></li>"),
      std::string::npos);
  EXPECT_NE(second.find("<a href=\"s1.html\" rel=\"prev\">lines before</a>"), std::string::npos);
}

// With many sources the index keeps the sums, and the rows of the sources
// stand on pages of their own.
TEST(HtmlPages, ManySourcesHaveTheirTotalsOnPagesOfTheirOwn) {
  IsolatedLx lx;
  std::string list;
  for (int i = 1; i <= 1001; ++i) {
    std::string name = "f" + std::to_string(i) + ".c";
    test::write_file(lx.work_dir() / name,
                     "int f" + std::to_string(i) + "(void)\n{\n    return 0;\n}\n");
    list += name + "\n";
  }
  test::write_file(lx.work_dir() / "many.opt", list);
  test::RunResult result = lx.run({kPages, "uof[many]"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  fs::path folder = lx.work_dir() / "f1.html";
  std::string index = read_file(folder / "index.html");
  EXPECT_EQ(index.find("<tr><td>F-1</td>"), std::string::npos);
  EXPECT_NE(index.find(
                "<tfoot><tr><td></td><td>Totaly</td><td class=\"n\">4004</td><td class=\"n\">0</td>"
                "<td class=\"n\">0</td><td class=\"n\">4004</td><td class=\"n\">1001</td>"
                "<td class=\"n\">0</td><td></td></tr></tfoot>"),
            std::string::npos);
  EXPECT_NE(index.find("<p>The sources: <a href=\"totals1.html\">1 to 1001</a>.</p>"),
            std::string::npos);
  std::string rows = read_file(folder / "totals1.html");
  EXPECT_NE(
      rows.find(
          "<tr><td>F-1001</td><td><a href=\"s1001.html\">f1001.c</a></td><td class=\"n\">4</td>"),
      std::string::npos);
  EXPECT_EQ(rows.find("<tfoot>"), std::string::npos);
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

// 3000 identifiers used 20 times each on lines of their own fill two pages
// of identifiers (about 1.5 MB each at most) and the listing five pages.
TEST(HtmlPages, LargeSectionsGoOnOverPagesOfBoundedSize) {
  IsolatedLx lx;
  std::string source;
  for (int i = 0; i < 3000; ++i) source += "int v" + std::to_string(i) + ";\n";
  source += "int main(void)\n{\n";
  for (int k = 0; k < 20; ++k) {
    for (int i = 0; i < 3000; ++i)
      source += "    v" + std::to_string(i) + " = " + std::to_string(k) + ";\n";
  }
  source += "    return 0;\n}\n";
  test::write_file(lx.work_dir() / "split.c", source);
  test::RunResult result = lx.run({kPages, "split.c"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  fs::path folder = lx.work_dir() / "split.html";
  std::set<std::string> pages;
  for (const std::string& name : files_in(folder)) {
    if (name.ends_with(".html")) pages.insert(name);
    EXPECT_LT(fs::file_size(folder / name), std::size_t{1700000}) << name;
  }
  EXPECT_EQ(pages, (std::set<std::string>{"i1.html", "i2.html", "identifiers.html", "index.html",
                                          "s1.html", "s1-2.html", "s1-3.html", "s1-4.html",
                                          "s1-5.html", "t1.html"}));
  std::string first = read_file(folder / "i1.html"), second = read_file(folder / "i2.html");
  EXPECT_EQ(count_of(first, "<dt id=\"v-") + count_of(second, "<dt id=\"v-"), 3000u);
  // The names in byte order: v0, v1, v10, v100, v1000, v1001, ...
  std::string index = read_file(folder / "identifiers.html");
  std::size_t cut = count_of(first, "<dt id=\"v-");
  EXPECT_NE(index.find("<td><a href=\"i1.html\">i1.html</a></td><td><code>v0</code></td>"),
            std::string::npos);
  EXPECT_NE(index.find("<td><code>v999</code></td></tr>"), std::string::npos);
  EXPECT_GT(cut, 1000u);
  EXPECT_EQ(count_of(first, "</dl>"), 1u);
  // A run after it takes every page it finds for one of its own.
  std::set<std::string> made = files_in(folder);
  ASSERT_EQ(lx.run({kPages, "split.c"}).exit_code, 0);
  EXPECT_EQ(files_in(folder), made);
}

// A block lists the first 100 calls of its function; the callers page of
// the name lists them all.
TEST(HtmlPages, ManyCallsGoOnTheCallersPage) {
  IsolatedLx lx;
  std::string source = "int called(void)\n{\n    return 0;\n}\nint caller(void)\n{\n";
  for (int i = 0; i < 150; ++i) source += "    called();\n";  // lines 7 to 156
  source += "    return 0;\n}\n";
  test::write_file(lx.work_dir() / "calls.c", source);
  test::RunResult result = lx.run({kPages, "calls.c"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  fs::path folder = lx.work_dir() / "calls.html";
  std::string page = read_file(folder / "s1.html");
  std::string block = page.substr(page.find("<aside class=\"info\" id=\"i0\">"));
  block = block.substr(0, block.find("</aside>"));
  EXPECT_EQ(count_of(block, "#L"), 101u);  // the caller's name and 100 call lines
  EXPECT_NE(block.find(" <a href=\"#L106\">L-106</a></li>"), std::string::npos);
  EXPECT_NE(block.find("<p><a href=\"c0.html\">All 150 calls</a></p>"), std::string::npos);
  std::string all = read_file(folder / "c0.html");
  EXPECT_NE(
      all.find(
          "<h1>Callers of called ()</h1>\n<ul>\n<li><a href=\"s1.html#L7\">caller ()</a> calls.c: "
          "<a href=\"s1.html#L7\">L-7</a>"),
      std::string::npos);
  EXPECT_EQ(count_of(all, "s1.html#L"), 151u);
  EXPECT_NE(all.find("<a href=\"s1.html#L156\">L-156</a></li>\n</ul>"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder / "c1.html"));
  // A run after it takes every page it finds for one of its own.
  std::set<std::string> made = files_in(folder);
  ASSERT_EQ(lx.run({kPages, "calls.c"}).exit_code, 0);
  EXPECT_EQ(files_in(folder), made);
}

std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : files_in(folder)) contents[name] = read_file(folder / name);
  return contents;
}

// A large project's source pages are written by worker processes (here
// inside the copy that writes the pages beside the one that writes the
// JSON data); they are the pages written one after the other.
TEST(HtmlPages, PagesOfWorkersAreThePagesWrittenInTurn) {
  std::map<std::string, std::string> pages[2];
  for (int jobs : {1, 3}) {
    IsolatedLx lx;
    std::vector<std::string> arguments = {"--format=text,json,html"};
    for (int k = 0; k < 4; ++k) {
      std::string name = "part" + std::to_string(k) + ".c";
      std::string source = "int part" + std::to_string(k) + "(void)\n{\n    return part" +
                           std::to_string((k + 1) % 4) + "();\n}\n";
      for (int i = 0; i < 9000; ++i)
        source += "int x" + std::to_string(k) + "_" + std::to_string(i) + ";\n";
      test::write_file(lx.work_dir() / name, source);
      arguments.push_back(name);
    }
    test::RunResult result = lx.run(arguments, {"LX_JOBS=" + std::to_string(jobs)});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    pages[jobs == 1 ? 0 : 1] = folder_contents(lx.work_dir() / "part0.html");
  }
  for (const char* name : {"s1.html", "s2.html", "s3.html", "s4.html", "index.html"}) {
    EXPECT_EQ(pages[0].count(name), 1u) << name;
  }
  EXPECT_TRUE(pages[0] == pages[1]);
}

TEST(HtmlPages, AFolderThatCannotBeMadeIsAnError) {
  IsolatedLx lx;
  copy_fixtures(lx, "html/tiny", {"tiny.c"});
  test::write_file(lx.work_dir() / "tiny.html", "a file, not a folder\n");
  test::RunResult result = lx.run({kPages, "tiny.c"});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.output.find("Failed on create final map file"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("tiny.html"), std::string::npos) << result.output;
  EXPECT_EQ(read_file(lx.work_dir() / "tiny.html"), "a file, not a folder\n");
  EXPECT_TRUE(lx.leftovers().empty());
}

// A folder of pages already there is replaced whole: the pages of a larger
// project before (a second tree page, a second source) are gone with it.
// (A folder with files that lx does not write is refused:
// tests/hardening/output_commits_test.cpp.)
TEST(HtmlPages, AnExistingFolderIsReplacedWhole) {
  IsolatedLx lx;
  copy_fixtures(lx, "html/tiny", {"tiny.c"});
  fs::create_directory(lx.work_dir() / "tiny.html");
  for (const char* name : {"s1.html", "s2.html", "s2-2.html", "t2.html", "c7.html", "r3.js"})
    test::write_file(lx.work_dir() / "tiny.html" / name, "old");
  test::RunResult result = lx.run({kPages, "tiny.c"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  std::set<std::string> wanted = files_in(fixture("html/tiny/expected"));
  wanted.insert({"lx.css", "lx.js"});
  EXPECT_EQ(files_in(lx.work_dir() / "tiny.html"), wanted);
  EXPECT_EQ(read_file(lx.work_dir() / "tiny.html" / "s1.html"),
            read_file(fixture("html/tiny/expected/s1.html")));
  EXPECT_TRUE(lx.leftovers().empty());
}

}  // namespace
}  // namespace lx
