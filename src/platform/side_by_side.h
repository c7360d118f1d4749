// Work in memory spread over a few threads of this process: for a step of
// a map that computes from data already read, touching no file, no console
// and no state of lx that the other parts read or write.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace lx {

// Runs work(part) for each part 0 .. parts - 1, in up to `threads` threads,
// this one among them, and returns when all are done. The other threads
// take no signal. What no thread could be started for runs here. What a
// part throws (std::bad_alloc when memory is refused) is thrown here once
// every thread is done with the call; the parts not yet begun then never run.
void compute_side_by_side(std::size_t parts, int threads,
                          const std::function<void(std::size_t part)>& work);

// The same, but in the other threads only, while this one goes on: starts
// work(part) for each part and returns at once; finish_side_by_side
// returns when all parts are done. False, with nothing started, when no
// other thread could be started: the caller then does the work itself.
// One such step at a time, and no compute_side_by_side until it finished.
// finish_side_by_side throws what a part threw, as compute_side_by_side;
// abandon_side_by_side, for a destructor, waits the same way and drops it.
[[nodiscard]] bool start_side_by_side(std::size_t parts, int threads,
                                      std::function<void(std::size_t part)> work);
void finish_side_by_side();
void abandon_side_by_side() noexcept;

// A thread of its own, beside those above, that runs the tasks handed to it
// one after another, in the order they were handed, while this one goes
// on: for the writes of a step whose parts are made side by side, so that
// the writing may fall a few parts behind without holding the making up.
// Like the others it takes no signal. What a task throws drops the tasks
// after it, and is thrown in the owner's thread by its next add, wait or
// finish; the destructor abandons the line.
class TaskLine {
 public:
  TaskLine() = default;
  ~TaskLine();
  TaskLine(const TaskLine&) = delete;
  TaskLine& operator=(const TaskLine&) = delete;

  // Hands `task` on; false, with nothing handed, when the thread could not
  // be started: the caller then runs it itself.
  [[nodiscard]] bool add(std::function<void()> task);
  // Waits while more than `most` of the tasks handed are not yet done.
  void wait_while_more_than(std::size_t most);
  // Waits for every task handed, and ends the thread.
  void finish();
  // The same, dropping what a task threw: for a destructor.
  void abandon() noexcept;

 private:
  void rethrow_failure();

  struct State;
  State* state_ = nullptr;
};

// How many threads a step should take: as many as worker processes would
// (worker_processes, up to 64 parts) when it is `large`, and one under the
// test seam, so that the writes and messages of a failing step keep their
// order there.
int side_by_side_threads(bool large);

// Sorts `items` by `less` in up to `threads` threads: runs sorted side by
// side, then merged pairwise, round after round. Items that neither orders
// before the other may end in any order, as with std::sort.
template <typename T, typename Less>
void sort_side_by_side(std::vector<T>& items, const Less& less, int threads) {
  constexpr std::size_t kWorthThreads = 1 << 14;
  std::size_t runs = threads > 1 && items.size() >= kWorthThreads ? threads : 1;
  auto at = [&](std::size_t run) {
    return items.begin() + static_cast<std::ptrdiff_t>(items.size() * std::min(run, runs) / runs);
  };
  compute_side_by_side(runs, threads,
                       [&](std::size_t run) { std::sort(at(run), at(run + 1), less); });
  for (std::size_t width = 1; width < runs; width *= 2) {
    compute_side_by_side((runs + 2 * width - 1) / (2 * width), threads, [&](std::size_t merge) {
      std::size_t first = 2 * width * merge;
      std::inplace_merge(at(first), at(first + width), at(first + 2 * width), less);
    });
  }
}

// The indexes of `records` in the unsigned byte order of their bytes,
// sorted side by side as above. The records are not moved: where they are
// long, moving them costs more than the comparisons; their first 8 bytes,
// held beside each index, settle most of those.
template <std::size_t N>
std::vector<std::size_t> byte_order_side_by_side(
    const std::vector<std::array<unsigned char, N>>& records, int threads) {
  static_assert(N >= 8);
  struct Place {
    std::uint64_t prefix;
    std::size_t index;
  };
  std::vector<Place> places(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    std::uint64_t prefix = 0;
    for (std::size_t b = 0; b < 8; ++b) prefix = prefix << 8 | records[k][b];
    places[k] = {prefix, k};
  }
  sort_side_by_side(
      places,
      [&records](const Place& a, const Place& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return std::memcmp(records[a.index].data() + 8, records[b.index].data() + 8, N - 8) < 0;
      },
      threads);
  std::vector<std::size_t> order(places.size());
  for (std::size_t k = 0; k < places.size(); ++k) order[k] = places[k].index;
  return order;
}

// Puts items[order[first + k]] into out[k] for each k below `count`, side
// by side in up to `threads` threads.
template <typename T>
void gather_side_by_side(const std::vector<T>& items, const std::vector<std::size_t>& order,
                         std::size_t first, std::size_t count, T* out, int threads) {
  const std::size_t parts = std::min<std::size_t>(count, 4 * static_cast<std::size_t>(threads));
  compute_side_by_side(parts, threads, [&](std::size_t part) {
    for (std::size_t k = count * part / parts; k < count * (part + 1) / parts; ++k) {
      out[k] = items[order[first + k]];
    }
  });
}

}  // namespace lx
