#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/os_extras.h"

namespace lx {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A freed large block serves the next request it fits without wasting half
// of it; a small one is never kept; the heap's trim gives the kept back.
TEST(LargeBlocks, FreedBlockServesTheNextRequestItFits) {
  void* block = std::malloc(4 * kMiB);
  ASSERT_NE(block, nullptr);
  if (!keep_freed_block(block)) {
    std::free(block);
    GTEST_SKIP() << "this system keeps no freed block";
  }
  void* small = std::malloc(kMiB);
  EXPECT_FALSE(keep_freed_block(small));
  std::free(small);
  EXPECT_EQ(take_kept_block(kMiB), nullptr);      // not a large request
  EXPECT_EQ(take_kept_block(5 * kMiB), nullptr);  // does not fit
  EXPECT_EQ(take_kept_block(2 * kMiB), nullptr);  // would leave half unused
  ASSERT_EQ(take_kept_block(3 * kMiB), block);
  EXPECT_EQ(take_kept_block(3 * kMiB), nullptr);  // given once
  ASSERT_TRUE(keep_freed_block(block));
  trim_heap();
  EXPECT_EQ(take_kept_block(3 * kMiB), nullptr);
}

// What is kept is bounded: in count and in bytes.
TEST(LargeBlocks, KeptBlocksAreBounded) {
  std::vector<void*> kept, refused;
  for (int k = 0; k < 40; ++k) {
    void* block = std::malloc(3 * kMiB);
    ASSERT_NE(block, nullptr);
    (keep_freed_block(block) ? kept : refused).push_back(block);
  }
  if (kept.empty()) GTEST_SKIP() << "this system keeps no freed block";
  EXPECT_LE(kept.size(), 16u);
  EXPECT_FALSE(refused.empty());
  trim_heap();  // frees the kept
  for (void* block : refused) std::free(block);
}

}  // namespace
}  // namespace lx
