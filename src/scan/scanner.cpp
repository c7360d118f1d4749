// scan_source: the source loop around `scan_line`, the four work files and
// the hand-over to the object-file builder.
#include "scan/scanner.h"

#include <array>
#include <new>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "base/memory.h"
#include "object/object_builder.h"
#include "object/occurrence_store.h"
#include "options/settings.h"
#include "platform/files.h"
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

// The occurrences of tmp1 and tmp4, kept in memory beside the files while
// they fit the memory budget, so that the builder need not read them back.
// Both are given up together once they outgrow it.
class HeldOccurrences {
 public:
  void add(OccurrenceStore& store, const OccurrenceRecord& record) {
    if (!held_) return;
    try {
      store.add(record.name_view(), record.line);
    } catch (const std::bad_alloc&) {
      give_up();
      return;
    }
    if (++added_ % kCheckEvery == 0 && !fits()) give_up();
  }
  const OccurrenceStore* calls() const { return held_ ? &calls_ : nullptr; }
  const OccurrenceStore* identifiers() const { return held_ ? &identifiers_ : nullptr; }
  OccurrenceStore& call_store() { return calls_; }
  OccurrenceStore& identifier_store() { return identifiers_; }

 private:
  static constexpr std::uint32_t kCheckEvery = 4096;
  // The builder's index of a store takes about twice the store again.
  bool fits() const { return 3 * (calls_.bytes() + identifiers_.bytes()) <= free_memory(); }
  void give_up() {
    held_ = false;
    calls_.release();
    identifiers_.release();
  }

  OccurrenceStore calls_;
  OccurrenceStore identifiers_;
  std::uint32_t added_ = 0;
  bool held_ = true;
};

class WorkFileSink final : public ScanSink {
 public:
  WorkFileSink(File* calls, File* functions, File* identifiers)
      : calls_(calls), functions_(functions), identifiers_(identifiers) {}

  bool write_call(const OccurrenceRecord& call) override {
    held_.add(held_.call_store(), call);
    return calls_.add<kOccurrenceRecordSize>(call);
  }
  bool write_function(const FunctionRecord& function) override {
    return functions_.add<kFunctionRecordSize>(function);
  }
  bool write_identifier(const OccurrenceRecord& identifier) override {
    held_.add(held_.identifier_store(), identifier);
    return identifiers_.add<kOccurrenceRecordSize>(identifier);
  }
  bool flush() {
    bool calls = calls_.flush();
    bool functions = functions_.flush();
    return identifiers_.flush() && calls && functions;
  }
  const HeldOccurrences& held() const { return held_; }

 private:
  RecordBuffer calls_;
  RecordBuffer functions_;
  RecordBuffer identifiers_;
  HeldOccurrences held_;
};

struct ScanFilesOpen {
  ScopedFile source;
  ScopedFile object;
  std::array<ScopedFile, kWorkFileCount> work;  // tmp1 .. tmp4
  bool work_cut = false;  // the work files hold exactly what this scan wrote
};

void say_progress(std::int32_t lines) {
  say(1, "%s (%ld)", kScanningLines, static_cast<long>(lines));
}

bool open_work_files(ScanFilesOpen& files) {
  for (std::size_t i = 0; i < kWorkFileCount; ++i) {
    const std::string& name = temp_names.work(static_cast<int>(i + 1));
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
  int failed = written < 0                       ? kErrSeek
               : !truncate_file(work, written)   ? kErrWriteFile
               : !seek_file(work, written, 0)    ? kErrSeek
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

bool scan_lines(std::string_view source, ScanFilesOpen& files) {
  WorkFileSink sink(files.work[0].get(), files.work[2].get(), files.work[3].get());
  RecordBuffer line_records(files.work[1].get());
  ScanState state;
  state.source = source;
  state.sink = &sink;
  say(2, "%s", kScanningLines);

  std::string text;
  text.reserve(kLineBuffer);
  while (read_line(text, kLineBuffer, files.source.get())) {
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
  (void)files.source.close();
  ScanFiles handed{files.work[0].get(),    files.work[1].get(),         files.work[2].get(),
                   files.work[3].get(),    files.object.get(),          sink.held().calls(),
                   sink.held().identifiers()};
  return build_object_file(source, state.totals, handed);
}

// A written file whose close fails lost data: a failed write of that file.
// The object file replaces the one before only when the scan succeeded.
bool close_written_files(ScanFilesOpen& files, bool scanned) {
  bool closed = true;
  if (files.object && !scanned) {
    (void)files.object.close();
  } else if (files.object) {
    std::string name = file_name_of(files.object.get());
    if (!commit_output_file(files.object.release())) {
      report_error(kErrWriteFile, name, Module::kScanf);
      closed = false;
    }
  }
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

bool scan_source(std::string_view source, std::string_view object) {
  say(3, "%s:\n", std::string(source).c_str());
  ScanFilesOpen files;
  files.source = ScopedFile(source, "rt");
  if (!files.source) {
    report_error(kErrOpenSource, source, Module::kScanf);
    return false;
  }
  files.object = ScopedFile(open_output_file(object, "wb"));
  // Kept object files are taken again only with the bytes they were made with.
  tag_output_file(files.object.get());
  if (!files.object) {
    report_error(kErrOpenFile, object, Module::kScanf);
    return false;
  }
  bool scanned = open_work_files(files) && scan_lines(source, files);
  if (!scanned) report_failed_work_write(files);
  if (files.source) (void)files.source.close();
  return close_written_files(files, scanned) && scanned;
}

}  // namespace lx
