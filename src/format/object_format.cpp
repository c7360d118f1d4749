#include "format/object_format.h"

#include <algorithm>

#include "base/errors.h"
#include "format/coding.h"
#include "platform/files.h"

namespace lx {

namespace {

// A refusal of bytes that cannot be what they claim: no system call failed,
// so no system error number stands behind it.
bool damaged() {
  last_os_error = 0;
  return false;
}

}  // namespace

void Trailer::encode(unsigned char* out) const {
  for (std::size_t i = 0; i < offset.size(); ++i) encode_i32(out + 4 * i, offset[i]);
}

Trailer Trailer::decode(const unsigned char* in) {
  Trailer trailer;
  for (std::size_t i = 0; i < trailer.offset.size(); ++i) trailer.offset[i] = decode_i32(in + 4 * i);
  return trailer;
}

bool read_trailer(File* file, Trailer& trailer) {
  std::int64_t length = file_length(file);
  if (length < 0) return false;
  if (length < static_cast<std::int64_t>(kTrailerSize)) return damaged();
  if (!seek_file(file, length - static_cast<std::int64_t>(kTrailerSize), 0)) return false;
  unsigned char bytes[kTrailerSize];
  if (read_items(bytes, kTrailerSize, 1, file) != 1) return false;
  trailer = Trailer::decode(bytes);
  return true;
}

bool read_totals(File* file, TotalsRecord& totals) {
  Trailer trailer;
  if (!read_trailer(file, trailer)) return false;
  std::int64_t length = file_length(file);
  if (length < 0) return false;
  if (trailer.totals() < 0 ||
      trailer.totals() + static_cast<std::int64_t>(kTotalsRecordSize) > length) {
    return damaged();
  }
  if (!seek_file(file, trailer.totals(), 0)) return false;
  unsigned char bytes[kTotalsRecordSize];
  if (read_items(bytes, kTotalsRecordSize, 1, file) != 1) return false;
  totals = TotalsRecord::decode(bytes);
  return true;
}

bool check_object_header(File* file) {
  if (!rewind_file(file)) return false;
  char bytes[kObjectHeader.size()];
  if (read_items(bytes, kObjectHeader.size(), 1, file) != 1) return false;
  return std::string_view(bytes, sizeof bytes) == kObjectHeader;
}

bool read_object_image(File* file, std::string& image) {
  image.clear();
  std::int64_t length = file_length(file);
  if (length < 0 || !rewind_file(file)) return false;
  image.resize(static_cast<std::size_t>(length));
  return length == 0 || read_items(image.data(), image.size(), 1, file) == 1;
}

bool check_object_source(File* file, std::string_view source) {
  std::string bytes(source.size() + 1, '\0');
  if (!seek_file(file, static_cast<std::int64_t>(kObjectHeader.size()) + 1, 0) ||
      read_items(bytes.data(), bytes.size(), 1, file) != 1) {
    return false;
  }
  return bytes.back() == '\0' && std::string_view(bytes.data(), source.size()) == source;
}

bool read_section_entry(File* file, std::int64_t end, SectionEntry& entry) {
  entry.name.clear();
  entry.lines.clear();
  std::int64_t position = tell_file(file);
  if (position < 0) return false;
  for (;;) {
    if (position >= end || entry.name.size() > kMaxNameLength) return damaged();
    unsigned char c;
    if (read_items(&c, 1, 1, file) != 1) return false;
    ++position;
    if (c == 0) break;
    entry.name.push_back(static_cast<char>(c));
  }
  if (entry.name.empty()) return damaged();
  for (;;) {
    if (position + 4 > end) return damaged();
    std::int32_t value;
    if (!read_long(file, value)) return false;
    position += 4;
    if (value == 0) return true;
    if (value < 0) return damaged();
    entry.lines.push_back(value);
  }
}

bool read_section(File* file, std::int32_t begin, std::int32_t end,
                  std::vector<SectionEntry>& entries) {
  entries.clear();
  std::int64_t length = file_length(file);
  if (length < 0) return false;
  if (begin < 0 || end < begin || end > length) return damaged();
  if (!seek_file(file, begin, 0)) return false;
  std::int64_t position = begin;
  while (position < end) {
    SectionEntry entry;
    if (!read_section_entry(file, end, entry)) return false;
    position += static_cast<std::int64_t>(entry.name.size()) + 1 +
                4 * static_cast<std::int64_t>(entry.lines.size() + 1);
    entries.push_back(std::move(entry));
  }
  return true;
}

bool read_function_records(File* file, const Trailer& trailer, std::int32_t count,
                           std::vector<FunctionRecord>& records) {
  records.clear();
  std::int64_t length = file_length(file);
  if (length < 0) return false;
  if (count < 0 || trailer.functions() < 0 ||
      trailer.functions() + std::int64_t{count} * static_cast<std::int64_t>(kFunctionRecordSize) >
          length) {
    return damaged();
  }
  if (!seek_file(file, trailer.functions(), 0)) return false;
  records.reserve(static_cast<std::size_t>(count));
  unsigned char bytes[kFunctionRecordSize];
  for (std::int32_t i = 0; i < count; ++i) {
    if (read_items(bytes, kFunctionRecordSize, 1, file) != 1) return false;
    records.push_back(FunctionRecord::decode(bytes));
  }
  return true;
}

bool read_line_record(File* file, const Trailer& trailer, std::int32_t n, LineRecord& record) {
  if (n < 1) return false;
  std::int64_t offset = trailer.lines() + (std::int64_t{n} - 1) * 4;
  std::int64_t end = file_length(file) - static_cast<std::int64_t>(kTrailerSize);
  if (trailer.lines() < 0 || offset + 4 > end) return false;
  if (!seek_file(file, offset, 0)) return false;
  unsigned char bytes[kLineRecordSize];
  if (read_items(bytes, kLineRecordSize, 1, file) != 1) return false;
  record = LineRecord::decode(bytes);
  return true;
}

namespace {

constexpr std::size_t kSectionBlock = 64 * 1024;
constexpr std::size_t kLongestEntryName = 78;  // characters before the NUL

}  // namespace

SectionReader::SectionReader(File* file, std::int64_t begin, std::int64_t end)
    : file_(file), position_(begin), end_(end) {
  std::int64_t length = file_length(file);
  if (length >= 0 && (begin < 0 || end < begin || end > length)) {
    (void)damaged();
    failed_ = true;
  } else if (length < 0 || !seek_file(file, begin, 0)) {
    failed_ = true;
  }
}

// Makes `wanted` bytes available at the cursor, reading on from the file
// without going past the section's end.
bool SectionReader::fill(std::size_t wanted) {
  std::size_t held = buffer_.size() - cursor_;
  if (held >= wanted) return true;
  std::int64_t unread = end_ - position_ - static_cast<std::int64_t>(held);
  if (unread < static_cast<std::int64_t>(wanted - held)) return damaged();
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_));
  cursor_ = 0;
  std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(
      unread, static_cast<std::int64_t>(std::max(kSectionBlock, wanted))));
  buffer_.resize(held + chunk);
  if (read_items(buffer_.data() + held, 1, chunk, file_) != chunk) {
    buffer_.resize(held);
    failed_ = true;
    return false;
  }
  return true;
}

