/*
 * Keeps distinct names in an open-addressing hash table with linear probing. A new name goes to
 * the end of text_, its end offset to starts_, and a slot records where it lies. Numbers are
 * stored plus one so that zero marks a free slot. intern grows the table before it probes, and
 * find answers an empty table itself, because slot_of needs at least one free slot to stop.
 */
#include "object/name_table.h"

#include <cstring>
#include <limits>
#include <new>

namespace lx {

namespace {

// Must be a power of two: slot_of and grow use size minus one as a bit mask, and doubling keeps
// that true.
constexpr std::size_t kFirstSlots = 1024;

std::uint64_t load64(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
}

std::uint64_t load32(const char* at) {
  std::uint32_t word;
  std::memcpy(&word, at, 4);
  return word;
}

// The last up to eight bytes of a name as one word, read with fixed-size
// loads that may overlap bytes already taken (names are short).
std::uint64_t tail_word(const char* at, std::size_t n) {
  // Every byte counts when n is at most 8. For n = 5 the two loads cover bytes 0-3 and 1-4; for n
  // = 2 the bytes taken are 0, 1 and 1.
  if (n >= 8) return load64(at + n - 8);
  if (n >= 4) return load32(at) | (load32(at + n - 4) << 32);
  if (n == 0) return 0;
  return std::uint64_t{static_cast<unsigned char>(at[0])} |
         (std::uint64_t{static_cast<unsigned char>(at[n / 2])} << 8) |
         (std::uint64_t{static_cast<unsigned char>(at[n - 1])} << 16);
}

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}

bool same_bytes(const char* a, const char* b, std::size_t n) {
  for (; n > 8; a += 8, b += 8, n -= 8) {
    if (load64(a) != load64(b)) return false;
  }
  return tail_word(a, n) == tail_word(b, n);
}

}  // namespace

NameTable::NameTable() : starts_(1, 0) {}

// Eight bytes at a time; names are short, so this beats a byte-wise hash.
std::uint64_t NameTable::hash(std::string_view name) {
  constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
  const char* at = name.data();
  std::size_t left = name.size();
  // The length seeds the hash because tail words can coincide: "a" and "aa" both give three equal
  // bytes.
  std::uint64_t h = left * kMultiplier;
  for (; left > 8; at += 8, left -= 8) h = mix((h ^ load64(at)) * kMultiplier);
  return mix((h ^ tail_word(at, left)) * kMultiplier);
}

std::size_t NameTable::slot_of(std::string_view name, std::uint64_t h) const {
  std::size_t mask = slots_.size() - 1;
  auto low = static_cast<std::uint32_t>(h);
  // The high half of the hash picks the slot and the low half is compared, so names that share a
  // slot can still differ cheaply.
  for (std::size_t s = static_cast<std::size_t>(h >> 32) & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.number == 0) return s;
    if (slot.hash == low && slot.length == name.size() &&
        same_bytes(text_.data() + slot.start, name.data(), name.size())) {
      return s;
    }
  }
}

void NameTable::grow() {
  std::size_t count = slots_.empty() ? kFirstSlots : slots_.size() * 2;
  std::vector<Slot> old(count);
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.number == 0) continue;
    std::size_t mask = slots_.size() - 1;
    // A slot keeps just the low hash bits, so the full hash is computed again from the text.
    std::uint64_t h = hash(name(slot.number - 1));
    std::size_t s = static_cast<std::size_t>(h >> 32) & mask;
    while (slots_[s].number != 0) s = (s + 1) & mask;
    slots_[s] = slot;
  }
}

std::uint32_t NameTable::intern(std::string_view name, bool& added) {
  // Kept at most half full, so probe runs stay short.
  if ((std::size_t{size()} + 1) * 2 > slots_.size()) grow();
  std::uint64_t h = hash(name);
  std::size_t s = slot_of(name, h);
  added = slots_[s].number == 0;
  if (!added) return slots_[s].number - 1;
  // Offsets are 32 bits wide, and number + 1 must stay below kMissing.
  if (text_.size() + name.size() > std::numeric_limits<std::uint32_t>::max() ||
      size() >= kMissing - 1) {
    throw std::bad_alloc();
  }
  std::uint32_t number = size();
  auto start = static_cast<std::uint32_t>(text_.size());
  text_.append(name);
  starts_.push_back(static_cast<std::uint32_t>(text_.size()));
  slots_[s] = Slot{static_cast<std::uint32_t>(h), number + 1, start,
                   static_cast<std::uint32_t>(name.size())};
  return number;
}

std::uint32_t NameTable::find(std::string_view name) const {
  if (slots_.empty()) return kMissing;
  std::uint32_t number = slots_[slot_of(name, hash(name))].number;
  return number == 0 ? kMissing : number - 1;
}

std::string_view NameTable::name(std::uint32_t number) const {
  return std::string_view(text_).substr(starts_[number], starts_[number + 1] - starts_[number]);
}

std::size_t NameTable::bytes() const {
  return text_.capacity() + starts_.capacity() * sizeof(std::uint32_t) +
         slots_.capacity() * sizeof(Slot);
}

void NameTable::clear() {
  text_.clear();
  starts_.assign(1, 0);
  slots_.clear();
}

}  // namespace lx
