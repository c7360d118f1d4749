#include "object/name_table.h"

#include <cstring>
#include <limits>
#include <new>

namespace lx {

namespace {

constexpr std::size_t kFirstSlots = 1024;

std::uint64_t load_word(const char* at, std::size_t n) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, n);
  return word;
}

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

// Eight bytes at a time; names are short, so this beats a byte-wise hash.
std::uint64_t NameTable::hash(std::string_view name) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ name.size();
  const char* at = name.data();
  std::size_t left = name.size();
  for (; left >= 8; at += 8, left -= 8) h = (h ^ load_word(at, 8)) * 0x100000001b3ULL + (h >> 29);
  if (left > 0) h = (h ^ load_word(at, left)) * 0x100000001b3ULL + (h >> 29);
  return mix(h);
}

std::uint32_t NameTable::slot_of(std::string_view name, std::uint64_t h) const {
  std::size_t mask = slots_.size() - 1;
  auto low = static_cast<std::uint32_t>(h);
  for (std::size_t s = static_cast<std::size_t>(h >> 32) & mask;; s = (s + 1) & mask) {
    std::uint32_t entry = slots_[s];
    if (entry == 0) return static_cast<std::uint32_t>(s);
    if (hashes_[s] != low) continue;
    std::uint32_t k = entry - 1;
    std::size_t length = ends_[k] - starts_[k];
    if (length == name.size() && std::memcmp(text_.data() + starts_[k], name.data(), length) == 0)
      return static_cast<std::uint32_t>(s);
  }
}

void NameTable::grow() {
  std::size_t count = slots_.empty() ? kFirstSlots : slots_.size() * 2;
  slots_.assign(count, 0);
  hashes_.assign(count, 0);
  for (std::uint32_t k = 0; k < size(); ++k) {
    std::uint64_t h = hash(name(k));
    std::uint32_t s = slot_of(name(k), h);
    slots_[s] = k + 1;
    hashes_[s] = static_cast<std::uint32_t>(h);
  }
}

std::uint32_t NameTable::intern(std::string_view name, bool& added) {
  // Kept at most half full, so probe runs stay short.
  if ((size() + 1) * 2 > slots_.size()) grow();
  std::uint64_t h = hash(name);
  std::uint32_t s = slot_of(name, h);
  added = slots_[s] == 0;
  if (!added) return slots_[s] - 1;
  if (text_.size() + name.size() > std::numeric_limits<std::uint32_t>::max() ||
      size() == kMissing - 1) {
    throw std::bad_alloc();
  }
  std::uint32_t number = size();
  starts_.push_back(static_cast<std::uint32_t>(text_.size()));
  text_.append(name);
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  slots_[s] = number + 1;
  hashes_[s] = static_cast<std::uint32_t>(h);
  return number;
}

std::uint32_t NameTable::find(std::string_view name) const {
  if (slots_.empty()) return kMissing;
  std::uint32_t entry = slots_[slot_of(name, hash(name))];
  return entry == 0 ? kMissing : entry - 1;
}

std::string_view NameTable::name(std::uint32_t number) const {
  return std::string_view(text_).substr(starts_[number], ends_[number] - starts_[number]);
}

std::size_t NameTable::bytes() const {
  return text_.capacity() + (starts_.capacity() + ends_.capacity() + slots_.capacity() +
                             hashes_.capacity()) * sizeof(std::uint32_t);
}

void NameTable::clear() {
  text_.clear();
  starts_.clear();
  ends_.clear();
  slots_.clear();
  hashes_.clear();
}

}  // namespace lx
