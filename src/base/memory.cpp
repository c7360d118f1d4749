#include "base/memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "base/errors.h"
#include "platform/files.h"
#include "platform/system.h"

namespace lx {

namespace {

constexpr std::int64_t kMinimumBudget = std::int64_t{64} << 20;
// What work files held in memory may take at most: a large project's work
// files go to the disk, as they were made to.
constexpr std::int64_t kMostForFiles = std::int64_t{32} << 20;

std::int64_t budget = -1;
std::int64_t in_use = 0;         // by blocks and holders
std::int64_t held_by_files = 0;  // by work files held in memory, which give way

std::int64_t compute_budget() {
  std::string text = environment("LX_MEMORY");
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
      text.size() < 19) {
    std::int64_t value = std::stoll(text);
    if (value > 0) return value;
  }
  std::int64_t quarter = static_cast<std::int64_t>(physical_memory() / 4);
  return quarter < kMinimumBudget ? kMinimumBudget : quarter;
}

// Work files held in memory are written out when blocks need their room.
void make_room(std::int64_t size) {
  if (held_by_files > 0 && in_use + held_by_files + size > memory_budget()) {
    (void)write_out_held_files();
  }
}

}  // namespace

void BlockDeleter::operator()(unsigned char* block) const {
  if (!block) return;
  std::free(block);
  in_use -= size;
}

std::int64_t memory_budget() {
  if (budget < 0) budget = compute_budget();
  return budget;
}

void reset_memory_budget() {
  budget = -1;
}

void set_memory_budget(std::int64_t bytes) {
  budget = bytes;
}

std::int64_t memory_held_by_files() {
  return held_by_files;
}

std::int64_t memory_for_files() {
  return std::min(memory_budget() / 4, kMostForFiles);
}

std::int64_t free_memory() {
  std::int64_t left = memory_budget() - in_use;
  return left > 0 ? left : 0;
}

bool hold_memory(std::int64_t size) {
  if (size < 0 || size > free_memory()) {
    last_os_error = 0;  // the budget refused, not the system
    return false;
  }
  make_room(size);
  in_use += size;
  return true;
}

void release_memory(std::int64_t size) {
  in_use -= size;
}

namespace {

class FileMemory final : public HeldFileBudget {
 public:
  bool take(std::int64_t size) override {
    if (size < 0 || in_use + held_by_files + size > memory_budget() ||
        held_by_files + size > memory_for_files()) {
      return false;
    }
    held_by_files += size;
    return true;
  }
  void give_back(std::int64_t size) override { held_by_files -= size; }
};

}  // namespace

HeldFileBudget& held_file_budget() {
  static FileMemory memory;
  return memory;
}

Block alloc_block(std::int64_t size) {
  if (size <= 0) {
    report_error(kErrInternal, Module::kAlloc);
    return Block(nullptr, BlockDeleter{});
  }
  if (size > free_memory()) {
    last_os_error = 0;  // the budget refused, not the system
    return Block(nullptr, BlockDeleter{});
  }
  make_room(size);
  auto* block = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(size), 1));
  if (!block) {
    last_os_error = ENOMEM;
    return Block(nullptr, BlockDeleter{});
  }
  in_use += size;
  return Block(block, BlockDeleter{size});
}

}  // namespace lx
