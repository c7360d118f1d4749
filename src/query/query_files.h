// The kept files of a query run: the versions of its sources and object
// files, asked once before anything else looks at them, and the name index
// that answers from them.
//
// A query whose project keeps its object files (dtu[-], Make, no fault to
// inject) asks the version of every source and object file with one status
// call each, opening none of them. When the name index recorded exactly
// these versions (device, inode, length and both times), under the checks
// of this run, for these sources and object files in this order, then the
// check of the object files would find each of them kept and fitting its
// source: the run takes them as they stand (unchanged), the object files
// are neither checked nor opened, and the index answers. Otherwise the run
// checks and makes the object files as a map run would, and the versions of
// the sources asked here, from before that check, go into the index: each
// as unknown whose times could stay as they are through a later write (one
// written less than kSettled before it was asked, or one on a file system
// that keeps no status-change times, source_freshness.h), so that no later
// query takes the index's word for it.
//
// Reports nothing; last_os_error is left as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/files.h"
#include "project/generation.h"
#include "query/name_index.h"

namespace lx {

class Program;

class QueryFiles {
 public:
  // Whether none of the sources (by their versions) is a file the run
  // writes, besides the object files.
  using OutputCheck = bool (*)(const std::vector<FileVersion>& sources);

  // Asks the versions of the current project's files when this run is a
  // query that keeps its object files; otherwise nothing. The files count as
  // unchanged only when `no_outputs` holds too.
  void ask(OutputCheck no_outputs);
  bool unchanged() const { return unchanged_; }

  // The name index of the project's kept object files for `program` (loaded
  // with load_sources): the one opened by ask when the files are unchanged,
  // else opened as NameIndex::open does, with the versions of the sources
  // asked. Null when there is none to answer from. False after reporting a
  // failure to read an object file.
  [[nodiscard]] bool open_index(const Program& program, const CheckedObjects* checked,
                                const NameIndex*& index);

 private:
  bool asked_ = false;
  bool unchanged_ = false;
  std::vector<FileVersion> sources_;
  // As the index records them: those whose times cannot tell a later write
  // unknown (status-change time -1).
  std::vector<FileVersion> recordable_;
  NameIndex index_;
};

}  // namespace lx
