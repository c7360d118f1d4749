/*
 * Builds one JSON object by appending text straight to a buffer. Record writes the fields of one
 * object, and JsonArray supplies the braces and commas around the records and passes the text to
 * the file in blocks. Each section brings its own leading comma, so the sections can only follow
 * the header that write_json_data puts first. The pass over the calls also gathers the called
 * names, from which the top-level functions are worked out, so it has to run before that last
 * section.
 */
#include "map/json_writer.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "map/outputs.h"
#include "map/utf8.h"
#include "options/long_options.h"
#include "query/program.h"

namespace lx {

namespace {

// Names of C are letters, digits, "_", "$" and "." (for "->"): nothing to
// escape, which the library is asked only when some other byte is met.
bool plain(std::string_view text) {
  // An empty text passes as plain and is written as a pair of quotes.
  for (char c : text) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter && c != '_' && c != '$' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string json_string(std::string_view text) {
  if (plain(text)) return '"' + std::string(text) + '"';
  // The replace handler is needed because dump() throws on malformed UTF-8 by default.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Appends "key":value pairs to one record; the caller opens and closes it.
class Record {
 public:
  // Keeps a reference to the caller's string, so fields land there at once and a temporary Record
  // is enough for a chain of calls.
  explicit Record(std::string& out) : out_(out) {}
  Record& number(const char* key, std::int64_t value) {
    this->key(key);
    // The longest 64-bit value, with its minus sign, takes 20 characters, so to_chars cannot run
    // out of room.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, result.ptr);
    return *this;
  }
  // A function number, or null for -1.
  Record& function(const char* key, std::int32_t f) {
    if (f >= 0) return number(key, f);
    this->key(key);
    out_ += "null";
    return *this;
  }
  // The value goes in as it stands, so it must already be valid JSON: text has to come through
  // json_string or base64_json first.
  Record& raw(const char* key, std::string_view json) {
    this->key(key);
    out_ += json;
    return *this;
  }

 private:
  // The key is not escaped; the callers pass plain literals.
  void key(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  std::string& out_;
  bool first_ = true;
};

std::string totals_json(const TotalsRecord& t) {
  std::string out = "{";
  Record(out)
      .number("lines", t.lines)
      .number("empty_lines", t.emptyLines)
      .number("comment_lines", t.commentLines)
      .number("code_lines", t.codeLines)
      .number("comment_blocks", t.commentBlocks)
      .number("functions", t.functions)
      .number("preprocessor_lines", t.preprocessorLines)
      .number("calls", t.callOccurrences)
      .number("identifiers", t.identifierOccurrences);
  return out + "}";
}

// An empty list gives "[]", two characters, and write_calls relies on that length to tell whether
// a call has a definition.
std::string numbers_json(const std::vector<std::int32_t>& numbers) {
  std::string out = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(numbers[i]);
  }
  return out + "]";
}

// Writes the records of one array, a record a line, separated by commas,
// gathered into large blocks.
class JsonArray {
 public:
  JsonArray(OutputFile& file, const char* name) : file_(file) {
    buffer_ = std::string(",\n\"") + name + "\":[";
  }
  // Opens a record and returns the shared buffer to append its fields to. Each next() needs its
  // done() before the following next(), or the braces no longer match.
  std::string& next() {
    buffer_ += first_ ? "\n{" : ",\n{";
    first_ = false;
    return buffer_;
  }
  void done() {
    buffer_ += '}';
    // Tested only between records, so a block may exceed 1 MiB by part of a record but never
    // splits one.
    if (buffer_.size() >= kBlockBytes) {
      file_.write(buffer_);
      buffer_.clear();
    }
  }
  // Must be called once after the last record: it writes what is still buffered, and no destructor
  // does so. An array without records comes out as "[]".
  void close() {
    buffer_ += first_ ? "]" : "\n]";
    file_.write(buffer_);
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  OutputFile& file_;
  std::string buffer_;
  bool first_ = true;
};

// `bytes` in base64 (RFC 4648, with its padding), quotes included.
std::string base64_json(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
      // overwrite the bytes already in the group.
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes fill n + 1 digits and the rest is padding. The single byte "A" (0x41) makes the
      // group 0x410000, whose first two 6-bit parts are both 16, giving "QQ==".
      out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out + '"';
}

void write_sources(OutputFile& file, const Program& program) {
  JsonArray array(file, "sources");
  for (std::size_t s = 0; s < program.sources().size(); ++s) {
    const SourceInfo& source = program.sources()[s];
    // Named, unlike the other records, because a field is added conditionally; all fields must be
    // in before done() appends the brace.
    Record record(array.next());
    record.number("id", static_cast<std::int64_t>(s)).raw("path", json_string(source.path));
    // A path that is no UTF-8 cannot be a JSON string as it is: "path" shows
    // it readably, and its exact bytes name the file.
    if (!is_utf8(source.path)) record.raw("path_bytes", base64_json(source.path));
    record.raw("totals", totals_json(source.totals));
    array.done();
  }
  array.close();
}

void write_functions(OutputFile& file, const Program& program) {
  JsonArray array(file, "functions");
  for (std::size_t f = 0; f < program.functions().size(); ++f) {
    const DefinedFunction& function = program.functions()[f];
    const FunctionRecord& r = function.record;
    Record(array.next())
        .number("id", static_cast<std::int64_t>(f))
        .raw("name", json_string(function.name))
        .number("source", function.source)
        .number("header_line", r.headerLine)
        .number("body_line", r.bodyLine)
        .number("last_line", r.last_line())
        .number("lines", r.lineCount)
        .number("empty_lines", r.emptyLines)
        .number("comment_lines", r.commentLines)
        .number("code_lines", r.codeLines)
        .number("comment_blocks", r.commentBlocks)
        .number("preprocessor_lines", r.preprocessorLines)
        .number("calls", r.callCount);
    array.done();
  }
  array.close();
}

// Keeps the order of read.names, so an occurrence's name index finds its quoted form, and a name
// is escaped once per source however often it occurs.
std::vector<std::string> quoted_names(const SourceOccurrences& read) {
  std::vector<std::string> names;
  names.reserve(read.names.size());
  for (const std::string& name : read.names) names.push_back(json_string(name));
  return names;
}

bool write_calls(OutputFile& file, const Program& program,
                 std::unordered_set<std::string>& called) {
  JsonArray array(file, "calls");
  SourceOccurrences read;
  for (std::int32_t s = 0; s < static_cast<std::int32_t>(program.sources().size()); ++s) {
    if (!program.read_occurrences(s, OccurrenceKind::kCall, read)) return false;
    LineOwners owners(program, s);
    std::vector<std::string> names = quoted_names(read);
    std::vector<std::string> definitions(read.names.size());
    for (std::size_t n = 0; n < read.names.size(); ++n) {
      // Names without a definition in the program go in as well; they do no harm, since the set is
      // only asked about defined functions.
      called.insert(read.names[n]);
      // Resolved anew for each source, because the lookup depends on the calling source as well as
      // on the name.
      definitions[n] = numbers_json(program.resolve(read.names[n], s));
    }
    for (const Occurrence& call : read.occurrences) {
      std::size_t n = static_cast<std::size_t>(call.name);
      Record(array.next())
          .number("source", s)
          .number("line", call.line)
          .raw("name", names[n])
          .function("caller", owners.at(call.line))
          .raw("defined", definitions[n].size() > 2 ? "true" : "false")
          .raw("definitions", definitions[n]);
      array.done();
    }
  }
  array.close();
  return true;
}

bool write_identifiers(OutputFile& file, const Program& program) {
  JsonArray array(file, "identifiers");
  SourceOccurrences read;
  for (std::int32_t s = 0; s < static_cast<std::int32_t>(program.sources().size()); ++s) {
    if (!program.read_occurrences(s, OccurrenceKind::kIdentifier, read)) return false;
    LineOwners owners(program, s);
    std::vector<std::string> names = quoted_names(read);
    for (const Occurrence& use : read.occurrences) {
      Record(array.next())
          .number("source", s)
          .number("line", use.line)
          .raw("name", names[static_cast<std::size_t>(use.name)])
          .function("function", owners.at(use.line));
      array.done();
    }
  }
  array.close();
  return true;
}

void write_top_level(OutputFile& file, const Program& program,
                     const std::unordered_set<std::string>& called) {
  std::vector<std::int32_t> top;
  for (std::size_t f = 0; f < program.functions().size(); ++f) {
    // The match is by name alone: one call anywhere keeps every function of that name out of the
    // list, and so does a function's call to itself.
    if (called.count(program.functions()[f].name) == 0) top.push_back(static_cast<std::int32_t>(f));
  }
  file.write(",\n\"top_level\":" + numbers_json(top));
}

}  // namespace

bool write_json_data(const Program& program) {
  std::string path = output_file_of(OutputFormat::kJson);
  if (path.empty()) return false;
  OutputFile file;
  if (!file.open(path)) return false;
  file.write("{\"format\":\"lx-map-data\",\"version\":" + std::to_string(kJsonDataVersion));
  write_sources(file, program);
  write_functions(file, program);
  std::unordered_set<std::string> called;
  // A failure in the calls skips the identifiers. The result of close() is dropped here since the
  // outcome is already false.
  if (!write_calls(file, program, called) || !write_identifiers(file, program)) {
    (void)file.close();
    return false;
  }
  write_top_level(file, program, called);
  file.write("\n}\n");
  return file.close();
}

}  // namespace lx
