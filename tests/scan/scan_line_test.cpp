#include "scan/scan_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "options/settings.h"
#include "scan/scan_records_text.h"

namespace lx {
namespace {

using test::function_text;
using test::line_text;
using test::occurrence_text;
using test::texts_of;
using test::totals_text;
using Texts = std::vector<std::string>;

class RecordingSink : public ScanSink {
 public:
  static OccurrenceRecord record_of(ScannedName name) {
    OccurrenceRecord record;
    record.set_name(name.name);
    record.line = name.line;
    return record;
  }
  bool write_call(const ScannedName& call) override { return keep(calls, record_of(call)); }
  bool write_function(const FunctionRecord& function) override { return keep(functions, function); }
  bool write_identifier(const ScannedName& identifier) override {
    return keep(identifiers, record_of(identifier));
  }

  std::vector<OccurrenceRecord> calls;
  std::vector<FunctionRecord> functions;
  std::vector<OccurrenceRecord> identifiers;
  int writes_left = -1;  // fail every write once this reaches 0

 private:
  template <typename Record>
  bool keep(std::vector<Record>& records, const Record& record) {
    if (writes_left == 0) return false;
    if (writes_left > 0) --writes_left;
    records.push_back(record);
    return true;
  }
};

struct Scanned {
  bool ok = true;
  Texts lines;
  RecordingSink sink;
  ScanState state;
};

constexpr std::string_view kSource = "src.c";

// Feeds `text` line by line, each line with its newline (the last one may
// have none), then ends the source.
void scan_text(const std::string& text, Scanned& out) {
  out.state.source = kSource;
  out.state.sink = &out.sink;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (!scan_line(std::string_view(text).substr(start, end - start), out.state)) {
      out.ok = false;
      return;
    }
    out.lines.push_back(line_text(out.state.line));
    start = end;
  }
  out.ok = finish_scan(out.state);
}

struct Case {
  const char* name;
  std::string text;
  Texts lines;
  std::string totals;  // lines empty comment code blocks functions pp calls ids
  Texts identifiers;
  Texts calls = {};
  Texts functions = {};
};

const std::string a76(76, 'a');
const std::string a77(77, 'a');
const std::string a78(78, 'a');

const Case kCases[] = {
    {"empty_source", "", {}, "0 0 0 0 0 0 0 0 0", {}},
    // "#" is tried before the comment rule: inside a comment it still makes
    // a directive line, and the comment stays open.
    {"hash_before_comment_rule",
     "/* open\n#x\n*/\n",
     {"0/0 cm", "0/0 cbkp", "0/0 bm"},
     "3 0 2 1 1 0 1 0 0",
     {}},
    {"hash_right_after_comment_opener",
     "/*#if\nx */ y\n",
     {"0/0 ckp", "0/0 bk"},
     "2 0 0 2 1 0 1 0 1",
     {"y@2"}},
    // Inside a comment the last character of a line is never looked at, so
    // a last line "  b" without a newline stays empty.
    {"comment_rule_skips_last_character",
     "/*\n  a\n  b",
     {"0/0 cm", "0/0 cbm", "0/0 cbem"},
     "3 1 3 0 1 0 0 0 0",
     {}},
    {"comment_closes_on_last_character", "/*\nx */", {"0/0 cm", "0/0 bm"}, "2 0 2 0 1 0 0 0 0", {}},
    {"blank_line_inside_comment_counts_twice",
     "/*\n\n*/\n",
     {"0/0 cm", "0/0 cbem", "0/0 bm"},
     "3 1 3 0 1 0 0 0 0",
     {}},
    // Inside a character literal, as inside a string, "/*" and "//" are
    // part of the literal and open no comment.
    {"comment_openers_inside_char_literal_open_nothing",
     "c = '/*';\n*/ d;\nx = '//'; y;\n",
     {"0/0 k", "0/0 k", "0/0 k"},
     "3 0 0 3 0 0 0 0 4",
     {"c@1", "d@2", "x@3", "y@3"}},
    {"literals_hide_comments_braces_and_quotes",
     "s = \"/* { ' (\";\nc = '\"';\n",
     {"0/0 k", "0/0 k"},
     "2 0 0 2 0 0 0 0 2",
     {"s@1", "c@2"}},
    {"backslash_passes_over_next_character",
     R"c(s = "a\"b"; t;
\{
x = 1 \
{ y; }
c = '\'';
)c",
     {"0/0 k", "0/0 k", "0/0 k", "0/0 k", "0/0 k"},
     "5 0 0 5 0 0 0 0 5",
     {"s@1", "t@1", "x@3", "y@4", "c@5"}},
    // A literal goes on into the next line: its blanks and its "{" there
    // are neither a brace nor an empty line's.
    {"literal_continued_from_the_line_before",
     "s = \"ab\\\n   {x\" y;\n",
     {"0/0 sk", "0/0 k"},
     "2 0 0 2 0 0 0 0 2",
     {"s@1", "y@2"}},
    {"comment_ends_after_blanks",
     "/*\n   */ z;\n",
     {"0/0 cm", "0/0 bk"},
     "2 0 1 1 1 0 0 0 1",
     {"z@2"}},
    {"form_feed_and_carriage_return_are_code",
     "\f\n\r\n",
     {"0/0 k", "0/0 k"},
     "2 0 0 2 0 0 0 0 0",
     {}},
    // The pending identifier survives blank and directive lines and keeps
    // the line it was read on.
    {"pending_identifier_waits_for_next_non_blank",
     "{\n  a\n\n#if X\n  = b;\n}\n",
     {"1/0 k", "1/0 k", "1/0 e", "1/0 kp", "1/0 k", "0/0 k"},
     "6 1 0 5 0 0 1 0 2",
     {"a@2", "b@5"}},
    {"identifier_before_paren_on_later_line_is_dropped",
     "void f(void) {\n  foo\n    (x);\n  bar\n  ;\n}\n",
     {"1/0 k", "1/0 k", "1/0 k", "1/0 k", "1/0 k", "0/0 k"},
     "6 0 0 6 0 1 0 0 2",
     {"x@3", "bar@4"},
     {},
     {"f h1 b1 n6 e0 m0 k5 cb0 pp0 calls0"}},
    {"declarations_clear_the_function",
     "int f(void);\nint g(int a) \t;\nint h(x)\n;\n{ }\n",
     {"0/0 k", "0/0 k", "0/0 k", "0/0 k", "0/0 k"},
     "5 0 0 5 0 1 0 0 2",
     {"a@2", "x@3"},
     {},
     {"h h3 b5 n3 e0 m0 k0 cb0 pp0 calls0"}},
    {"k_and_r_definition",
     "int f(a)\nint a;\n{\n  return a;\n}\n",
     {"0/0 k", "0/0 k", "1/0 k", "1/0 k", "0/0 k"},
     "5 0 0 5 0 1 0 0 3",
     {"a@1", "a@2", "a@4"},
     {},
     {"f h1 b3 n5 e0 m0 k2 cb0 pp0 calls0"}},
    {"file_level_initializer_names_a_function",
     "int a = f(1), b;\nstruct t { int c; };\nint d[] = { g(2) };\n",
     {"0/0 k", "0/0 k", "0/0 k"},
     "3 0 0 3 0 1 0 1 5",
     {"a@1", "b@1", "t@2", "c@2", "d@3"},
     {"g@3"},
     {"f h1 b2 n2 e0 m0 k0 cb0 pp0 calls0"}},
    {"struct_at_file_level",
     "struct s { int a; };\n",
     {"0/0 k"},
     "1 0 0 1 0 0 0 0 2",
     {"s@1", "a@1"}},
    {"one_line_function",
     "int f(void) { return g(1); } int x;\n",
     {"0/0 k"},
     "1 0 0 1 0 1 0 1 1",
     {"x@1"},
     {"g@1"},
     {"f h1 b1 n1 e0 m0 k0 cb0 pp0 calls1"}},
    // Comment lines and "/*" count from the header line on; "//", empty,
    // code and directive lines once the body is open; nothing of the line
    // with the closing brace.
    {"function_counts_from_header_and_body",
     "/* lead */ int f(int a) /* one */\n/* two */\n// line comment before body\n{\n"
     "  /* three */\n\n  // four\n#if A\n  x = 1; // five\n}  /* after */ y;\n",
     {"0/0 k", "0/0 m", "0/0 m", "1/0 k", "1/0 m", "1/0 e", "1/0 m", "1/0 kp", "1/0 k", "0/0 k"},
     "10 1 4 5 8 1 1 0 3",
     {"a@1", "x@9", "y@10"},
     {},
     {"f h1 b4 n10 e1 m4 k2 cb5 pp1 calls0"}},
    {"name_search",
     "{\n  a.b(x);\n  p->f(y);\n  (*fp)(z);\n  foo \t(1);\n  if (x) while(y) return (0);\n"
     "  sizeof (int);\n  bar\n  (2);\n(w);\n}\n",
     {"1/0 k", "1/0 k", "1/0 k", "1/0 k", "1/0 k", "1/0 k", "1/0 k", "1/0 k", "1/0 k", "1/0 k",
      "0/0 k"},
     "11 0 0 11 0 0 0 3 7",
     {"x@2", "y@3", "fp@4", "z@4", "x@6", "y@6", "w@10"},
     {"b@2", "f@3", "foo@5"}},
    {"name_at_line_start",
     "{\ng (1);\n}\n",
     {"1/0 k", "1/0 k", "0/0 k"},
     "3 0 0 3 0 0 0 1 0",
     {},
     {"g@2"}},
    {"names_of_77_characters",
     "{\n" + a77 + "();\n9" + a76 + "(1);\n}\n",
     {"1/0 k", "1/0 k", "1/0 k", "0/0 k"},
     "4 0 0 4 0 0 0 2 0",
     {},
     {a77 + "@2", "9" + a76 + "@3"}},
    {"names_with_dots_and_arrows",
     "p->next->val = 0;\na . b;\ns.x->y = q-r;\nz->\n",
     {"0/0 k", "0/0 k", "0/0 k", "0/0 k"},
     "4 0 0 4 0 0 0 0 7",
     {"p.next.val@1", "a@2", "b@2", "s.x.y@3", "q@3", "r@3", "z.@4"}},
    // The 78th character is "." or the start of "->": the name keeps its
    // first 77 characters.
    {"identifiers_of_77_characters",
     a77 + ";\n" + a77 + ".b;\n" + a77 + "->c;\n",
     {"0/0 k", "0/0 k", "0/0 k"},
     "3 0 0 3 0 0 0 0 5",
     {a77 + "@1", a77 + "@2", "b@2", a77 + "@3", "c@3"}},
    {"numbers_and_keywords",
     "x2 = 0x1F + 10L + 1e5 + 1.5f + .5e3;\nunsigned int u; struct s; __far y; Int z; _far w;\n",
     {"0/0 k", "0/0 k"},
     "2 0 0 2 0 0 0 0 7",
     {"x2@1", "u@2", "s@2", "y@2", "Int@2", "z@2", "w@2"}},
    {"paren_depth_wraps_modulo_32",
     "{\n" + std::string(31, '(') + "\n((\n))\n}\n",
     {"1/0 k", "1/31 k", "1/1 k", "1/0 k", "0/0 k"},
     "5 0 0 5 0 0 0 0 0",
     {}},
    {"fifteen_levels",
     std::string(15, '{') + "\n" + std::string(15, '}') + "\n",
     {"15/0 k", "0/0 k"},
     "2 0 0 2 0 0 0 0 0",
     {}},
    // The record of a body still open at the end is written as it stands;
    // a header without a body is not a function.
    {"source_ends_inside_body",
     "void f(void)\n{\n  g();\n",
     {"0/0 k", "1/0 k", "1/0 k"},
     "3 0 0 3 0 1 0 1 0",
     {},
     {"g@3"},
     {"f h1 b2 n3 e0 m0 k2 cb0 pp0 calls1"}},
    {"source_ends_after_header",
     "int f(void)\nx",
     {"0/0 k", "0/0 k"},
     "2 0 0 2 0 0 0 0 1",
     {"x@2"}},
    // A directive that ends in a backslash goes on in the next line, which
    // is counted as a directive and not looked at.
    {"continued_directive_is_not_scanned",
     "#define CHECK(x) { \\\n    if (!(x)) \\\n      fail(); \\\n  }\nint g;\n",
     {"0/0 kp", "0/0 kp", "0/0 kp", "0/0 kp", "0/0 k"},
     "5 0 0 5 0 0 4 0 1",
     {"g@5"}},
    {"continued_directive_in_body",
     "void f(void)\n{\n#define M(a) \\\n  do { a; } while (0)\n  M(1);\n}\n",
     {"0/0 k", "1/0 k", "1/0 kp", "1/0 kp", "1/0 k", "0/0 k"},
     "6 0 0 6 0 1 2 1 0",
     {},
     {"M@5"},
     {"f h1 b2 n6 e0 m0 k2 cb0 pp2 calls1"}},
    {"backslash_before_other_characters_does_not_continue",
     "#define A \\ x\n{ y; }\n",
     {"0/0 kp", "0/0 k"},
     "2 0 0 2 0 0 1 0 1",
     {"y@2"}},
    {"comment_line_ending_in_backslash_does_not_continue",
     "// note \\\ny;\n",
     {"0/0 m", "0/0 k"},
     "2 0 1 1 1 0 0 0 1",
     {"y@2"}},
    {"hash_inside_comment_does_not_continue",
     "/*\n#if 0 \\\n*/\nz;\n",
     {"0/0 cm", "0/0 cbkp", "0/0 bm", "0/0 k"},
     "4 0 2 2 1 0 1 0 1",
     {"z@4"}},
    // After its "#" a directive is looked at only for comments and for the
    // literals that hide comment marks: a comment that opens there goes on
    // into the next line, and one that ends there ends, also on the lines
    // that continue it. Nothing of it is counted as a comment.
    {"comment_opened_on_directive_goes_on",
     "#if 1 /* a\n   b */\nint x;\n",
     {"0/0 ckp", "0/0 bm", "0/0 k"},
     "3 0 1 2 0 0 1 0 1",
     {"x@3"}},
    {"comment_closed_on_directive_ends",
     "/*\n#endif */\nint x;\n",
     {"0/0 cm", "0/0 bkp", "0/0 k"},
     "3 0 1 2 1 0 1 0 1",
     {"x@3"}},
    {"comment_closed_on_directive_after_opener",
     "x; /*#if 0*/ y;\nz;\n",
     {"0/0 kp", "0/0 k"},
     "2 0 0 2 1 0 1 0 2",
     {"x@1", "z@2"}},
    {"comment_through_continued_directive",
     "#define A 1 /* x \\\n  y */ + 2\nz;\n",
     {"0/0 ckp", "0/0 bkp", "0/0 k"},
     "3 0 0 3 0 0 2 0 1",
     {"z@3"}},
    {"literals_on_directives_hide_comment_marks",
     "#include \"a/*b\"\n#define C '/*'\n#define S \"x\\\" /*\"\nint y;\n",
     {"0/0 kp", "0/0 kp", "0/0 kp", "0/0 k"},
     "4 0 0 4 0 0 3 0 1",
     {"y@4"}},
    {"line_comment_on_directive_hides_comment_opener",
     "#define D 1 // a /* b\nint w;\n",
     {"0/0 kp", "0/0 k"},
     "2 0 0 2 0 0 1 0 1",
     {"w@2"}},
    {"line_comment_and_string_go_on_with_directive",
     "#define E 1 // a \\\n  /* b\n#define F \"a \\\n /* b\"\nint v;\n",
     {"0/0 kp", "0/0 kp", "0/0 kp", "0/0 kp", "0/0 k"},
     "5 0 0 5 0 0 4 0 1",
     {"v@5"}},
    {"continuation_into_last_line",
     "#define F \\\n  {",
     {"0/0 kp", "0/0 kp"},
     "2 0 0 2 0 0 2 0 0",
     {}},
    {"continuation_at_end_of_file", "#define G \\", {"0/0 kp"}, "1 0 0 1 0 0 1 0 0", {}},
    // A literal still open at a line end escaped by an odd run of
    // backslashes goes on in the next line: its braces, parentheses and
    // names are text.
    {"continued_string_at_file_level",
     "MODULE_PARM_DESC(x, \"a \\\nb (c) \\\nd\");\nint f(void)\n{\n}\n",
     {"0/1 sk", "0/1 sk", "0/0 k", "0/0 k", "1/0 k", "0/0 k"},
     "6 0 0 6 0 1 0 0 1",
     {"x@1"},
     {},
     {"f h4 b5 n3 e0 m0 k1 cb0 pp0 calls0"}},
    {"continued_string_in_body",
     "void f(void)\n{\n  g(\"a \\\nb (c)\");\n  h();\n}\n",
     {"0/0 k", "1/0 k", "1/1 sk", "1/0 k", "1/0 k", "0/0 k"},
     "6 0 0 6 0 1 0 2 0",
     {},
     {"g@3", "h@5"},
     {"f h1 b2 n6 e0 m0 k4 cb0 pp0 calls2"}},
    {"even_backslashes_do_not_continue",
     "{\n  s = \"a \\\\\n  t;\n}\n",
     {"1/0 k", "1/0 sk", "1/0 k", "0/0 k"},
     "4 0 0 4 0 0 0 0 2",
     {"s@2", "t@3"}},
    {"three_backslashes_continue",
     "{\n  s = \"a \\\\\\\n  t\";\n}\n",
     {"1/0 k", "1/0 sk", "1/0 k", "0/0 k"},
     "4 0 0 4 0 0 0 0 1",
     {"s@2"}},
    {"continued_char_literal",
     "{\n  c = '\\\nn';\n  d;\n}\n",
     {"1/0 k", "1/0 qk", "1/0 k", "1/0 k", "0/0 k"},
     "5 0 0 5 0 0 0 0 2",
     {"c@2", "d@4"}},
    // The later keywords are never calls nor identifiers, and never a
    // function name at file level: their parenthesis just counts.
    {"attribute_on_the_line_before_a_header",
     "__attribute__((cold))\nstatic void f(void)\n{\n}\n",
     {"0/0 k", "0/0 k", "1/0 k", "0/0 k"},
     "4 0 0 4 0 1 0 0 1",
     {"cold@1"},
     {},
     {"f h2 b3 n3 e0 m0 k1 cb0 pp0 calls0"}},
    {"declspec_before_a_header",
     "__declspec(dllexport) int f(void)\n{\n}\n",
     {"0/0 k", "1/0 k", "0/0 k"},
     "3 0 0 3 0 1 0 0 1",
     {"dllexport@1"},
     {},
     {"f h1 b2 n3 e0 m0 k1 cb0 pp0 calls0"}},
    {"static_assert_and_typeof",
     "_Static_assert(sizeof(int) == 4, \"int\");\nint f(int x)\n{\n  __typeof__(x) y = g(x);\n"
     "  _Static_assert(1, \"one\");\n  return y;\n}\n",
     {"0/0 k", "0/0 k", "1/0 k", "1/0 k", "1/0 k", "1/0 k", "0/0 k"},
     "7 0 0 7 0 1 0 1 5",
     {"x@2", "x@4", "y@4", "x@4", "y@6"},
     {"g@4"},
     {"f h2 b3 n6 e0 m0 k4 cb0 pp0 calls1"}},
    {"later_keywords_are_no_identifiers",
     "_Bool b; char *restrict p; restricted s; _Atomic int __thread t;\n",
     {"0/0 k"},
     "1 0 0 1 0 0 0 0 5",
     {"b@1", "p@1", "restricted@1", "s@1", "t@1"}},
    // Each #elif or #else sets the depths back to those at its #if; the
    // #endif of a conditional with such a branch sets them to those at the
    // end of its first branch. Directive lines hold the depths after that.
    {"branches_each_open_a_paren",
     "int f(int x)\n{\n#ifdef A\n  if (x ||\n#else\n  if (\n#endif\n      x) {\n    g();\n"
     "  }\n}\nint h(void)\n{\n}\n",
     {"0/0 k", "1/0 k", "1/0 kp", "1/1 k", "1/0 kp", "1/1 k", "1/1 kp", "2/0 k", "2/0 k", "1/0 k",
      "0/0 k", "0/0 k", "1/0 k", "0/0 k"},
     "14 0 0 14 0 2 3 1 3",
     {"x@1", "x@4", "x@8"},
     {"g@9"},
     {"f h1 b2 n11 e0 m0 k6 cb0 pp3 calls1", "h h12 b13 n3 e0 m0 k1 cb0 pp0 calls0"}},
    {"branches_each_open_a_body",
     "#ifdef A\nvoid f(int a) {\n#else\nvoid f(void) {\n#endif\n  g();\n}\nint h(void) { }\n",
     {"0/0 kp", "1/0 k", "0/0 kp", "1/0 k", "1/0 kp", "1/0 k", "0/0 k", "0/0 k"},
     "8 0 0 8 0 2 3 1 1",
     {"a@2"},
     {"g@6"},
     {"f h2 b2 n6 e0 m0 k3 cb0 pp2 calls1", "h h8 b8 n1 e0 m0 k0 cb0 pp0 calls0"}},
    {"nested_conditional_in_an_elif_chain",
     "{\n#if A\n  x = (\n#elif B\n  x = ((\n#if C\n  (\n#else\n#endif\n#else\n  x = (\n"
     "#endif\n  1);\n}\n",
     {"1/0 k", "1/0 kp", "1/1 k", "1/0 kp", "1/2 k", "1/2 kp", "1/3 k", "1/2 kp", "1/3 kp",
      "1/0 kp", "1/1 k", "1/1 kp", "1/0 k", "0/0 k"},
     "14 0 0 14 0 0 7 0 3",
     {"x@3", "x@5", "x@11"}},
    {"branch_closes_a_function_body",
     "void f(void)\n{\n#ifdef A\n}\n#else\n}\n#endif\nint g(void)\n{\n}\n",
     {"0/0 k", "1/0 k", "1/0 kp", "0/0 k", "1/0 kp", "0/0 k", "0/0 kp", "0/0 k", "1/0 k", "0/0 k"},
     "10 0 0 10 0 2 3 0 0",
     {},
     {},
     {"f h1 b2 n4 e0 m0 k1 cb0 pp1 calls0", "g h8 b9 n3 e0 m0 k1 cb0 pp0 calls0"}},
    {"header_written_in_two_branches",
     "#ifdef A\nint f(int a)\n#else\nint f(void)\n#endif\n{\n}\n",
     {"0/0 kp", "0/0 k", "0/0 kp", "0/0 k", "0/0 kp", "1/0 k", "0/0 k"},
     "7 0 0 7 0 1 3 0 1",
     {"a@2"},
     {},
     {"f h2 b6 n6 e0 m0 k1 cb0 pp0 calls0"}},
    // A "#" met inside a comment, or after anything but blanks, starts no
    // directive of a conditional; an #endif with nothing open does nothing.
    {"directive_inside_a_comment",
     "{\n/*\n#if A\n*/\n  x = (\n/* c */ #else\n  y = (\n#endif\n  1));\n}\n",
     {"1/0 k", "1/0 cm", "1/0 cbkp", "1/0 bm", "1/1 k", "1/1 kp", "1/2 k", "1/2 kp", "1/0 k",
      "0/0 k"},
     "10 0 2 8 2 0 3 0 2",
     {"x@5", "y@7"}},
    {"continued_if_line",
     "#if defined(A) || \\\n    defined(B)\nint f(int a) {\n#else\nint f(void) {\n#endif\n}\n",
     {"0/0 kp", "0/0 kp", "1/0 k", "0/0 kp", "1/0 k", "1/0 kp", "0/0 k"},
     "7 0 0 7 0 1 4 0 1",
     {"a@3"},
     {},
     {"f h3 b3 n5 e0 m0 k2 cb0 pp2 calls0"}},
    {"continuation_line_is_no_directive",
     "{\n#ifdef A\n  x = (\n#define M \\\n#else\n  1);\n#endif\n}\n",
     {"1/0 k", "1/0 kp", "1/1 k", "1/1 kp", "1/1 kp", "1/0 k", "1/0 kp", "0/0 k"},
     "8 0 0 8 0 0 4 0 1",
     {"x@3"}},
    {"directive_words_after_blanks",
     "{\n  # ifdef A\n  x = (\n\t#\telse\n  y = ((\n#endif/* c */\n  1);\n#endif\n}\n",
     {"1/0 k", "1/0 kp", "1/1 k", "1/0 kp", "1/2 k", "1/1 kp", "1/0 k", "1/0 kp", "0/0 k"},
     "9 0 0 9 0 0 4 0 2",
     {"x@3", "y@5"}},
    {"continued_string_on_directive_line",
     "#define MSG \"a \\\nb (c)\"\nint x;\n",
     {"0/0 kp", "0/0 kp", "0/0 k"},
     "3 0 0 3 0 0 2 0 1",
     {"x@3"}},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ScanLineCases : public ::testing::TestWithParam<Case> {};

TEST_P(ScanLineCases, RecordsMatchTheRules) {
  const Case& c = GetParam();
  reset_errors();
  Scanned out;
  scan_text(c.text, out);
  ASSERT_TRUE(out.ok) << error_message(error_record().code);
  EXPECT_EQ(out.lines, c.lines);
  EXPECT_EQ(totals_text(out.state.totals), c.totals);
  EXPECT_EQ(texts_of(out.sink.identifiers, occurrence_text), c.identifiers);
  EXPECT_EQ(texts_of(out.sink.calls, occurrence_text), c.calls);
  EXPECT_EQ(texts_of(out.sink.functions, function_text), c.functions);
  // What the totals count is what was written.
  EXPECT_EQ(out.state.totals.functions, static_cast<int>(out.sink.functions.size()));
  EXPECT_EQ(out.state.totals.callOccurrences, static_cast<int>(out.sink.calls.size()));
  EXPECT_EQ(out.state.totals.identifierOccurrences, static_cast<int>(out.sink.identifiers.size()));
  EXPECT_EQ(out.state.function.bodyOpen, 0);
  EXPECT_TRUE(out.state.pending.empty());
}

INSTANTIATE_TEST_SUITE_P(Scanner, ScanLineCases, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct ErrorCase {
  const char* name;
  std::string text;
  int code;
  int line;  // where the scan stopped
};

// A long word is caught by the identifier rule before its "(" is reached;
// the name search meets one only when that rule did not collect it.
const ErrorCase kErrorCases[] = {
    {"sixteen_levels", "{{{{{{{{{{{{{{{{\n", kErrTooManyBlockLevels, 1},
    {"brace_with_nothing_open", "{\n}\n}\n", kErrIllegalBlockLevel, 3},
    {"identifier_of_78", "x = " + a78 + ";\n", kErrIdentifierTooLong, 1},
    {"function_name_of_78", "int " + a78 + "(void);\n", kErrIdentifierTooLong, 1},
    {"call_name_of_78", "{\n  " + a78 + "(1);\n", kErrIdentifierTooLong, 2},
    {"dotted_identifier_of_78", "{\n  s." + a76 + "(1);\n", kErrIdentifierTooLong, 2},
    {"function_name_of_78_after_digit", "1" + a77 + "(void)\n", kErrFunctionNameTooLong, 1},
    {"call_name_of_78_after_backslash", "{\n\\" + a78 + "();\n", kErrFunctionNameTooLong, 2},
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class ScanLineErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScanLineErrors, StopTheScanWithTheirCode) {
  const ErrorCase& c = GetParam();
  reset_errors();
  Scanned out;
  scan_text(c.text, out);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(error_record().code, c.code);
  EXPECT_EQ(error_record().module, Module::kScanf);
  EXPECT_EQ(out.state.totals.lines, c.line);
  EXPECT_EQ(error_record().argument, std::string(kSource) + ":" + std::to_string(c.line));
  reset_errors();
}

INSTANTIATE_TEST_SUITE_P(Scanner, ScanLineErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ScanLineTest, ProgressLineShowsWhereTheScanStopped) {
  reset_errors();
  std::int16_t saved = settings.dis;
  settings.dis = 3;
  set_display_level(settings.dis);
  Scanned out;
  ::testing::internal::CaptureStdout();
  scan_text("int a;\n\n}\n", out);
  std::string printed = ::testing::internal::GetCapturedStdout();
  settings.dis = saved;
  set_display_level(settings.dis);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(printed, "\rScanning lines in source (3)");
  reset_errors();
}

TEST(ScanLineTest, FailedWriteStopsTheScanWithoutAReport) {
  reset_errors();
  const char* texts[] = {"x;\n", "{ f(); }\n", "int f(void) { }\n", "int f(void) {\n"};
  for (const char* text : texts) {
    Scanned out;
    out.sink.writes_left = 0;
    scan_text(text, out);
    EXPECT_FALSE(out.ok) << text;
    EXPECT_EQ(error_record().code, 0) << text;
  }
}

}  // namespace
}  // namespace lx

namespace lx {
namespace {

// Random lines of the characters the rules care about: the scan either
// fails with a brace error or ends with counts that match what it wrote.
TEST(ScanLineTest, RandomLinesKeepTheCountsInStep) {
  const std::string alphabet = "{}()/*#\\'\" \t;ab1._->\r\f";
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    reset_errors();
    std::string text;
    int lines = 1 + static_cast<int>(random() % 20);
    for (int i = 0; i < lines; ++i) {
      std::size_t length = random() % 40;
      for (std::size_t j = 0; j < length; ++j) text += alphabet[random() % alphabet.size()];
      text += '\n';
    }
    Scanned out;
    scan_text(text, out);
    if (!out.ok) {
      EXPECT_TRUE(error_record().code == kErrTooManyBlockLevels ||
                  error_record().code == kErrIllegalBlockLevel)
          << text;
      continue;
    }
    EXPECT_EQ(out.state.totals.lines, lines);
    EXPECT_EQ(out.state.totals.functions, static_cast<int>(out.sink.functions.size())) << text;
    EXPECT_EQ(out.state.totals.callOccurrences, static_cast<int>(out.sink.calls.size()));
    EXPECT_EQ(out.state.totals.identifierOccurrences,
              static_cast<int>(out.sink.identifiers.size()));
    for (const FunctionRecord& f : out.sink.functions) {
      EXPECT_EQ(f.bodyOpen, 1);
      EXPECT_GE(f.bodyLine, f.headerLine);
      EXPECT_LE(f.last_line(), lines);
    }
  }
  reset_errors();
}

}  // namespace
}  // namespace lx
