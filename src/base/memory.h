// Memory blocks within the run's memory budget.
//
// The budget is a quarter of the machine's physical memory (at least
// 64 MiB), or the number of bytes in the environment variable LX_MEMORY
// when that is a plain positive number. The sorter, the distinct list and
// the object-file builder size their buffers by `free_memory`, so a small
// LX_MEMORY drives their chunked and on-disk strategies.
#pragma once

#include <cstdint>
#include <memory>

namespace lx {

class HeldFileBudget;

struct BlockDeleter {
  std::int64_t size = 0;
  void operator()(unsigned char* block) const;
};
using Block = std::unique_ptr<unsigned char[], BlockDeleter>;

// A zero-filled block of `size` bytes, or null when the budget or the
// machine has no room (nothing reported: the caller reports error 14). A
// size of 0 or less reports error 5 (module alloc) and gives null.
Block alloc_block(std::int64_t size);
// Bytes of the budget not held by live blocks. Work files held in memory
// (platform/files.h) are not counted: they are written out to disk when a
// block or a holder needs their room.
std::int64_t free_memory();
// Takes `size` bytes of the budget without allocating them, for a buffer
// that its owner fills on demand up to that size: free_memory counts them as
// held until release_memory gives them back. False when the budget has no
// room (nothing reported).
[[nodiscard]] bool hold_memory(std::int64_t size);
void release_memory(std::int64_t size);
// What the budget gives the files layer for work files held in memory
// (set_held_file_budget, platform/files.h): bytes taken only where blocks
// and holders leave room, and never more than memory_for_files.
HeldFileBudget& held_file_budget();
std::int64_t memory_held_by_files();
// The most that work files held in memory may take: a quarter of the
// budget, at most 32 MiB (the images of object files take twice that).
std::int64_t memory_for_files();
// The whole budget.
std::int64_t memory_budget();
// Sets the whole budget (a worker process takes its share).
void set_memory_budget(std::int64_t bytes);
// Re-reads LX_MEMORY (for tests).
void reset_memory_budget();

inline unsigned char* element_at(unsigned char* block, std::int64_t index, std::size_t size) {
  return block + index * static_cast<std::int64_t>(size);
}

}  // namespace lx
