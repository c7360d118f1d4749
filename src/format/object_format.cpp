/*
 * Reads the parts of object and map-data files back into memory, and writes their section entries.
 * The trailer in the last 20 bytes gives the offsets from which the totals, function and line
 * readers work, and these offsets are checked against the file's length before a seek. Section
 * bytes pass through SectionReader, which buffers them and lets parse_section_entry decide whether
 * an entry is whole, cut or bad. Bytes that contradict the format mostly end in damaged(), which
 * clears last_os_error, so a caller can tell them from a failed system call.
 */
#include "format/object_format.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/errors.h"
#include "format/coding.h"
#include "platform/fault_injection.h"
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
  for (std::size_t i = 0; i < trailer.offset.size(); ++i)
    trailer.offset[i] = decode_i32(in + 4 * i);
  return trailer;
}

void SourceRecord::encode(unsigned char* out) const {
  // The cast to signed and back in decode keeps all 32 bits. The layout takes bytes 0 to 3 and the
  // hash bytes 4 to 11, so `out` needs room for 12.
  encode_i32(out, static_cast<std::int32_t>(layout));
  encode_u64(out + 4, hash);
}

SourceRecord SourceRecord::decode(const unsigned char* in) {
  SourceRecord record;
  record.layout = static_cast<std::uint32_t>(decode_i32(in));
  record.hash = decode_u64(in + 4);
  return record;
}

SourceRecord source_record_of(std::string_view image) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
  // No offset is checked here: an image under 20 bytes, or a totals offset below 12, would lead
  // outside the image.
  const Trailer trailer = Trailer::decode(bytes + image.size() - kTrailerSize);
  return SourceRecord::decode(bytes + trailer.totals() - kSourceRecordSize);
}

bool read_trailer(File* file, Trailer& trailer) {
  std::int64_t length = file_length(file);
  if (length < 0) return false;
  // A file too short for a trailer is damage, while a length that could not be had is a failed
  // call and keeps its error number.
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
  // The sum is taken in 64 bits, so an offset near the 32-bit limit cannot wrap past the check. In
  // a file of 100 bytes, totals at 64 just fit (64 + 36), and at 65 they are refused.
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
  // An empty file gives an empty image and counts as success, without asking for an item of zero
  // bytes.
  return length == 0 || read_items(image.data(), image.size(), 1, file) == 1;
}

bool check_object_source(File* file, std::string_view source, SourceRecord& record) {
  // The path, its NUL and the record that follows, in one read.
  std::string bytes(source.size() + 1 + kSourceRecordSize, '\0');
  if (!seek_file(file, static_cast<std::int64_t>(kObjectHeader.size()) + 1, 0) ||
      read_items(bytes.data(), bytes.size(), 1, file) != 1) {
    return false;
  }
  // The NUL test makes the match exact: without it the source "a.c" would also match a stored path
  // "a.cpp".
  if (bytes[source.size()] != '\0' || std::string_view(bytes.data(), source.size()) != source) {
    return false;
  }
  // Filled in before the layout is judged, so `record` may be set even when the result is false.
  record = SourceRecord::decode(reinterpret_cast<const unsigned char*>(bytes.data()) +
                                source.size() + 1);
  return record.layout == kObjectLayoutVersion;
}

