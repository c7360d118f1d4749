// Keyword lookup through a small open-addressed hash table built at compile
// time, so that checking an identifier costs one hash and, nearly always,
// one comparison.
#include "scan/keywords.h"

#include <cstdint>

#include "scan/scanner.h"

namespace lx {

namespace {

constexpr std::size_t kSlots = 512;  // a power of two, about four times the keywords

constexpr std::uint32_t keyword_hash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// Index n of the table: kKeywords[n] below kKeywordCount, else
// kLaterKeywords[n - kKeywordCount].
constexpr std::string_view keyword_at(std::size_t index) {
  return index < kKeywordCount ? kKeywords[index] : kLaterKeywords[index - kKeywordCount];
}

constexpr std::size_t kAllKeywords = kKeywordCount + kLaterKeywordCount;

struct KeywordTable {
  std::array<std::uint8_t, kSlots> slot{};  // table index + 1, or 0 when free
  // Bit n set: some keyword of n characters begins with this character.
  // Rejects most names before they are hashed.
  std::array<std::uint16_t, 256> lengths_by_first{};
  std::size_t shortest = 0xffff;
  std::size_t longest = 0;
  std::size_t longest_probe = 0;
};

constexpr KeywordTable build_keyword_table() {
  KeywordTable table;
  for (std::size_t i = 0; i < kAllKeywords; ++i) {
    std::string_view word = keyword_at(i);
    if (word.size() < table.shortest) table.shortest = word.size();
    if (word.size() > table.longest) table.longest = word.size();
    table.lengths_by_first[static_cast<unsigned char>(word[0])] |=
        static_cast<std::uint16_t>(1u << word.size());
    std::size_t at = keyword_hash(word) & (kSlots - 1);
    std::size_t probe = 1;
    while (table.slot[at] != 0) {
      at = (at + 1) & (kSlots - 1);
      ++probe;
    }
    table.slot[at] = static_cast<std::uint8_t>(i + 1);
    if (probe > table.longest_probe) table.longest_probe = probe;
  }
  return table;
}

constexpr KeywordTable kTable = build_keyword_table();
static_assert(kTable.longest_probe <= 4, "keyword hash clusters too much");
static_assert(kTable.longest < 16, "lengths_by_first holds lengths up to 15");
static_assert(kAllKeywords < 256, "a slot holds a table index + 1 in 8 bits");

// The table index + 1 of `name`, or 0 when it is no keyword.
std::size_t find_keyword(std::string_view name) {
  if (name.size() < kTable.shortest || name.size() > kTable.longest) return 0;
  if (!(kTable.lengths_by_first[static_cast<unsigned char>(name[0])] >> name.size() & 1u)) {
    return 0;
  }
  std::size_t at = keyword_hash(name) & (kSlots - 1);
  while (std::uint8_t entry = kTable.slot[at]) {
    if (keyword_at(entry - 1u) == name) return entry;
    at = (at + 1) & (kSlots - 1);
  }
  return 0;
}

}  // namespace

bool is_keyword(std::string_view name) {
  return find_keyword(name) != 0;
}

bool is_later_keyword(std::string_view name) {
  return find_keyword(name) > kKeywordCount;
}

}  // namespace lx
