// A table of distinct names with dense numbers: the first name added is 0,
// the next new one 1, and so on. Lookups hash the name; the names are kept
// in one block of characters, so a table of n names costs about n small
// allocations less than a map of strings.
//
// Names are byte strings compared exactly (NUL bytes included). The views
// that `name` returns stay valid until the table is cleared or destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lx {

class NameTable {
 public:
  static constexpr std::uint32_t kMissing = 0xffffffffu;

  NameTable();

  // The number of `name`, added when it is new; `added` tells which.
  std::uint32_t intern(std::string_view name, bool& added);
  // The number of `name`, or kMissing.
  std::uint32_t find(std::string_view name) const;
  std::string_view name(std::uint32_t number) const;
  std::uint32_t size() const { return static_cast<std::uint32_t>(starts_.size()) - 1; }
  // Bytes the table holds (for the memory budget).
  std::size_t bytes() const;
  void clear();

  static std::uint64_t hash(std::string_view name);

 private:
  // One probe touches one slot and, on a likely match, the name's text.
  struct Slot {
    std::uint32_t hash = 0;    // the low bits of the name's hash
    std::uint32_t number = 0;  // number + 1 of the name, 0 when free
    std::uint32_t start = 0;   // the name is text_[start, start + length)
    std::uint32_t length = 0;
  };

  std::size_t slot_of(std::string_view name, std::uint64_t h) const;
  void grow();

  std::string text_;                   // every name, one after the other
  std::vector<std::uint32_t> starts_;  // name k is text_[starts_[k], starts_[k + 1])
  std::vector<Slot> slots_;
};

}  // namespace lx