EntryParse parse_section_entry(const unsigned char* bytes, std::size_t size,
                               SectionEntryView& entry) {
  // An empty buffer may have a null data pointer; the test nul == bytes below would then take it
  // for an empty name instead of a cut one.
  if (size == 0) return EntryParse::kNameCut;
  const void* nul = std::memchr(bytes, 0, std::min(size, kMaxNameLength + 1));
  if (nul == bytes) return EntryParse::kBadName;
  // Up to 77 bytes without a NUL may still be the start of a good name; 78 bytes without one
  // cannot be.
  if (nul == nullptr) return size <= kMaxNameLength ? EntryParse::kNameCut : EntryParse::kBadName;
  const auto name_length = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes);
  entry.name = std::string_view(reinterpret_cast<const char*>(bytes), name_length);
  entry.values = bytes + name_length + 1;
  const std::size_t room = size - name_length - 1;
  for (std::size_t at = 0;; at += 4) {
    // `at` grows only after four bytes were found, so room - at never goes below zero.
    if (room - at < 4) return EntryParse::kValuesCut;
    std::int32_t value = decode_i32(entry.values + at);
    if (value == 0) {
      // For "ab" with the values 5 and 9, the end mark is found at 8: count is 2 and size is 2 + 1
      // + 8 + 4 = 15.
      entry.count = at / 4;
      entry.size = name_length + 1 + at + 4;
      return EntryParse::kWhole;
    }
    if (value < 0) return EntryParse::kBadValue;
  }
}

bool read_section(File* file, std::int32_t begin, std::int32_t end,
                  std::vector<SectionEntry>& entries) {
  entries.clear();
  SectionReader reader(file, begin, end);
  SectionEntry entry;
  while (reader.next(entry.name, entry.lines)) entries.push_back(entry);
  return !reader.failed();
}

namespace {

// True only when a record in memory matches the stored bytes field for field. Padding or a moved
// field makes it false, and the records are then decoded one at a time.
constexpr bool kRecordsAsStored =
    std::endian::native == std::endian::little && sizeof(FunctionRecord) == kFunctionRecordSize &&
    offsetof(FunctionRecord, bodyOpen) == 79 && offsetof(FunctionRecord, headerLine) == 80 &&
    offsetof(FunctionRecord, bodyLine) == 84 && offsetof(FunctionRecord, callCount) == 88 &&
    offsetof(FunctionRecord, lineCount) == 92 && offsetof(FunctionRecord, emptyLines) == 94 &&
    offsetof(FunctionRecord, commentLines) == 96 && offsetof(FunctionRecord, codeLines) == 98 &&
    offsetof(FunctionRecord, commentBlocks) == 100 &&
    offsetof(FunctionRecord, preprocessorLines) == 102 &&
    std::is_trivially_copyable_v<FunctionRecord>;

}  // namespace

bool read_function_records(File* file, const Trailer& trailer, std::int32_t count,
                           std::vector<FunctionRecord>& records) {
  records.clear();
  std::int64_t length = file_length(file);
  if (length < 0) return false;
  // Checked before any allocation, so a wrong count cannot ask for more memory than the file could
  // fill. The product is taken in 64 bits because count x 104 passes the signed 32-bit range above
  // 20,648,881 records.
  if (count < 0 || trailer.functions() < 0 ||
      trailer.functions() + std::int64_t{count} * static_cast<std::int64_t>(kFunctionRecordSize) >
          length) {
    return damaged();
  }
  if (!seek_file(file, trailer.functions(), 0)) return false;
  // On a little-endian machine a record in memory is laid out as in the
  // file: the records are read straight into place, in one read, unless
  // the test seam counts the reads.
  if (kRecordsAsStored && !faults_active()) {
    records.resize(static_cast<std::size_t>(count));
    // After a short read the vector keeps its full size, so only the result tells whether the
    // records may be used.
    return read_items(records.data(), kFunctionRecordSize, records.size(), file) == records.size();
  }
  records.reserve(static_cast<std::size_t>(count));
  // Read in blocks, unless the test seam counts the reads.
  const std::int32_t block = faults_active() ? 1 : 256;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(block) * kFunctionRecordSize);
  for (std::int32_t i = 0; i < count; i += block) {
    // The last block may be smaller: 600 records are read as 256, 256 and 88.
    auto n = static_cast<std::size_t>(std::min(block, count - i));
    if (read_items(bytes.data(), kFunctionRecordSize, n, file) != n) return false;
    for (std::size_t k = 0; k < n; ++k) {
      records.push_back(FunctionRecord::decode(bytes.data() + k * kFunctionRecordSize));
    }
  }
  return true;
}

