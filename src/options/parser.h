// The option parser: reads one line that mixes options (name[value]) and
// source names, assigns options to `settings`, runs the actions (upf, uof,
// wof, res, hlp) where they stand, and appends each source name to the
// project. Reports under module prtlk.
#pragma once

#include <cstddef>
#include <string_view>

namespace lx {

enum class ParseMode {
  kCommandLine,  // an unknown option is error 19
  kOptionFile,   // an unknown option is a warning
};

// True when every token was handled; false after reporting. An option file
// that wof is to write and that is a source, of the project or named
// further on in the lines being parsed, is refused (error 29).
[[nodiscard]] bool parse_options(std::string_view line, ParseMode mode);

// While alive, the source names of `line` count as named further on, for
// the option files read before it (the default option files).
class SourcesAhead {
 public:
  explicit SourcesAhead(std::string_view line);
  ~SourcesAhead();
  SourcesAhead(const SourcesAhead&) = delete;
  SourcesAhead& operator=(const SourcesAhead&) = delete;

 private:
  std::size_t size_;
};

}  // namespace lx
