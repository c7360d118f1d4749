// An index of names that are kept elsewhere (in the records of a table, in
// the bytes of a section): open addressing whose slots hold an item's
// number and a tag of its name's hash, so that a lookup reads the text of
// only the names it likely matches. Unlike a NameTable it copies no name.
//
// `name_of(i)` gives the name of item i; it must give the same names to
// `build` and to `find`. Of several items of one name, the first is found.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace lx {

class NameSlots {
 public:
  template <typename NameOf>
  void build(std::size_t count, const NameOf& name_of) {
    slots_.assign(std::bit_ceil(2 * count + 1), Slot{0, 0});
    for (std::size_t i = 0; i < count; ++i) {
      std::string_view name = name_of(static_cast<std::int32_t>(i));
      Probe probe(*this, name);
      while (slots_[probe.at].item != 0 && !probe.holds(slots_[probe.at], name_of)) probe.next();
      if (slots_[probe.at].item == 0)
        slots_[probe.at] = {probe.tag, static_cast<std::int32_t>(i + 1)};
    }
  }
  // The first item named `name`, or -1.
  template <typename NameOf>
  std::int32_t find(std::string_view name, const NameOf& name_of) const {
    if (slots_.empty()) return -1;
    for (Probe probe(*this, name); slots_[probe.at].item != 0; probe.next()) {
      if (probe.holds(slots_[probe.at], name_of)) return slots_[probe.at].item - 1;
    }
    return -1;
  }
  void clear() { slots_.clear(); }

 private:
  struct Slot {
    std::uint32_t tag;  // the high half of the name's hash
    std::int32_t item;  // 1 + the item's number, 0 when free
  };
  struct Probe {
    Probe(const NameSlots& slots, std::string_view looked_for)
        : name(looked_for), mask(slots.slots_.size() - 1) {
      std::uint64_t hash = std::hash<std::string_view>{}(name);
      tag = static_cast<std::uint32_t>(hash >> 32);
      at = static_cast<std::size_t>(hash) & mask;
    }
    template <typename NameOf>
    bool holds(const Slot& slot, const NameOf& name_of) const {
      return slot.tag == tag && name_of(slot.item - 1) == name;
    }
    void next() { at = (at + 1) & mask; }
    std::string_view name;
    std::size_t mask;
    std::uint32_t tag = 0;
    std::size_t at = 0;
  };

  std::vector<Slot> slots_;
};

}  // namespace lx