bool read_line_record(File* file, const Trailer& trailer, std::int32_t n, LineRecord& record) {
  if (n < 1) return false;
  std::int64_t offset = trailer.lines() + (std::int64_t{n} - 1) * 4;
  // If the length cannot be had, `end` falls below zero and the range test refuses the record.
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

}  // namespace

SectionReader::SectionReader(File* file, std::int64_t begin, std::int64_t end)
    : file_(file), position_(begin), end_(end) {
  // A refused range or failed seek only sets failed_, so a caller learns of it from next and
  // failed. An empty section, begin equal to end, is no failure.
  std::int64_t length = file_length(file);
  if (length >= 0 && (begin < 0 || end < begin || end > length)) {
    (void)fail_damaged();
  } else if (length < 0 || !seek_file(file, begin, 0)) {
    failed_ = true;
  }
}

bool SectionReader::fail_damaged() {
  failed_ = true;
  return damaged();
}

// Reads on from the file, at least as much as is held already, so that an
// entry longer than the buffer is parsed a few times only; never past the
// section's end. False on a failed read, and when nothing is left to read.
bool SectionReader::read_more() {
  std::size_t held = buffer_.size() - cursor_;
  // The file has been read up to position_ + held. If nothing of the section is left beyond that
  // while an entry is still cut, the entry runs past the end.
  std::int64_t unread = end_ - position_ - static_cast<std::int64_t>(held);
  if (unread <= 0) return fail_damaged();
  // This moves the held bytes to the front, so a SectionEntryView parsed earlier no longer points
  // at its entry; next parses again from the start of the entry.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_));
  cursor_ = 0;
  // In a section of 100,000 bytes the first read takes 65,536; with 36 of them still held, the
  // second takes the remaining 34,464.
  std::size_t chunk = static_cast<std::size_t>(
      std::min<std::int64_t>(unread, static_cast<std::int64_t>(std::max(kSectionBlock, held))));
  buffer_.resize(held + chunk);
  if (read_items(buffer_.data() + held, 1, chunk, file_) != chunk) {
    // Drops the room that was not filled, so that zeros from resize are not parsed as stored
    // bytes.
    buffer_.resize(held);
    failed_ = true;
    return false;
  }
  return true;
}

bool SectionReader::next(std::string& name, std::vector<std::int32_t>& values) {
  name.clear();
  values.clear();
  if (failed_ || position_ >= end_) return false;
  SectionEntryView entry;
  EntryParse parse;
  // The buffer starts empty, which parses as a cut name, so the first call also fills it here.
  while (entry_is_cut(
      parse = parse_section_entry(buffer_.data() + cursor_, buffer_.size() - cursor_, entry))) {
    if (!read_more()) return false;
  }
  if (parse != EntryParse::kWhole) return fail_damaged();
  // Copied out because the view points into buffer_, which the next read_more shifts.
  name.assign(entry.name);
  values.resize(entry.count);
  for (std::size_t i = 0; i < entry.count; ++i) values[i] = entry.value(i);
  // Both advance by the same size, which keeps position_ the file offset of buffer_[cursor_].
  cursor_ += entry.size;
  position_ += static_cast<std::int64_t>(entry.size);
  return true;
}

bool write_section_entry(File* file, std::string_view name,
                         const std::vector<std::int32_t>& lines) {
  std::string bytes(name);
  bytes.push_back('\0');
  std::size_t start = bytes.size();
  // The zero fill of one extra value is the end mark. Nothing is checked here: a 0 among `lines`
  // would end the entry early for a reader, and a negative value or an empty name would be
  // refused.
  bytes.resize(start + 4 * (lines.size() + 1), '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data() + start);
  for (std::size_t i = 0; i < lines.size(); ++i) encode_i32(out + 4 * i, lines[i]);
  return write_bytes(file, bytes);
}

}  // namespace lx
