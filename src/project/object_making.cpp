#include "project/object_making.h"

#include <new>
#include <string>

#include "base/errors.h"
#include "base/memory.h"
#include "object/object_builder.h"
#include "object/occurrence_store.h"
#include "platform/files.h"
#include "scan/scanner.h"

namespace lx {

namespace {

// The occurrences of tmp1 and tmp4, kept in memory beside the files while
// they fit the memory budget, so that the builder need not read them back.
// Both are given up together once they outgrow it.
class HeldOccurrences {
 public:
  void add(OccurrenceStore& store, const ScannedName& record) {
    if (!held_) return;
    try {
      store.add(record.name, record.line);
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

// Takes the scan of one source into its object file: opened once the source
// is, built from the work files, and renamed into place only when the scan
// succeeded.
class ObjectFileMaker final : public ScanConsumer {
 public:
  ObjectFileMaker(std::string_view object, const WorkFileNames& work)
      : path_(object), work_(work) {}

  bool begin() override {
    object_ = ScopedFile(open_run_output(path_, "wb"));
    // Kept object files are taken again only with the bytes they were made with.
    tag_output_file(object_.get());
    if (object_) return true;
    report_error(kErrOpenFile, path_, Module::kScanf);
    return false;
  }
  void take_call(const ScannedName& call) override { held_.add(held_.call_store(), call); }
  void take_identifier(const ScannedName& identifier) override {
    held_.add(held_.identifier_store(), identifier);
  }
  bool finish(std::string_view source, const TotalsRecord& totals,
              const ScannedFiles& files) override {
    ScanFiles handed{files, object_.get(), held_.calls(), held_.identifiers()};
    // The object file's time is the moment its source was opened: what was
    // written to the source after it is later than the object file
    // (source_freshness.h), however long the scan took.
    date_output_file(object_.get(), files.opened_at);
    // And it carries the identity of the source it was made from, as the
    // source stands now: a copy made for another source (cp -a, rsync -t)
    // is never told by its times to stand for this one.
    FileVersion made_from;
    const int os_error = last_os_error;
    if (file_version(source, made_from)) note_output_origin(object_.get(), made_from);
    last_os_error = os_error;
    return build_object_file(source, totals, handed, work_);
  }
  // A written file whose close fails lost data: a failed write of that file.
  bool end(bool scanned) override {
    if (!scanned) {
      (void)object_.close();
      return true;
    }
    std::string name = file_name_of(object_.get());
    if (commit_output_file(object_.release())) return true;
    report_error(kErrWriteFile, name, Module::kScanf);
    return false;
  }

 private:
  std::string_view path_;
  const WorkFileNames& work_;
  ScopedFile object_;
  HeldOccurrences held_;
};

}  // namespace

bool make_object_file(std::string_view source, std::string_view object, const WorkFileNames& work) {
  ObjectFileMaker maker(object, work);
  return scan_source(source, work, maker);
}

}  // namespace lx
