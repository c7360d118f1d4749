// The check hash of lx's binary files: a 64-bit hash of a run of bytes, by
// which a reader tells bytes that lx wrote from bytes changed since.
//
// Four lanes take eight bytes each in turn, so that the hash runs at the
// speed of memory (about 10 GB/s) rather than of one multiply per byte: a
// reader can afford to check a file of tens of megabytes on every run. Any
// change of one byte, and any cut, gives another hash; it is not meant to
// hold against a change made on purpose. The value does not depend on the
// byte order of the host, nor on how the bytes are cut into pieces for
// CheckHash::add.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lx {

// The hash of bytes given piece by piece (a file read in parts).
class CheckHash {
 public:
  explicit CheckHash(std::uint64_t seed = 0);
  void add(std::string_view bytes);
  // The hash of all the bytes added.
  std::uint64_t value() const;

 private:
  void add_stripe(const unsigned char* in);
  std::uint64_t seed_;
  std::uint64_t lanes_[4];
  std::uint64_t total_ = 0;
  unsigned char tail_[32];  // bytes short of a stripe of 32
  std::size_t tail_size_ = 0;
};

// The hash of `bytes`, started from `seed` (so that pieces can be chained:
// the hash of b under the hash of a).
std::uint64_t check_hash(std::string_view bytes, std::uint64_t seed = 0);

}  // namespace lx
