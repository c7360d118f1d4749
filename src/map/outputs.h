// The outputs of a map run, one writer per format of --format, written in
// the order of the format table (options/long_options.h): the text map,
// the JSON data, the DOT call graph. Each is a file beside the map: the map
// directory (pmf), the first source's name without its extension, and the
// format's extension.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "options/long_options.h"

namespace lx {

// pmf, then the source's file name without extension, then `extension`.
std::string output_file_name(std::string_view source, std::string_view extension);
// The file of `format` for the current project (record 1 names it); empty
// when the record cannot be read.
std::string output_file_of(OutputFormat format);
// Writes every output that --format asks for. False after reporting.
[[nodiscard]] bool generate_outputs();

class File;
class Program;
class CallGraph;

// The program as its object files describe it, read once for all the
// writers of a run that need it.
class OutputData {
 public:
  OutputData();
  ~OutputData();
  // Null after reporting when an object file cannot be read.
  const Program* program();
  CallGraph* graph();

 private:
  std::unique_ptr<Program> program_;
  std::unique_ptr<CallGraph> graph_;
  bool failed_ = false;
};

// An output file written from its start: created with error 22 and the path
// when that fails, error 3 with the path for the first failed write or a
// close that fails (module conv).
class OutputFile {
 public:
  [[nodiscard]] bool open(const std::string& path);
  // Appends `text`, written out in large blocks.
  void write(std::string_view text);
  // Writes what is held and closes; false after reporting.
  [[nodiscard]] bool close();
  ~OutputFile();

 private:
  void flush_held();
  std::string path_;
  File* file_ = nullptr;
  std::string held_;
  bool failed_ = false;
};

}  // namespace lx
