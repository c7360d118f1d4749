// scan_source: the source loop around `scan_line`, the four work files and
// the hand-over to the consumer.
#include "scan/scanner.h"

#include <array>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "platform/files.h"
#include "platform/system.h"
#include "scan/byte_order_mark.h"
#include "scan/scan_line.h"

namespace lx {

namespace {

constexpr std::size_t kMaxLineLength = 255;  // the newline included
// Room for one character more than a line may hold, so that a longer line
// is seen as too long instead of being split.
constexpr std::size_t kLineBuffer = kMaxLineLength + 2;
constexpr int kProgressEvery = 21;
constexpr std::size_t kWorkFileCount = 4;

// Encoded records on their way to one work file, written in large blocks.
// A failed write is sticky and not reported: the scan just fails.
class RecordBuffer {
 public:
  explicit RecordBuffer(File* file) : file_(file), bytes_(kCapacity) {}

  template <std::size_t kSize, typename Record>
  bool add(const Record& record) {
    if (used_ + kSize > bytes_.size() && !flush()) return false;
    record.encode(bytes_.data() + used_);
    used_ += kSize;
    return true;
  }
  bool add(const ScannedName& name) {
    if (used_ + kOccurrenceRecordSize > bytes_.size() && !flush()) return false;
    OccurrenceRecord::encode(name.name, name.line, bytes_.data() + used_);
    used_ += kOccurrenceRecordSize;
    return true;
  }

  bool flush() {
    if (used_ > 0 && !failed_) failed_ = write_items(bytes_.data(), 1, used_, file_) != used_;
    used_ = 0;
    return !failed_;
  }

 private:
  static constexpr std::size_t kCapacity = 1 << 15;
  File* file_;
  std::vector<unsigned char> bytes_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

class WorkFileSink final : public ScanSink {
 public:
  WorkFileSink(File* calls, File* functions, File* identifiers, ScanConsumer& consumer)
      : calls_(calls), functions_(functions), identifiers_(identifiers), consumer_(consumer) {}

  bool write_call(const ScannedName& call) override {
    consumer_.take_call(call);
    return calls_.add(call);
  }
  bool write_function(const FunctionRecord& function) override {
    return functions_.add<kFunctionRecordSize>(function);
  }
  bool write_identifier(const ScannedName& identifier) override {
    consumer_.take_identifier(identifier);
    return identifiers_.add(identifier);
  }
  bool flush() {
    bool calls = calls_.flush();
    bool functions = functions_.flush();
    return identifiers_.flush() && calls && functions;
  }

