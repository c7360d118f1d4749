// A fast 64-bit hash of a stream of bytes, for telling whether a file still
// holds the bytes it held before: not a defence against anyone who wants two
// files to collide, only against the edits of the unlucky. The bytes may be
// handed in pieces of any size; the value is that of all of them in order.
//
// The mixing is that of a well-known 64-bit hash with four lanes of 8 bytes
// (32 bytes a round), so that a modern processor hashes several gigabytes a
// second: hashing a source costs far less than scanning it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lx {

class ContentHash {
 public:
  ContentHash();
  void add(const void* bytes, std::size_t size);
  // The hash of every byte added so far; more may be added afterwards.
  std::uint64_t value() const;

  static std::uint64_t of(std::string_view bytes) {
    ContentHash hash;
    hash.add(bytes.data(), bytes.size());
    return hash.value();
  }

 private:
  void round(const unsigned char* stripe);

  std::array<std::uint64_t, 4> lanes_{};
  std::array<unsigned char, 32> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace lx
