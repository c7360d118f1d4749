/*
 * Hashes a byte stream in 32-byte stripes, each feeding eight bytes to each of four lanes. `add`
 * mixes whole stripes at once and holds back the remainder, so the split into pieces does not
 * affect the result. `value` folds the lanes, the length and that remainder into a local hash,
 * leaving the object ready for more bytes.
 */
#include "platform/content_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lx {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

// Assembles the bytes lowest first by shifting, so the result depends neither on the machine's
// byte order nor on alignment.
std::uint64_t load64(const unsigned char* in) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

std::uint32_t load32(const unsigned char* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

std::uint64_t lane_round(std::uint64_t lane, std::uint64_t input) {
  lane += input * kPrime2;
  return std::rotl(lane, 31) * kPrime1;
}

std::uint64_t merge_lane(std::uint64_t hash, std::uint64_t lane) {
  hash ^= lane_round(0, lane);
  return hash * kPrime1 + kPrime4;
}

}  // namespace

// The sums and the difference wrap modulo 2^64, which is well defined for unsigned values, also
// with seed 0.
ContentHash::ContentHash(std::uint64_t seed)
    : seed_(seed), lanes_{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1} {}

void ContentHash::round(const unsigned char* stripe) {
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    lanes_[i] = lane_round(lanes_[i], load64(stripe + 8 * i));
  }
}

void ContentHash::add(const void* bytes, std::size_t size) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  total_ += size;
  // With 20 bytes pending and 50 added, 12 complete the stripe, 32 are mixed directly and 6 stay
  // pending.
  if (pending_size_ > 0) {
    std::size_t take = std::min(size, pending_.size() - pending_size_);
    std::memcpy(pending_.data() + pending_size_, in, take);
    pending_size_ += take;
    in += take;
    size -= take;
    // Without this return, the last line would set the pending count to 0 and lose the bytes just
    // stored.
    if (pending_size_ < pending_.size()) return;
    round(pending_.data());
    pending_size_ = 0;
  }
  for (; size >= pending_.size(); in += pending_.size(), size -= pending_.size()) round(in);
  if (size > 0) std::memcpy(pending_.data(), in, size);
  pending_size_ = size;
}

std::uint64_t ContentHash::value() const {
  std::uint64_t hash;
  // Below 32 bytes no round has run, so the lanes hold nothing of the input.
  if (total_ >= pending_.size()) {
    hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
           std::rotl(lanes_[3], 18);
    for (std::uint64_t lane : lanes_) hash = merge_lane(hash, lane);
  } else {
    hash = seed_ + kPrime5;
  }
  hash += total_;
  const unsigned char* in = pending_.data();
  std::size_t left = pending_size_;
  // A remainder of 15 bytes is taken as 8, then 4, then three single bytes.
  for (; left >= 8; in += 8, left -= 8) {
    hash ^= lane_round(0, load64(in));
    hash = std::rotl(hash, 27) * kPrime1 + kPrime4;
  }
  if (left >= 4) {
    hash ^= std::uint64_t{load32(in)} * kPrime1;
    hash = std::rotl(hash, 23) * kPrime2 + kPrime3;
    in += 4;
    left -= 4;
  }
  for (; left > 0; ++in, --left) {
    hash ^= *in * kPrime5;
    hash = std::rotl(hash, 11) * kPrime1;
  }
  // Multiplication carries changes only towards higher bits; the right shifts bring them back down
  // to the low ones.
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace lx
