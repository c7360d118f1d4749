#include "options/parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "options/help.h"
#include "options/option_file.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace lx {

namespace {

constexpr std::string_view kBlanks = "\n\r\t ";
constexpr std::size_t kNameFieldSize = 4;
constexpr std::size_t kValueFieldSize = 1500;

// Set while a file named by uof is parsed: a uof inside it is refused.
bool reading_option_file = false;

// The source names of the lines being parsed (an option file's line within
// the command line's), so that wof never writes a file named as a source
// further on.
std::vector<std::string> sources_ahead;

bool is_blank(char c) {
  return kBlanks.find(c) != std::string_view::npos;
}

// Per line: whether a source, and a source with wildcards, was named.
struct LineState {
  bool source_named = false;
  bool wildcard_named = false;
};

// The end of the token that starts at `start` (a non-blank).
std::size_t token_end(std::string_view line, std::size_t start) {
  std::size_t i = start;
  while (i < line.size() && !is_blank(line[i]) && line[i] != '[') ++i;
  std::size_t after_name = i;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i < line.size() && line[i] == '[') {
    std::size_t close = line.find(']', start);
    return close == std::string_view::npos ? line.size() : close + 1;
  }
  std::size_t end = after_name;
  while (end < line.size() && !is_blank(line[end])) ++end;
  return end;
}

// The option file named by the value of uof or wof.
std::string option_file_name(const std::string& value) {
  if (value.empty()) return std::string(kDefaultOptionName) + std::string(kOptionExtension);
  if (!has_extension(value)) return value + std::string(kOptionExtension);
  return value;
}

// A source name as the project records it: ".c" added when it has no
// extension (and the path leaves room for it).
std::string source_name(std::string_view token) {
  std::string source(token);
  if (!has_extension(source) && source.size() < 78) source += kSourceExtension;
  return source;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A token with a "[" is an option, unless it is part of a source name
// that holds a "[": the text up to the next blank, `word`, is that name
// when the token's name is no option's and
// - that name holds a character no option name has (only letters make
//   one): src/x[1].c, a1[2].c;
// - or text follows the "]" that holds no "[", so that it is no option
//   either: data[1].c;
// - or the word names a file that is there: data[1].
// Else it stays the unknown option it looks like (ITI[+], and BAD[+]clt[-]
// is two options). At most one status call, for such tokens only.
bool names_a_bracketed_source(std::string_view token, std::string_view word) {
  std::string name;
  nth_field(1, kNameFieldSize, name, token, " \t[");
  if (find_option(name) >= 0) return false;
  std::string_view before = word.substr(0, word.find('['));
  if (!std::all_of(before.begin(), before.end(), is_ascii_letter)) return true;
  std::string_view after = word.substr(std::min(token.size(), word.size()));
  if (!after.empty() && after.find('[') == std::string_view::npos) return true;
  return file_exists(source_name(word));
}

// Calls `each` with every token of the line, in order, and whether it is
// an option, until it returns false; false then.
template <typename Each>
bool for_each_token(std::string_view line, Each each) {
  std::size_t position = 0;
  for (;;) {
    while (position < line.size() && is_blank(line[position])) ++position;
    if (position >= line.size()) return true;
    std::size_t end = token_end(line, position);
    std::string_view token = line.substr(position, end - position);
    bool option = token.find('[') != std::string_view::npos;
    if (option) {
      std::size_t word_end = position;
      while (word_end < line.size() && !is_blank(line[word_end])) ++word_end;
      std::string_view word = line.substr(position, word_end - position);
      // Blanks between the name and its "[" make an option token.
      if (word.find('[') != std::string_view::npos && names_a_bracketed_source(token, word)) {
        option = false;
        token = word;
        end = word_end;
      }
    }
    if (!each(token, option)) return false;
    position = end;
  }
}

// False, after error 31 naming the source, when the option file `name` is a
// source found so far or a source named further on.
bool option_file_is_no_source(const std::string& name, const ParsedSources& found) {
  FileSet target;
  target.add(name);
  std::vector<std::string> sources = sources_ahead;
  sources.insert(sources.end(), found.paths().begin(), found.paths().end());
  for (const std::string& source : sources) {
    if (target.contains(source)) {
      report_error(kErrSourceIsOutput, source, Module::kPrtlk);
      return false;
    }
  }
  return true;
}

bool illegal(std::string_view token) {
  report_error(kErrIllegalArgument, token, Module::kPrtlk);
  return false;
}

bool assign_number(const OptionInfo& option, const std::string& value, std::string_view token) {
  std::int16_t& field = settings.*option.number;
  switch (option.kind) {
    case OptionKind::kSwitch:
      if (value.empty()) return true;
      if (value[0] == '+') {
        field = 1;
      } else if (value[0] == '-') {
        field = 0;
      } else {
        return illegal(token);
      }
      return true;
    case OptionKind::kChoice: {
      if (value.empty()) return true;
      std::string_view digits = option.digits;
      if (digits.find(value[0]) == std::string_view::npos) return illegal(token);
      field = static_cast<std::int16_t>(value[0] - '0');
      return true;
    }
    default: {
      // Leading blanks, a sign, digits; saturated so that any number of
      // digits stays "above 32".
      std::size_t i = 0;
      while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\n' ||
                                  value[i] == '\r' || value[i] == '\f' || value[i] == '\v')) {
        ++i;
      }
      bool negative = false;
      if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
      long number = 0;
      for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        if (number < 100000) number = number * 10 + (value[i] - '0');
      }
      if (negative) number = -number;
      if (number < 1 || number > 32) return illegal(token);
      field = static_cast<std::int16_t>(number);
      return true;
    }
  }
}

