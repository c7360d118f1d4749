// Work in memory spread over a few threads of this process: for a step of
// a map that computes from data already read, touching no file, no console
// and no state of lx that the other parts read or write.
#pragma once

#include <cstddef>
#include <functional>

namespace lx {

// Runs work(part) for each part 0 .. parts - 1, in up to `threads` threads,
// this one among them, and returns when all are done. The other threads
// take no signal. What no thread could be started for runs here.
void compute_side_by_side(std::size_t parts, int threads,
                          const std::function<void(std::size_t part)>& work);

// The same, but in the other threads only, while this one goes on: starts
// work(part) for each part and returns at once; finish_side_by_side
// returns when all parts are done. False, with nothing started, when no
// other thread could be started: the caller then does the work itself.
// One such step at a time, and no compute_side_by_side until it finished.
[[nodiscard]] bool start_side_by_side(std::size_t parts, int threads,
                                      std::function<void(std::size_t part)> work);
void finish_side_by_side();

// How many threads a step should take: as many as worker processes would
// (worker_processes, up to 64 parts) when it is `large`, and one under the
// test seam, so that the writes and messages of a failing step keep their
// order there.
int side_by_side_threads(bool large);

}  // namespace lx
