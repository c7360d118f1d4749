/*
 * Splits the arguments into long options, which are applied to long_settings at once, and the
 * rest, which is passed on in order. Each name is looked up in kLongOptionTable, whose function
 * checks and stores the value. The original text of some options is kept on the way, because rules
 * between options are checked after the last argument and a refusal must quote what was typed. A
 * failed run can leave long_settings partly filled.
 */
#include "options/long_options.h"

#include "base/errors.h"

namespace lx {

LongSettings long_settings;

namespace {

constexpr std::int32_t kLargestDepth = 1000000;

// Collects the bits locally, so a bad item leaves the settings untouched. The list replaces the
// default instead of adding to it: "json,dot" gives 2 | 4 = 6, without text. A repeated name
// changes nothing, while an empty item, as in "text,", is refused.
bool apply_formats(LongSettings& s, std::string_view value) {
  unsigned formats = 0;
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    bool known = false;
    for (const OutputFormatInfo& info : kOutputFormats) {
      if (item == info.name) {
        formats |= 1u << static_cast<unsigned>(info.format);
        known = true;
      }
    }
    if (!known) return false;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  s.formats = formats;
  s.formats_given = true;
  return true;
}

bool apply_depth(LongSettings& s, std::string_view value) {
  // Seven digits reach at most 9999999, so the sum below cannot overflow. Leading zeros count
  // towards the length: "0000005" passes and "00000005" does not.
  if (value.empty() || value.size() > 7) return false;
  std::int32_t depth = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    depth = depth * 10 + (c - '0');
  }
  if (depth > kLargestDepth) return false;
  s.depth = depth;
  return true;
}

bool apply_name(std::string& field, std::string_view value) {
  // This also catches a missing value, which take_long_options hands over as an empty one.
  if (value.empty()) return false;
  field = value;
  return true;
}

bool apply_query(LongSettings& s, QueryKind kind, std::string_view value) {
  // A second query is refused even when it is of the same kind, as with --callers given twice.
  if (s.query != QueryKind::kNone) return false;  // one query per run
  s.query = kind;
  return apply_name(s.query_name, value);
}

}  // namespace

// A flag's function returns the result of its assignment, which is true and so counts as success.
const std::array<LongOptionInfo, kLongOptionCount> kLongOptionTable = {{
    {"format", LongValue::kRequired, "LIST",
     "Outputs of a map run: text,json,dot,html (default text)", apply_formats},
    {"externals", LongValue::kNone, "", "Show called names that no source defines (graph, tree)",
     [](LongSettings& s, std::string_view) { return s.externals = true; }},
    {"tree", LongValue::kRequired, "NAME",
     "Print the call tree from NAME; with dot, draw only that",
     [](LongSettings& s, std::string_view v) { return apply_name(s.tree, v); }},
    {"depth", LongValue::kRequired, "N", "Follow calls at most N levels from the --tree root",
     apply_depth},
    {"reverse", LongValue::kNone, "", "Follow callers instead of calls from the --tree root",
     [](LongSettings& s, std::string_view) { return s.reverse = true; }},
    {"callers", LongValue::kRequired, "NAME", "Print every call of NAME and its calling function",
     [](LongSettings& s, std::string_view v) { return apply_query(s, QueryKind::kCallers, v); }},
    {"callees", LongValue::kRequired, "NAME", "Print every call in the body of the function NAME",
     [](LongSettings& s, std::string_view v) { return apply_query(s, QueryKind::kCallees, v); }},
    {"uses", LongValue::kRequired, "NAME", "Print every use of NAME, as a call or an identifier",
     [](LongSettings& s, std::string_view v) { return apply_query(s, QueryKind::kUses, v); }},
    {"defs", LongValue::kRequired, "NAME", "Print every definition of the function NAME",
     [](LongSettings& s, std::string_view v) { return apply_query(s, QueryKind::kDefs, v); }},
    {"help", LongValue::kNone, "", "Print the usage, the frequent and the long options", nullptr},
    {"version", LongValue::kNone, "", "Print the version and the banner", nullptr},
}};

