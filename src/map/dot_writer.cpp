/*
 * Turns the call graph into DOT text in two steps. A Drawing first collects what is shown, either
 * the whole graph or what a walk from the --tree name reaches; dot_graph_text then prints its
 * nodes and edges. Flags, edge numbers and node ids all use the graph's own numbering, which keeps
 * the two steps in agreement.
 */
#include "map/dot_writer.h"

#include <algorithm>
#include <vector>

#include "map/outputs.h"
#include "options/long_options.h"
#include "query/call_graph.h"
#include "query/program.h"

namespace lx {

namespace {

// A text inside DOT's double quotes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Handled before the escape below, so that the backslash written here is not doubled. A
    // backslash in the text itself is: a\b becomes a\\b.
    if (c == '\n') {  // a line break of the label
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// What the graph draws: flags by function and external, and edge numbers.
struct Drawing {
  std::vector<bool> functions;
  std::vector<bool> externals;
  std::vector<std::size_t> edges;
};

bool draws_edge(const CallEdge& edge) {
  return edge.callee >= 0 || long_settings.externals;
}

Drawing whole_graph(const CallGraph& graph) {
  Drawing drawing{std::vector<bool>(graph.program().functions().size(), true),
                  std::vector<bool>(graph.externals().size(), long_settings.externals),
                  {}};
  for (std::size_t i = 0; i < graph.edges().size(); ++i) {
    if (draws_edge(graph.edges()[i])) drawing.edges.push_back(i);
  }
  return drawing;
}

Drawing tree_graph(CallGraph& graph) {
  Drawing drawing{std::vector<bool>(graph.program().functions().size(), false),
                  std::vector<bool>(graph.externals().size(), false),
                  {}};
  WalkLimits limits{long_settings.depth, long_settings.reverse, long_settings.externals};
  std::vector<TreeEntry> entries;
  (void)walk_tree(graph, long_settings.tree, limits, entries);  // the whole graph is in memory
  for (const TreeEntry& entry : entries) {
    if (entry.function >= 0) drawing.functions[static_cast<std::size_t>(entry.function)] = true;
    if (entry.external >= 0) drawing.externals[static_cast<std::size_t>(entry.external)] = true;
    if (entry.edge != nullptr) {
      // The entry points into the graph's edge array, so its distance from the start is the edge
      // number.
      drawing.edges.push_back(static_cast<std::size_t>(entry.edge - graph.edges().data()));
    }
  }
  // The walk yields edges in the order it meets them; sorting the numbers restores the order of
  // the graph's edge list.
  std::sort(drawing.edges.begin(), drawing.edges.end());
  return drawing;
}

std::string node_id(const CallEdge& edge, bool callee) {
  if (!callee) return 'f' + std::to_string(edge.caller);
  // A negative callee marks a name no source defines, known by its external number. The letters
  // keep function 3 (f3) and external 3 (x3) apart.
  if (edge.callee >= 0) return 'f' + std::to_string(edge.callee);
  return 'x' + std::to_string(edge.external);
}

}  // namespace

std::string dot_graph_text(CallGraph& graph) {
  const Program& program = graph.program();
  Drawing drawing = long_settings.tree.empty() ? whole_graph(graph) : tree_graph(graph);
  std::string out = "digraph calls {\n  rankdir=LR;\n  node [shape=box];\n";
  for (std::size_t f = 0; f < drawing.functions.size(); ++f) {
    if (!drawing.functions[f]) continue;
    const DefinedFunction& function = program.functions()[f];
    const SourceInfo& source = program.sources()[static_cast<std::size_t>(function.source)];
    out += "  f" + std::to_string(f) + " [label=" +
           quoted(function.name + "\n" + source.path + ":" +
                  std::to_string(function.record.headerLine)) +
           "];\n";
  }
  for (std::size_t x = 0; x < drawing.externals.size(); ++x) {
    if (!drawing.externals[x]) continue;
    out += "  x" + std::to_string(x) + " [label=" + quoted(graph.externals()[x]) +
           ", style=dashed];\n";
  }
  for (std::size_t i : drawing.edges) {
    const CallEdge& edge = graph.edges()[i];
    out += "  " + node_id(edge, false) + " -> " + node_id(edge, true) + ";\n";
  }
  return out + "}\n";
}

bool write_dot_graph(CallGraph& graph) {
  std::string path = output_file_of(OutputFormat::kDot);
  if (path.empty()) return false;
  OutputFile file;
  // Opened before the text is made, so no graph is walked for a file that cannot be created.
  if (!file.open(path)) return false;
  file.write(dot_graph_text(graph));
  return file.close();
}

}  // namespace lx