bool SectionReader::read_byte(unsigned char& byte) {
  if (!fill(1)) return false;
  byte = buffer_[cursor_++];
  ++position_;
  return true;
}

bool SectionReader::read_value(std::int32_t& value) {
  if (!fill(4)) return false;
  value = decode_i32(buffer_.data() + cursor_);
  cursor_ += 4;
  position_ += 4;
  return true;
}

bool SectionReader::next(std::string& name, std::vector<std::int32_t>& values) {
  name.clear();
  values.clear();
  if (failed_ || position_ >= end_) return false;
  for (;;) {
    unsigned char c;
    if (!read_byte(c) || name.size() > kLongestEntryName) {
      if (name.size() > kLongestEntryName) (void)damaged();
      failed_ = true;
      return false;
    }
    if (c == 0) break;
    name.push_back(static_cast<char>(c));
  }
  for (;;) {
    std::int32_t value;
    if (name.empty() || !read_value(value)) {
      if (name.empty()) (void)damaged();
      failed_ = true;
      return false;
    }
    if (value == 0) return true;
    values.push_back(value);
  }
}

bool write_section_entry(File* file, std::string_view name, const std::vector<std::int32_t>& lines) {
  std::string bytes(name);
  bytes.push_back('\0');
  std::size_t start = bytes.size();
  bytes.resize(start + 4 * (lines.size() + 1), '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data() + start);
  for (std::size_t i = 0; i < lines.size(); ++i) encode_i32(out + 4 * i, lines[i]);
  return write_bytes(file, bytes);
}

}  // namespace lx
