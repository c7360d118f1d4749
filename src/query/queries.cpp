#include "query/queries.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "base/errors.h"
#include "options/long_options.h"
#include "options/settings.h"
#include "platform/fault_injection.h"
#include "platform/file_batch.h"
#include "platform/system.h"
#include "project/project_file.h"
#include "query/call_graph.h"
#include "query/indexed_graph.h"
#include "query/name_index.h"
#include "query/program.h"

namespace lx {

namespace {

constexpr const char kFileLevel[] = "(file level)";

// The meaning of `function` depends on the query: the function around the line for callers and
// uses, the called name for callees, the defined name itself for definitions.
struct Answer {
  std::int32_t source;
  std::int32_t line;
  std::string function;
};

// LineOwners::at gives -1 for a line outside every function, and that becomes the file-level
// label.
std::string function_name(const Program& program, std::int32_t f) {
  return f < 0 ? std::string(kFileLevel) : program.functions()[static_cast<std::size_t>(f)].name;
}

// The lines of `name` of one kind in the sources to read, each with the
// function that holds it.
bool lines_in_functions(const Program& program, const std::vector<std::int32_t>& sources,
                        OccurrenceKind kind, const std::string& name,
                        std::vector<Answer>& answers) {
  std::vector<std::int32_t> lines;
  for (std::int32_t s : sources) {
    if (!program.read_lines_of(s, kind, name, lines)) return false;
    if (lines.empty()) continue;
    // The owners come from the totals and functions of s, so s must be loaded by now. They are
    // worked out once per source, and only when the name occurs there.
    LineOwners owners(program, s);
    for (std::int32_t line : lines) {
      answers.push_back({s, line, function_name(program, owners.at(line))});
    }
  }
  return true;
}

bool callees_of(const Program& program, const std::string& name, std::vector<Answer>& answers) {
  SourceOccurrences calls;
  // definitions knows only functions of loaded sources, which is why kinds_asked selects the
  // defining sources for this query.
  for (std::int32_t f : program.definitions(name)) {
    const DefinedFunction& function = program.functions()[static_cast<std::size_t>(f)];
    if (!program.read_occurrences(function.source, OccurrenceKind::kCall, calls)) return false;
    for (const Occurrence& call : calls.occurrences) {
      if (call.line < function.record.headerLine || call.line > function.record.last_line()) {
        continue;
      }
      answers.push_back(
          {function.source, call.line, calls.names[static_cast<std::size_t>(call.name)]});
    }
  }
  return true;
}

void definitions_of(const Program& program, const std::string& name, std::vector<Answer>& answers) {
  for (std::int32_t f : program.definitions(name)) {
    const DefinedFunction& function = program.functions()[static_cast<std::size_t>(f)];
    answers.push_back({function.source, function.record.headerLine, name});
  }
}

bool collect_answers(const Program& program, const std::vector<std::int32_t>& sources,
                     std::vector<Answer>& answers) {
  const std::string& name = long_settings.query_name;
  switch (long_settings.query) {
    case QueryKind::kCallers:
      return lines_in_functions(program, sources, OccurrenceKind::kCall, name, answers);
    case QueryKind::kCallees:
      return callees_of(program, name, answers);
    case QueryKind::kUses:
      // A name recorded on one line both as a call and as an identifier gives two equal answers
      // here; sort_answers merges them.
      return lines_in_functions(program, sources, OccurrenceKind::kCall, name, answers) &&
             lines_in_functions(program, sources, OccurrenceKind::kIdentifier, name, answers);
    case QueryKind::kDefs:
      definitions_of(program, name, answers);
      return true;
    case QueryKind::kTree:
    case QueryKind::kNone:
      break;
  }
  return true;
}

void sort_answers(const Program& program, std::vector<Answer>& answers) {
  auto key = [&](const Answer& a) {
    return std::tie(program.sources()[static_cast<std::size_t>(a.source)].path, a.line, a.function);
  };
  std::sort(answers.begin(), answers.end(),
            [&](const Answer& a, const Answer& b) { return key(a) < key(b); });
  answers.erase(std::unique(answers.begin(), answers.end(),
                            [&](const Answer& a, const Answer& b) { return key(a) == key(b); }),
                answers.end());
}

std::string_view without_leading_blanks(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// The answers of one source, from `first` on: their end.
std::size_t end_of_source(const std::vector<Answer>& answers, std::size_t first) {
  // Starting at first + 1 means the result always moves forward, so the loops that step with it
  // end. For sources 2, 2, 5 and first 0 it gives 2.
  std::size_t end = first + 1;
  while (end < answers.size() && answers[end].source == answers[first].source) ++end;
  return end;
}

// Appends the answers of one source, answers[first] to answers[end - 1],
// with the text of their lines; `bytes` holds the source's bytes when
// `read` says they were read before.
bool print_source_answers(const Program& program, const std::vector<Answer>& answers,
                          std::size_t first, std::size_t end, std::string& bytes, bool read,
                          std::string& out) {
  const std::string& path = program.sources()[static_cast<std::size_t>(answers[first].source)].path;
  // The answers of a source are in line order: read up to its last one.
  const std::int32_t last = answers[end - 1].line;
  SourceText text;
  if (!(read ? text.take(std::move(bytes), path, last) : text.read(path, last))) {
    report_error(kErrOpenSource, path, Module::kConv);
    return false;
  }
  for (std::size_t i = first; i < end; ++i) {
    out += path + ':' + std::to_string(answers[i].line) + ": " + answers[i].function + ": ";
    // A line number past the end of the text yields an empty view, so the answer still prints,
    // with no text after its function.
    out += without_leading_blanks(text.line(answers[i].line));
    out += '\n';
  }
  return true;
}

// Answers that standard output cannot take are lost: the query fails.
bool write_answers(std::string_view out) {
  if (write_stdout_whole(out)) return true;
  report_error(kErrWriteFile, kStandardOutput, Module::kConv);
  return false;
}

// So many sources have their bytes read side by side, then printed.
constexpr std::size_t kSourcesAtOnce = 256;

bool print_answers(const Program& program, const std::vector<Answer>& answers) {
  std::string out;
  std::vector<std::string> bytes;
  std::vector<bool> read;
  for (std::size_t i = 0; i < answers.size();) {
    std::vector<std::size_t> firsts;
    std::vector<std::string_view> paths;
    for (std::size_t j = i; j < answers.size() && firsts.size() < kSourcesAtOnce;
         j = end_of_source(answers, j)) {
      firsts.push_back(j);
      paths.push_back(program.sources()[static_cast<std::size_t>(answers[j].source)].path);
    }
    // With a fault to inject every file is read through the files layer.
    if (!faults_active()) {
      read_plain_files(paths, bytes, read);
    } else {
      bytes.assign(paths.size(), std::string());
      read.assign(paths.size(), false);
    }
    for (std::size_t k = 0; k < firsts.size(); ++k) {
      i = end_of_source(answers, firsts[k]);
      if (!print_source_answers(program, answers, firsts[k], i, bytes[k], read[k], out)) {
        return false;
      }
    }
  }
  return write_answers(out);
}

// The text of a tree's lines handed to the standard output at once.
constexpr std::size_t kTreeTextBytes = std::size_t{1} << 20;

std::string tree_line(const CallSource& graph, const TreeEntry& entry) {
  const Program& program = graph.program();
  std::int32_t source = 0, line = 0;
  std::string name;
  // A function of the project is placed at its header line. An external one has no definition to
  // point to, so it is placed at the call, in the caller's source, and its edge must be set.
  if (entry.function >= 0) {
    const DefinedFunction& function = program.functions()[static_cast<std::size_t>(entry.function)];
    source = function.source;
    line = function.record.headerLine;
    name = function.name;
  } else {
    source = program.functions()[static_cast<std::size_t>(entry.edge->caller)].source;
    line = entry.edge->line;
    name = graph.external_name(entry.external);
  }
  std::string out =
      program.sources()[static_cast<std::size_t>(source)].path + ':' + std::to_string(line) + ": ";
  // The indent follows the position, two spaces a level, so depth 3 puts six spaces before the
  // name.
  out.append(2 * static_cast<std::size_t>(entry.depth), ' ');
  out += name;
  if (entry.repeated) out += " ...";
  if (entry.function < 0) out += " (external)";
  return out + '\n';
}

bool print_tree(CallSource& graph, std::int64_t& answers) {
  WalkLimits limits{long_settings.depth, long_settings.reverse, long_settings.externals};
  std::vector<TreeEntry> entries;
  if (!walk_tree(graph, long_settings.query_name, limits, entries)) return false;
  // Written a megabyte at a time: a line holds two blanks per level, so a
  // deep tree's text grows with the square of its depth (a chain of 50,000
  // calls gives 2.5 GB).
  std::string out;
  for (const TreeEntry& entry : entries) {
    out += tree_line(graph, entry);
    if (out.size() >= kTreeTextBytes) {
      if (!write_answers(out)) return false;
      out.clear();
    }
  }
  if (!write_answers(out)) return false;
  answers += static_cast<std::int64_t>(entries.size());
  return true;
}

// A tree through the name index when there is one, else over the whole graph.
bool tree_query(std::int64_t& answers, const CheckedObjects* checked, QueryFiles& files) {
  Program program;
  const NameIndex* index = nullptr;
  if (!program.load_sources() || !files.open_index(program, checked, index)) return false;
  // With an index the graph starts from the source list alone; without one, every object file is
  // loaded before the graph is built.
  if (index != nullptr) {
    IndexedGraph graph(program, *index);
    return print_tree(graph, answers);
  }
  CallGraph graph;
  if (!program.load() || !graph.build(program)) return false;
  return print_tree(graph, answers);
}

// The kinds of occurrence a query reads.
std::uint8_t kinds_asked() {
  switch (long_settings.query) {
    case QueryKind::kCallers:
      return kInCalls;
    case QueryKind::kUses:
      return kInCalls | kInIdentifiers;
    default:
      break;
  }
  // Callees and definitions both start from where the name is defined.
  return kDefinedHere;
}

// The sources whose object files a query reads: with kept object files
// those that the name index names, else all of them. Loads each.
bool sources_to_read(Program& program, std::vector<std::int32_t>& sources,
                     const CheckedObjects* checked, QueryFiles& files) {
  sources.clear();
  std::int32_t count = static_cast<std::int32_t>(program.sources().size());
  const NameIndex* index = nullptr;
  if (!files.open_index(program, checked, index)) return false;
  std::vector<Posting> postings;
  if (index != nullptr && index->lookup(long_settings.query_name, postings)) {
    for (const Posting& posting : postings) {
      // The source number comes from the index file, so it is checked before it serves as a
      // subscript. For uses the mask is 1 | 2 = 3: a posting of kinds 5 passes (5 & 3 = 1), one of
      // kinds 4 does not.
      if (posting.source >= 0 && posting.source < count && (posting.kinds & kinds_asked()) != 0) {
        sources.push_back(posting.source);
      }
    }
  } else {
    // Reached without an index and also when the lookup fails. A lookup that succeeds with no
    // postings reads no object file and gives no answers.
    for (std::int32_t s = 0; s < count; ++s) sources.push_back(s);
  }
  for (std::int32_t s : sources) {
    if (!program.load_source(s)) return false;
  }
  return true;
}

}  // namespace

// Adds to `answers` instead of setting it, after printing has succeeded and with duplicates
// already removed.
bool run_query(std::int64_t& answers, const CheckedObjects* checked, QueryFiles& files) {
  if (long_settings.query == QueryKind::kTree) return tree_query(answers, checked, files);
  Program program;
  std::vector<std::int32_t> sources;
  if (!program.load_sources() || !sources_to_read(program, sources, checked, files)) return false;
  std::vector<Answer> found;
  if (!collect_answers(program, sources, found)) return false;
  sort_answers(program, found);
  if (!print_answers(program, found)) return false;
  answers += static_cast<std::int64_t>(found.size());
  return true;
}

// The index is found through the first project record, numbered 1. With an empty project or an
// unreadable record, `checked` stays as it was.
void read_earlier_checks(CheckedObjects& checked) {
  ProjectRecord first;
  if (project.count < 1 || !read_record(1, first)) return;
  read_checked_objects(index_path_of(first.object_path()), checked);
}

}  // namespace lx