 private:
  RecordBuffer calls_;
  RecordBuffer functions_;
  RecordBuffer identifiers_;
  ScanConsumer& consumer_;
};

struct ScanFilesOpen {
  ScopedFile source;
  std::int64_t opened_at = 0;  // the system clock just before the source was opened
  std::array<ScopedFile, kWorkFileCount> work;  // tmp1 .. tmp4
  bool work_cut = false;                        // the work files hold exactly what this scan wrote
};

void say_progress(std::int32_t lines) {
  say(1, "%s (%ld)", kScanningLines, static_cast<long>(lines));
}

bool open_work_files(const WorkFileNames& names, ScanFilesOpen& files) {
  for (std::size_t i = 0; i < kWorkFileCount; ++i) {
    const std::string& name = names.work(static_cast<int>(i + 1));
    files.work[i] = ScopedFile(open_work_file(name));
    if (!files.work[i]) {
      report_error(kErrOpenTemporary, name, Module::kScanf);
      return false;
    }
  }
  return true;
}

// The work files are rewritten in place: each is cut to the length this
// scan wrote, the stdio buffer's bytes included, and left at its end.
bool cut_work_file(File* work) {
  std::int64_t written = tell_file(work);
  int failed = written < 0                     ? kErrSeek
               : !truncate_file(work, written) ? kErrWriteFile
               : !seek_file(work, written, 0)  ? kErrSeek
                                               : kErrNone;
  if (failed == kErrNone) return true;
  report_error(failed, work, Module::kScanf);
  return false;
}

bool cut_work_files(ScanFilesOpen& files) {
  if (files.work_cut) return true;
  bool cut = true;
  for (ScopedFile& work : files.work) {
    if (work && !cut_work_file(work.get())) cut = false;
  }
  files.work_cut = true;
  return cut;
}

// What the object file records of the source, so that a later run can tell
// whether it still holds the bytes read here.
SourceRecord seal_source(const ScanFilesOpen& files) {
  SourceRecord record;
  if (!read_hash(files.source.get(), record.hash)) record.hash = 0;
  return record;
}

bool scan_lines(std::string_view source, ScanFilesOpen& files, ScanConsumer& consumer) {
  WorkFileSink sink(files.work[0].get(), files.work[2].get(), files.work[3].get(), consumer);
  RecordBuffer line_records(files.work[1].get());
  ScanState state;
  state.source = source;
  state.sink = &sink;
  say(2, "%s", kScanningLines);

  std::string text;
  text.reserve(kLineBuffer);
  while (read_line(text, kLineBuffer, files.source.get())) {
    if (state.totals.lines == 0 && text.starts_with(kByteOrderMark)) {
      text.erase(0, kByteOrderMark.size());
    }
    if (text.size() > kMaxLineLength) {
      // The line is not counted yet.
      report_error_at(kErrLineTooLong, source, state.totals.lines + 1, Module::kScanf);
      return false;
    }
    if (!scan_line(text, state)) return false;
    if (!line_records.add<kLineRecordSize>(state.line)) return false;
    if (state.totals.lines % kProgressEvery == 0) say_progress(state.totals.lines);
  }
  if (last_os_error != 0) {  // read_line leaves 0 at the plain end
    report_error(kErrReadFile, source, Module::kScanf);
    return false;
  }
  if (!finish_scan(state)) return false;
  say_progress(state.totals.lines);
  if (!sink.flush() || !line_records.flush()) return false;
  if (!cut_work_files(files)) return false;
  ScannedFiles handed{files.work[0].get(), files.work[1].get(), files.work[2].get(),
                      files.work[3].get(), seal_source(files),  files.opened_at};
  (void)files.source.close();
  return consumer.finish(source, state.totals, handed);
}

// A written file whose close fails lost data: a failed write of that file.
bool close_work_files(ScanFilesOpen& files) {
  bool closed = true;
  (void)cut_work_files(files);
  for (ScopedFile& work : files.work) {
    if (!work) continue;
    const char* opened_as = file_name_of(work.get());
    std::string name = opened_as ? opened_as : "";
    if (!work.close()) {
      report_error(kErrWriteFile, name, Module::kScanf);
      closed = false;
    }
  }
  return closed;
}

// A write to a work file that failed (a full disk, a file size limit) is
// named in the report when nothing else was, instead of a report of no
// error at all.
void report_failed_work_write(const ScanFilesOpen& files) {
  for (const ScopedFile& work : files.work) {
    if (work && write_failed(work.get())) {
      report_error(kErrWriteFile, file_name_of(work.get()), Module::kScanf);
      return;
    }
  }
}

}  // namespace

bool scan_source(std::string_view source, const WorkFileNames& work, ScanConsumer& consumer) {
  say(3, "%s:\n", std::string(source).c_str());
  ScanFilesOpen files;
  files.opened_at = clock_time();
  files.source = ScopedFile(source, "rt");
  if (!files.source) {
    report_error(kErrOpenSource, source, Module::kScanf);
    return false;
  }
  hash_reads(files.source.get());
  if (!consumer.begin()) return false;
  bool scanned = open_work_files(work, files) && scan_lines(source, files, consumer);
  if (!scanned) report_failed_work_write(files);
  if (files.source) (void)files.source.close();
  bool ended = consumer.end(scanned);
  return close_work_files(files) && ended && scanned;
}

}  // namespace lx
