// File operations built on the primitives of the files layer; no system calls.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/files.h"

namespace lx {

// Builds writers, a record search, copying and the owner of an open file from the layer's item
// reads and writes, seeks and close. The writers and copiers work from the current position, and
// those that take 64-bit counts go through blocks of at most 4096 bytes. A step that fails ends
// the operation at once, so bytes written before it stay written. ScopedFile hands its pointer on
// through release, which keeps one owner per file.
int write_repeated(File* file, int n, char byte) {
  if (n <= 0) return 0;
  std::string run(static_cast<std::size_t>(n), byte);
  return static_cast<int>(write_items(run.data(), 1, run.size(), file));
}

// With n = 0 the line end alone is written and the result is 2; a negative n writes nothing and
// gives 0. When just the line end fails the result is n.
int write_rule_line(File* file, int n, char byte) {
  int written = write_repeated(file, n, byte);
  if (written != n || n < 0) return written;
  if (!write_text(file, "\n")) return written;
  return n + 2;
}

bool write_repeated_long(File* file, std::int64_t n, char byte) {
  constexpr std::int64_t kChunk = 4096;
  std::string run(static_cast<std::size_t>(std::min(n, kChunk)), byte);
  while (n > 0) {
    // For n = 10000 the chunks are 4096, 4096 and 1808 bytes.
    std::size_t chunk = static_cast<std::size_t>(std::min(n, kChunk));
    if (write_items(run.data(), 1, chunk, file) != chunk) return false;
    n -= static_cast<std::int64_t>(chunk);
  }
  return true;
}

namespace {

// As out.append(n, ' '), which costs more than the copy for a few blanks.
void append_blanks(std::string& out, std::size_t n) {
  static constexpr std::string_view kBlanks = "                                ";
  for (; n > kBlanks.size(); n -= kBlanks.size()) out.append(kBlanks);
  out.append(kBlanks.substr(0, n));
}

}  // namespace

void append_expanded(std::string& out, std::string_view text, int tab_width) {
  if (tab_width < 1) tab_width = 1;
  auto width = static_cast<std::size_t>(tab_width);
  std::size_t column = 0;  // characters written into the current tab field
  for (;;) {
    std::size_t tab = text.find('\t');
    std::string_view run = text.substr(0, tab);
    out.append(run);
    if (tab == std::string_view::npos) return;
    // At width 4, "ab" before a tab gives column 2 and two blanks; "abcd" gives column 0 and a
    // full field of four, so a tab yields at least one blank.
    column = (column + run.size()) % width;
    append_blanks(out, width - column);
    column = 0;
    text.remove_prefix(tab + 1);
  }
}

bool write_expanded(File* file, std::string_view text, int tab_width) {
  std::string out;
  out.reserve(text.size() + 16);
  append_expanded(out, text, tab_width);
  return write_bytes(file, out);
}

bool find_named_record(File* file, std::string_view key, std::size_t size, std::int32_t count,
                       std::int32_t& index) {
  std::int64_t position = tell_file(file);
  if (position < 0) return false;
  index = 0;
  if (!rewind_file(file)) return false;
  std::vector<char> record(size);
  for (std::int32_t i = 1; i <= count; ++i) {
    if (read_items(record.data(), size, 1, file) != 1) return false;
    // The bound keeps a record without a NUL inside the buffer; its whole size then counts as
    // text.
    std::size_t length = strnlen(record.data(), size);
    if (std::string_view(record.data(), length) == key) {
      index = i;
      break;
    }
  }
  // Reached with or without a match, so true means the search ran; index tells whether it found
  // anything.
  return seek_file(file, position, 0);
}

bool copy_bytes(File* destination, File* source, std::int64_t n) {
  constexpr std::int64_t kChunk = 4096;
  std::vector<char> buffer;
  try {
    buffer.resize(kChunk);
  } catch (const std::bad_alloc&) {
    last_os_error = ENOMEM;
    return false;
  }
  while (n > 0) {
    std::size_t chunk = static_cast<std::size_t>(std::min(n, kChunk));
    // The chunk is read as one item, so a source that ends early fails the copy.
    if (read_items(buffer.data(), chunk, 1, source) != 1) return false;
    if (write_items(buffer.data(), chunk, 1, destination) != 1) return false;
    n -= static_cast<std::int64_t>(chunk);
  }
  return true;
}

bool copy_range(File* destination, File* source, std::int64_t offset, std::int64_t n) {
  return seek_file(source, offset, 0) && copy_bytes(destination, source, n);
}

ScopedFile& ScopedFile::operator=(ScopedFile&& other) noexcept {
  // Self-assignment would otherwise close the file and keep its stale pointer.
  if (this != &other) {
    if (file_) close_file(file_);
    file_ = other.release();
  }
  return *this;
}

ScopedFile::~ScopedFile() {
  if (file_) close_file(file_);
}

File* ScopedFile::release() {
  File* file = file_;
  file_ = nullptr;
  return file;
}

bool ScopedFile::close() {
  // Released first, so the destructor cannot close it again even when this close fails. An empty
  // owner gives false.
  File* file = release();
  return file && close_file(file);
}

}  // namespace lx
