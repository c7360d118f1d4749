// The values of the derived sections, made from a small table by hand:
//   0 a   lines  1..10
//   1 b   lines 11..20
//   2 b   lines 31..35   (a second b, as two static functions in two sources)
//   3 c   lines 21..25
//   4 d   lines  5..7    (inside a: a holds them, being first in the table)
// Lines 26..30 and from 36 on lie outside every function.
#include "map/section_data.h"

#include <gtest/gtest.h>

#include "map/calling_sequences.h"
#include "map/function_names.h"
#include "map/function_table.h"
#include "object_fixture.h"
#include "project/project_file.h"
#include "project/source_lines.h"
#include "test_util.h"

namespace lx {
namespace {

using test::make_function;

// The table is not in line order: the second b (31) stands before c (21), and d starts inside a. A
// search that took the records as sorted by line would give wrong holders.
FunctionTable small_table() {
  FunctionTable table;
  table.assign({make_function("a", 1, 10), make_function("b", 11, 10), make_function("b", 31, 5),
                make_function("c", 21, 5), make_function("d", 5, 3)});
  return table;
}

// hold_lines appends, so the result starts from a new vector and holds one entry for each line
// given, in the same order.
std::vector<HeldLine> held(const FunctionTable& table, const std::vector<std::int32_t>& lines) {
  std::vector<HeldLine> out;
  hold_lines(table, lines, out);
  return out;
}

TEST(SectionData, EachLineWithTheFirstFunctionThatHoldsIt) {
  FunctionTable table = small_table();
  std::vector<HeldLine> out = {{99, 99}};  // appended to, not replaced
  hold_lines(table, std::vector<std::int32_t>{1, 6, 10, 11, 26, 31, 35, 36, 0, -3}, out);
  const std::vector<std::int32_t> holders = {99, 0, 0, 0, 1, -1, 2, 2, -1, -1, -1};
  // An ASSERT, because the loop below indexes holders by the size of out.
  ASSERT_EQ(out.size(), holders.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_EQ(out[i].function, holders[i]) << "line " << out[i].line;
}

TEST(SectionData, CallersOnceForEachRunOfCallsFromOneName) {
  FunctionTable table = small_table();
  // Gives each record the first record of the same name, so the two b compare equal.
  std::vector<std::int32_t> first_of_name = first_records_of_names(table);
  struct Case {
    const char* what;
    std::vector<std::int32_t> lines;
    std::vector<std::int32_t> callers;
  };
  const Case cases[] = {
      {"no call", {}, {}},
      {"two calls from b", {12, 15}, {1}},
      {"the second b continues the run of the first", {12, 32}, {1}},
      {"and the first the run of the second", {32, 12}, {2}},
      {"a call outside every function ends no run", {12, 27, 13}, {1}},
      {"a caller met again after another is listed again", {2, 12, 3}, {0, 1, 0}},
      {"only calls outside every function", {27, 40}, {}},
      {"a line of d inside a is a's", {6}, {0}},
  };
  for (const Case& c : cases) {
    std::vector<std::int32_t> callers;
    callers_of_calls(held(table, c.lines), first_of_name, callers);
    EXPECT_EQ(callers, c.callers) << c.what;
  }
}

TEST(SectionData, IdentifierUsersOnceAndUsesOutsideByLine) {
  FunctionTable table = small_table();
  // One object serves all the cases, in order, as it would serve one identifier after another. The
  // last two cases depend on this: a was already met in the case before, and must be listed again.
  IdentifierUses uses(table);
  struct Case {
    const char* what;
    std::vector<std::int32_t> lines;
    std::vector<std::pair<std::int32_t, std::int32_t>> references;  // function, line
  };
  const Case cases[] = {
      {"each function once, at its first use", {2, 3, 12, 2}, {{0, 2}, {1, 12}}},
      {"functions of one name count as one", {32, 12}, {{2, 32}}},
      {"every use outside, even on one line", {27, 27, 3}, {{-1, 27}, {-1, 27}, {0, 3}}},
      {"the next identifier starts afresh", {3}, {{0, 3}}},
      {"and so does the one after it", {3, 6}, {{0, 3}}},
  };
  for (const Case& c : cases) {
    std::vector<ListReference> out;
    uses.references(held(table, c.lines), out);
    std::vector<std::pair<std::int32_t, std::int32_t>> got;
    for (const ListReference& r : out) got.emplace_back(r.function, r.line);
    EXPECT_EQ(got, c.references) << c.what;
  }
}

TEST(SectionData, RegisterEntryFindsTheSourceOfTheHeaderLine) {
  test::ScopedRun run;
  ASSERT_TRUE(append_record(test::project_record("a.c", 10)));
  ASSERT_TRUE(append_record(test::project_record("empty.c", 0)));
  ASSERT_TRUE(append_record(test::project_record("c.c", 20)));
  SourceLines sources;
  // The records must be appended before this, since the ranges are made from what the project
  // holds at the time of loading.
  ASSERT_TRUE(sources.load());
  FunctionTable table;
  table.assign({make_function("f", 10, 1), make_function("g", 11, 2), make_function("h", 30, 1),
                make_function("lost", 31, 1)});
  struct Case {
    std::int32_t function;
    bool found;
    std::int32_t source, local;
  };
  const Case cases[] = {{0, true, 1, 10}, {1, true, 3, 1}, {2, true, 3, 20}, {3, false, 0, 0}};
  for (const Case& c : cases) {
    RegisterEntry entry;
    EXPECT_EQ(register_entry(table, &sources, c.function, entry), c.found) << c.function;
    if (!c.found) continue;
    EXPECT_EQ(entry.function, c.function);
    EXPECT_EQ(entry.source, c.source) << c.function;
    EXPECT_EQ(entry.local_line, c.local) << c.function;
  }
  // With one source the header line is the line of the source.
  RegisterEntry entry;
  // Function 3 is the one that was not found above: without a source table no range is checked,
  // and the entry gets source 0.
  ASSERT_TRUE(register_entry(table, nullptr, 3, entry));
  EXPECT_EQ(entry.source, 0);
  EXPECT_EQ(entry.local_line, 31);
}

TEST(SectionData, SourceLinesWithANegativeCountScanFromTheFirst) {
  test::ScopedRun run;
  // Bases 0, 10, 5: c.c starts before b.c ends, and the first that holds a line wins.
  ASSERT_TRUE(append_record(test::project_record("a.c", 10)));
  ASSERT_TRUE(append_record(test::project_record("b.c", -5)));
  ASSERT_TRUE(append_record(test::project_record("c.c", 20)));
  SourceLines sources;
  ASSERT_TRUE(sources.load());
  struct Case {
    std::int32_t g, record, first;
  };
  const Case cases[] = {{7, 1, 1}, {10, 1, 1}, {11, 3, 6}, {25, 3, 6}, {26, 0, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    // find also gives the first line of the source it found, 6 for c.c, from which a local line
    // can be counted. When no source holds the line, both numbers are 0.
    std::int32_t first = 0;
    EXPECT_EQ(sources.find(c.g, first), c.record) << c.g;
    EXPECT_EQ(first, c.first) << c.g;
  }
}

// The fourth field decides on External, where -1 means a function without a record; the last, when
// not 0, is the line referred back to. The entry's own number and depth do not show in the text,
// so they have to be added elsewhere.
TEST(SectionData, TextOfATreeEntry) {
  struct Case {
    CallTree::Entry entry;
    const char* text;
  };
  const Case cases[] = {
      {{1, 0, "main", 0, 0}, "main ()"},
      {{2, 1, "parse", 3, 0}, "parse ()"},
      {{7, 3, "parse", 3, 2}, "parse () ... [L-2]"},
      {{8, 1, "printf", -1, 0}, "printf () External"},
  };
  // The old content shows that the text is replaced, not appended to, so one string can serve many
  // entries.
  std::string text = "left over";
  for (const Case& c : cases) {
    tree_entry_text(c.entry, text);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
}  // namespace lx