bool assign_text(const OptionInfo& option, const std::string& value, std::string_view token) {
  if (static_cast<int>(value.size()) > option.max_length) return illegal(token);
  std::string& field = settings.*option.text;
  field = value;
  std::int16_t given = value.empty() ? 0 : 1;
  std::string_view name = option.name;
  if (name == "slf") settings.slf_given = given;
  if (name == "sli") settings.sli_given = given;
  if (name == "NPs") settings.NPS = given;
  if (name == "pof" || name == "pmf" || name == "ptf") add_backslash(field);
  return true;
}

bool run_action(int index, const std::string& value, std::string_view token, ParsedSources& found) {
  switch (index) {
    case kOptUpf:
      return true;
    case kOptUof: {
      if (reading_option_file) return illegal(token);
      reading_option_file = true;
      bool ok = read_option_file(option_file_name(value), found);
      reading_option_file = false;
      return ok || illegal(token);
    }
    case kOptWof: {
      std::string name = option_file_name(value);
      if (!option_file_is_no_source(name, found)) return false;
      return write_option_file(name) || illegal(token);
    }
    case kOptRes:
      reset_settings();
      return true;
    default:
      print_help(value);
      return true;
  }
}

bool handle_option(std::string_view token, ParseMode mode, ParsedSources& found) {
  std::string name, value;
  nth_field(1, kNameFieldSize, name, token, " \t[");
  nth_field(2, kValueFieldSize, value, token, "[]");
  int index = find_option(name);
  if (index < 0) {
    if (name.empty()) return true;
    if (mode == ParseMode::kCommandLine) {
      report_error(kErrUnknownOption, token, Module::kPrtlk);
      return false;
    }
    warn("Unknown option: %s\n", std::string(token).c_str());
    return true;
  }
  const OptionInfo& option = kOptionTable[static_cast<std::size_t>(index)];
  switch (option.kind) {
    case OptionKind::kAction:
      return run_action(index, value, token, found);
    case OptionKind::kText:
      return assign_text(option, value, token);
    default:
      return assign_number(option, value, token);
  }
}

bool handle_source(std::string_view token, LineState& state, ParsedSources& found) {
  bool wild = has_wildcards(token);
  if (state.wildcard_named || (wild && state.source_named)) {
    report_error(kErrWildcardWithOthers, Module::kPrtlk);
    return false;
  }
  state.source_named = true;
  if (wild) state.wildcard_named = true;
  std::string source = source_name(token);
  // The run puts the source into a project record at once (ParsedSources),
  // whose path field holds 79 characters: a longer path would be cut there,
  // or give no name to make the object and map file names of: it could name
  // another file, or none.
  if (source.size() > kMaxPathLength) {
    last_os_error = ENAMETOOLONG;
    report_error(kErrOpenSource, source, Module::kPrtlk);
    return false;
  }
  return found.add(std::move(source));
}

}  // namespace

bool ParsedSources::add(std::string source) {
  paths_.push_back(std::move(source));
  return hooks_.source_found == nullptr || hooks_.source_found(paths_.back());
}

SourcesAhead::SourcesAhead(std::string_view line) : size_(sources_ahead.size()) {
  (void)for_each_token(line, [](std::string_view token, bool option) {
    if (!option) sources_ahead.push_back(source_name(token));
    return true;
  });
}

SourcesAhead::~SourcesAhead() {
  sources_ahead.resize(size_);
}

bool parse_options(std::string_view line, ParseMode mode, ParsedSources& sources) {
  LineState state;
  SourcesAhead ahead(line);
  return for_each_token(line, [&](std::string_view token, bool option) {
    if (!option) return handle_source(token, state, sources);
    bool handled = handle_option(token, mode, sources);
    // From the next token on, the console filters by dis as it stands now
    // (the option itself, or res[], may have changed it).
    set_display_level(settings.dis);
    return handled;
  });
}

}  // namespace lx
