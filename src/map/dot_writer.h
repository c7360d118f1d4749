// The call graph of the project as a DOT file (NAME.dot beside the map),
// for Graphviz to draw.
//
// One node per defined function, labelled with its name and path:line (its
// header line); an edge from each caller to each function it calls, once.
// Externals (called names that no source defines) are dashed nodes, drawn
// only with --externals. With --tree=NAME only what the call trees from
// NAME reach is drawn, at most --depth levels, and with --reverse what
// reaches NAME instead. Nodes come in function number order, externals
// after them in name order, edges by caller. A label holds what Graphviz
// draws as text: bytes that are no UTF-8 and control characters of a path
// show as the text "\xHH", so every rendering (SVG is XML) is well-formed.
//
// Reports error 22 with the path when the file cannot be created and error
// 3 with the path when a write fails (module conv).
#pragma once

#include <string>

namespace lx {

class CallGraph;

// The DOT text of the graph under the current long options.
std::string dot_graph_text(CallGraph& graph);
// Writes NAME.dot. False after reporting.
[[nodiscard]] bool write_dot_graph(CallGraph& graph);

}  // namespace lx
