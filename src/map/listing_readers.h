// The two streams a listing reads in step: the line records of the
// map-data source and the lines of a source file.
//
// Both read in bulk and report nothing; a failed or short read ends the
// stream, and the listing then fails without a report of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format/object_format.h"
#include "format/records.h"
#include "platform/files.h"
#include "scan/byte_order_mark.h"

namespace lx {

// The line records from trailer entry 4 on, read in bulk and never past
// the trailer.
class LineRecordReader {
 public:
  static constexpr std::size_t kRecordsPerRead = std::size_t{1} << 14;

  // From the record of global line `first` on, `count` of them at most.
  [[nodiscard]] bool start(File* data, const Trailer& trailer, std::int64_t first = 1,
                           std::int64_t count = INT64_MAX) {
    data_ = data;
    held_ = at_ = 0;
    std::int64_t length = file_length(data);
    std::int64_t skipped = (first - 1) * static_cast<std::int64_t>(kLineRecordSize);
    if (length < 0 || !seek_file(data, trailer.lines() + skipped, 0)) return false;
    std::int64_t room =
        length - static_cast<std::int64_t>(kTrailerSize) - trailer.lines() - skipped;
    remaining_ = room > 0 ? std::min(room / static_cast<std::int64_t>(kLineRecordSize), count) : 0;
    return true;
  }
  [[nodiscard]] bool next(LineRecord& record) {
    if (at_ == held_ && !fill()) return false;
    record = LineRecord::decode(buffer_.data() + at_ * kLineRecordSize);
    ++at_;
    return true;
  }

 private:
  bool fill() {
    if (remaining_ <= 0) return false;
    std::size_t wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(remaining_, kRecordsPerRead));
    buffer_.resize(wanted * kLineRecordSize);
    held_ = read_items(buffer_.data(), kLineRecordSize, wanted, data_);
    at_ = 0;
    remaining_ = held_ == wanted ? remaining_ - static_cast<std::int64_t>(wanted) : 0;
    return held_ > 0;
  }

  File* data_ = nullptr;
  std::int64_t remaining_ = 0;
  std::vector<unsigned char> buffer_;
  std::size_t held_ = 0, at_ = 0;
};

// The lines of a source opened for reading text, read in bulk. A line is
// everything up to and including its line end, however long, so that the
// lines stay in step with the line records; CR LF reads as LF, as the text
// mode of the files layer reads it.
class SourceReader {
 public:
  enum class Result { kLine, kEnd, kError };

  explicit SourceReader(File* source)
      : source_(source), buffer_(std::make_unique_for_overwrite<char[]>(kSourceChunk)) {}

  // The same without a copy where it can: `line` shows the line in the
  // reader's own buffer, or in `spill` (a line across two reads, or one
  // that ends in CR LF), until the next call.
  Result next(std::string_view& line, std::string& spill) {
    if (at_ < held_) {
      const char* start = buffer_.get() + at_;
      const void* end = std::memchr(start, '\n', held_ - at_);
      if (end) {
        std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - start) + 1;
        if (length < 2 || start[length - 2] != '\r') {
          at_ += length;
          line = std::string_view(start, length);
          return Result::kLine;
        }
      }
    }
    Result result = next(spill);
    line = spill;
    return result;
  }

  Result next(std::string& line) {
    line.clear();
    for (;;) {
      if (at_ == held_ && !fill()) break;
      const char* start = buffer_.get() + at_;
      const void* end = std::memchr(start, '\n', held_ - at_);
      if (!end) {
        line.append(start, held_ - at_);
        at_ = held_;
        continue;
      }
      std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - start) + 1;
      line.append(start, length);
      at_ += length;
      if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
      return Result::kLine;
    }
    if (failed_) return Result::kError;
    return line.empty() ? Result::kEnd : Result::kLine;
  }

 private:
  static constexpr std::size_t kSourceChunk = std::size_t{1} << 16;

  bool fill() {
    if (ended_) return false;
    held_ = read_items(buffer_.get(), 1, kSourceChunk, source_);
    at_ = 0;
    if (first_) {
      first_ = false;
      if (std::string_view(buffer_.get(), held_).starts_with(kByteOrderMark))
        at_ = kByteOrderMark.size();
    }
    if (held_ < kSourceChunk) {
      ended_ = true;
      failed_ = last_os_error != 0;
    }
    return held_ > 0;
  }

  File* source_;
  std::unique_ptr<char[]> buffer_;
  std::size_t at_ = 0, held_ = 0;
  bool ended_ = false, failed_ = false;
  bool first_ = true;  // a byte order mark that begins the source is passed over
};

}  // namespace lx
