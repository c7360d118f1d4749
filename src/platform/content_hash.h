// A fast 64-bit hash of a stream of bytes, for telling whether a file still
// holds the bytes it held before: not a defence against anyone who wants two
// files to collide, only against the edits of the unlucky. The bytes may be
// handed in pieces of any size; the value is that of all of them in order.
//
// The mixing is that of a well-known 64-bit hash with four lanes of 8 bytes
// (32 bytes a round), so that a modern processor hashes several gigabytes a
// second: hashing a source costs far less than scanning it, and a reader can
// afford to check a file of tens of megabytes (the name index) on every run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lx {

class ContentHash {
 public:
  // `seed` starts the hash elsewhere, so that pieces can be chained: the
  // hash of b seeded with the hash of a.
  explicit ContentHash(std::uint64_t seed = 0);
  void add(const void* bytes, std::size_t size);
  // The hash of every byte added so far; more may be added afterwards.
  std::uint64_t value() const;

  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }

  static std::uint64_t of(std::string_view bytes, std::uint64_t seed = 0) {
    ContentHash hash(seed);
    hash.add(bytes);
    return hash.value();
  }

 private:
  void round(const unsigned char* stripe);

  std::uint64_t seed_;
  std::array<std::uint64_t, 4> lanes_{};
  std::array<unsigned char, 32> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace lx
