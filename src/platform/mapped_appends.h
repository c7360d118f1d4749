// Appends to one output file copied side by side: ranges of descriptors (the
// spools of the worker copies) queued in order, each given its place right
// after the one before at once, and copied there by a few threads through
// a shared mapping of the output. The system lets only one write at a time
// into a file, whoever makes it; writes into the pages of a mapping have no
// such lock, and with room reserved on disk ahead and large pages they run
// side by side. For the platform layer's own files only.
//
// Only this process's thread that started it calls a MappedAppends; the
// output is not touched otherwise until finish. What fails here leaves the
// appends from the failed one on to the caller, which appends them one
// after another as before (where a real write error is then met and
// reported): nothing here is reported. Linux only; the POSIX stand-in
// never starts (mapped_appends_posix.cpp), and the caller appends each
// range itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lx {

class File;

class MappedAppends {
 public:
  MappedAppends();
  ~MappedAppends();  // finish(placed()) when it was started and not finished
  MappedAppends(const MappedAppends&) = delete;
  MappedAppends& operator=(const MappedAppends&) = delete;

  // Starts after what `output` holds so far (its buffer is written first),
  // with `threads` threads (at least 1). False, with nothing else changed,
  // where it cannot: an output that is not a plain file on disk written at
  // its end (one held in memory, one that appends, one with bytes after its
  // position), one whose write failed, a system that gives no large pages
  // to mappings of files, or no thread started.
  [[nodiscard]] bool start(File* output, int threads);
  // Queues the bytes [offset, offset + length) of `descriptor` (length >
  // 0), to follow those queued before; the descriptor stays open, its bytes
  // unchanged, until they are placed. False, with nothing queued, when no
  // room could be reserved for them (the system reserves none, the disk is
  // full), after a failed append, or once the copies turned out to cost too
  // much: the caller then finishes and appends the rest itself.
  [[nodiscard]] bool add(int descriptor, std::int64_t offset, std::int64_t length);
  // How many of the queued appends, from the first, are in place. Stops
  // before the first that failed.
  std::size_t placed() const;
  // True once an append failed.
  bool failed() const;
  // Readable after appends were placed or one failed, until clear_ready;
  // for poll.
  int ready_descriptor() const;
  void clear_ready();
  // Moves the output's position to the end of the first `count` appends,
  // all placed (as if they had been written one after another).
  void note_placed(std::size_t count);
  // Waits for the appends in progress, the first `most` of them copied,
  // and ends the output after those of them placed, its position there,
  // for the writes that follow: the count kept. The output's write failed
  // (last_os_error set) when the file could not be cut there.
  std::size_t finish(std::size_t most);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lx
