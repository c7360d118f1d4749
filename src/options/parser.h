// The option parser: reads one line that mixes options (name[value]) and
// source names, assigns options to `settings`, runs the actions (upf, uof,
// wof, res, hlp) where they stand, and hands every source name it finds to
// the caller through `ParsedSources`. Reports under module prtlk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lx {

enum class ParseMode {
  kCommandLine,  // an unknown option is error 19
  kOptionFile,   // an unknown option is a warning
};

// The source names that parsed lines gave, in order, each as the project
// is to record it (".c" added when it had no extension). The owner may ask
// to be told of each source the moment the parser meets it, before the next
// token is read: the run puts
// the source into the project at once, so that a break while a later option
// file is read knows the object files it would delete (dtu on).
class ParsedSources {
 public:
  struct Hooks {
    // Takes one source; false ends the parse (the hook reported why).
    bool (*source_found)(std::string_view source) = nullptr;
  };

  ParsedSources() = default;
  explicit ParsedSources(Hooks hooks) : hooks_(hooks) {}

  const std::vector<std::string>& paths() const { return paths_; }

  // For the parser.
  [[nodiscard]] bool add(std::string source);

 private:
  Hooks hooks_;
  std::vector<std::string> paths_;
};

// True when every token was handled; false after reporting. The sources
// found before a failure stay in `sources`. An option file that wof is to
// write and that is a source, found before or named further on in the
// lines being parsed, is refused (error 31).
[[nodiscard]] bool parse_options(std::string_view line, ParseMode mode, ParsedSources& sources);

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
