/*
 * Hashes bytes that may arrive in pieces. add feeds full 32-byte stripes to four running lanes and
 * keeps the rest, at most 31 bytes, in tail_ for the next call. value mixes the lanes, the total
 * length and the tail into one number without changing the state, so more bytes can be added
 * afterwards.
 */
#include "format/check_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lx {

namespace {

constexpr std::uint64_t kPrime1 = 0x9e3779b185ebca87ull;
constexpr std::uint64_t kPrime2 = 0xc2b2ae3d27d4eb4full;
constexpr std::uint64_t kPrime3 = 0x165667b19e3779f9ull;
constexpr std::uint64_t kPrime4 = 0x85ebca77c2b2ae63ull;
constexpr std::uint64_t kPrime5 = 0x27d4eb2f165667c5ull;
constexpr std::size_t kStripe = 32;

std::uint64_t word_at(const unsigned char* in) {
  std::uint64_t word;
  // Copied rather than read through a cast pointer, since a stripe may start at an address not
  // aligned to 8.
  std::memcpy(&word, in, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t word) {
  return std::rotl(lane + word * kPrime2, 31) * kPrime1;
}

std::uint64_t fold(std::uint64_t hash, std::uint64_t lane) {
  return (hash ^ round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

CheckHash::CheckHash(std::uint64_t seed)
    : seed_(seed), lanes_{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1} {}

void CheckHash::add_stripe(const unsigned char* in) {
  for (int k = 0; k < 4; ++k) lanes_[k] = round(lanes_[k], word_at(in + 8 * k));
}

void CheckHash::add(std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  total_ += left;
  if (tail_size_ > 0) {
    std::size_t taken = std::min(left, kStripe - tail_size_);
    std::memcpy(tail_ + tail_size_, in, taken);
    tail_size_ += taken;
    in += taken;
    left -= taken;
    // Still short of a stripe: the bytes are already in the tail, and going on would reset
    // tail_size_ to 0 and lose them.
    if (tail_size_ < kStripe) return;
    add_stripe(tail_);
    tail_size_ = 0;
  }
  for (; left >= kStripe; in += kStripe, left -= kStripe) add_stripe(in);
  std::memcpy(tail_, in, left);
  tail_size_ = left;
}

std::uint64_t CheckHash::value() const {
  std::uint64_t hash = seed_ + kPrime5;
  // Below 32 bytes no stripe has reached the lanes, so the hash starts from the seed alone.
  if (total_ >= kStripe) {
    hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
           std::rotl(lanes_[3], 18);
    for (std::uint64_t lane : lanes_) hash = fold(hash, lane);
  }
  hash += total_;
  const unsigned char* in = tail_;
  std::size_t left = tail_size_;
  // After 45 bytes the tail holds 13: one word here, then 5 single bytes below.
  for (; left >= 8; in += 8, left -= 8) {
    hash = std::rotl(hash ^ round(0, word_at(in)), 27) * kPrime1 + kPrime4;
  }
  for (; left > 0; ++in, --left) hash = std::rotl(hash ^ (*in * kPrime5), 11) * kPrime1;
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  return hash ^ (hash >> 32);
}

std::uint64_t check_hash(std::string_view bytes, std::uint64_t seed) {
  CheckHash hash(seed);
  hash.add(bytes);
  return hash.value();
}

}  // namespace lx