int find_long_option(std::string_view name) {
  for (std::size_t i = 0; i < kLongOptionTable.size(); ++i) {
    if (name == kLongOptionTable[i].name) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// The arguments that set what a later check may refuse, for its report.
struct GivenTokens {
  // An empty string means the option was not given, since a noted token holds at least its "--"
  // and name.
  std::string format, tree, depth, reverse;
};

bool refuse(const std::string& token) {
  report_error(kErrIllegalArgument, token, Module::kPrtlk);
  return false;
}

// --tree is a query unless --format asks for a graph to limit; --depth and
// --reverse only limit a tree; a query writes no map, so no --format.
bool check_combination(LongSettings& s, const GivenTokens& given) {
  // With --format, the tree root needs dot among the outputs. Without it, --tree becomes the run's
  // query and so clashes with another one: --tree=a --callers=b is refused, quoting the --tree
  // token.
  if (!s.tree.empty()) {
    if (s.formats_given) {
      if (!s.wants(OutputFormat::kDot)) return refuse(given.tree);
    } else {
      if (s.is_query()) return refuse(given.tree);
      s.query = QueryKind::kTree;
      s.query_name = s.tree;
    }
  }
  if (s.tree.empty() && !given.depth.empty()) return refuse(given.depth);
  if (s.tree.empty() && !given.reverse.empty()) return refuse(given.reverse);
  if (s.is_query() && s.formats_given) return refuse(given.format);
  return true;
}

// A repeated option overwrites its token, just as its later value overwrites the setting.
void note_token(GivenTokens& given, std::string_view name, const std::string& token) {
  if (name == "format") given.format = token;
  if (name == "tree") given.tree = token;
  if (name == "depth") given.depth = token;
  if (name == "reverse") given.reverse = token;
}

}  // namespace

bool take_long_options(int argc, const char* const* argv, std::vector<const char*>& rest) {
  // Starting from the defaults keeps a second call from inheriting the options of the first.
  long_settings = LongSettings();
  rest.clear();
  GivenTokens given;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // A bare "--" is too short to name an option and goes to the rest.
    if (argument.size() < 3 || argument.substr(0, 2) != "--") {
      rest.push_back(argv[i]);
      continue;
    }
    std::string_view body = argument.substr(2);
    std::size_t equals = body.find('=');
    // Without "=" the position is npos, and the name is the whole body.
    std::string_view name = body.substr(0, equals);
    int index = find_long_option(name);
    std::string token(argument);
    if (index < 0) {
      report_error(kErrUnknownOption, token, Module::kPrtlk);
      return false;
    }
    const LongOptionInfo& option = kLongOptionTable[static_cast<std::size_t>(index)];
    std::string_view value;
    if (option.value == LongValue::kNone) {
      // Even an empty value, as in "--reverse=", is refused for a flag.
      if (equals != std::string_view::npos) return refuse(token);
    } else if (equals != std::string_view::npos) {
      value = body.substr(equals + 1);
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like: "--depth --reverse" makes "--reverse"
      // the depth, which apply_depth then refuses. The token grows to both words for the report.
      value = argv[++i];
      token += ' ';
      token += value;
    }
    if (option.apply != nullptr && !option.apply(long_settings, value)) return refuse(token);
    note_token(given, name, token);
  }
  // Checking after the loop makes the order of the options irrelevant: --depth may stand before
  // --tree.
  return check_combination(long_settings, given);
}

std::string long_options_help() {
  std::string text = "Long options:\n\n";
  for (const LongOptionInfo& option : kLongOptionTable) {
    std::string left = std::string("--") + option.name;
    if (option.value == LongValue::kRequired) left += std::string("=") + option.placeholder;
    // Pads to column 18, so "--depth=N" gets nine spaces; a left part of 18 characters or more
    // still gets one.
    left.resize(left.size() < 18 ? 18 : left.size() + 1, ' ');
    text += left + option.description + "\n";
  }
  return text;
}

}  // namespace lx
