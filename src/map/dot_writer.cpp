#include "map/dot_writer.h"

#include <algorithm>
#include <vector>

#include "map/outputs.h"
#include "map/utf8.h"
#include "options/long_options.h"
#include "query/call_graph.h"
#include "query/program.h"

namespace lx {

namespace {

// Whether the well-formed character `c` draws as text: no control character
// (C0, DEL or C1, which draw nothing) and neither U+FFFE nor U+FFFF, which
// XML does not admit.
bool printable(std::string_view c) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(c[i]); };
  if (c.size() == 1) return byte(0) >= 0x20 && byte(0) != 0x7F;
  if (c.size() == 2) return byte(0) != 0xC2 || byte(1) >= 0xA0;
  return c.size() != 3 || byte(0) != 0xEF || byte(1) != 0xBF || byte(2) < 0xBE;
}

// Appends byte `c` as the visible text "\xHH" ("\\" in DOT is a backslash).
void append_byte_text(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto b = static_cast<unsigned char>(c);
  out += "\\\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

// Appends `text` for the inside of a label's double quotes. Graphviz takes
// labels as UTF-8, copies bytes it cannot read into its SVG (which is XML,
// and then ill-formed) and reads "&...;" as a character reference ("&#1;"
// would become a control character). So '"' and "\" are escaped, '&' is
// "&amp;", and each byte of what is no well-formed UTF-8 or does not draw
// as text shows as the text "\xHH": a path keeps its readable part, and the
// JSON data holds its exact bytes.
void append_label_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_length(text.substr(i));
    std::string_view character = text.substr(i, length == 0 ? 1 : length);
    i += character.size();
    if (character == "\"" || character == "\\") {
      out += '\\';
      out += character;
    } else if (character == "&") {
      out += "&amp;";
    } else if (length == 0 || !printable(character)) {
      for (char b : character) append_byte_text(out, b);
    } else {
      out += character;
    }
  }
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
    out += "  f" + std::to_string(f) + " [label=\"";
    append_label_text(out, function.name);
    out += "\\n";  // a line break of the label
    append_label_text(out, source.path);
    out += ':' + std::to_string(function.record.headerLine) + "\"];\n";
  }
  for (std::size_t x = 0; x < drawing.externals.size(); ++x) {
    if (!drawing.externals[x]) continue;
    out += "  x" + std::to_string(x) + " [label=\"";
    append_label_text(out, graph.externals()[x]);
    out += "\", style=dashed];\n";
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
