/*
 * Checks that an OccurrenceIndex gives a name's lines in two orders: the order left by a removal
 * that fills each gap with the last element, and plain record order. One fixed example and 200
 * random arrays are run, the latter against a simple model that really shrinks a vector. Removal
 * uses up entries, so the index and the model must be asked for the same names in the same order,
 * and both start fresh for each build.
 */
#include "object/occurrence_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "object/occurrence_store.h"
#include "object/work_files.h"

namespace lx::test {
namespace {

struct Occurrence {
  std::string name;
  std::int32_t line;
};

// The removal walk exactly as described, one pass over the array per name.
std::vector<std::int32_t> walk_by_removal(std::vector<Occurrence>& array, const std::string& name) {
  std::vector<std::int32_t> lines;
  std::size_t i = 0;
  while (i < array.size()) {
    if (array[i].name == name) {
      lines.push_back(array[i].line);
      // The last element fills the gap and i stays put, so the moved element is tested next. For
      // a2 b3 a5 a9 and name a, 2 is taken and a9 moves to the front, then 9, then 5, leaving only
      // b3.
      array[i] = array.back();
      array.pop_back();
    } else {
      ++i;
    }
  }
  return lines;
}

std::string records_of(const std::vector<Occurrence>& list) {
  std::string bytes;
  for (const Occurrence& o : list) bytes += occurrence(o.name, o.line);
  return bytes;
}

TEST(OccurrenceIndex, DescribedRemovalExample) {
  std::string bytes = occurrences({{"a", 2}, {"b", 3}, {"a", 5}, {"a", 9}});
  OccurrenceIndex index;
  index.build(reinterpret_cast<const unsigned char*>(bytes.data()), 4);
  std::vector<std::int32_t> a, b, again;
  index.lines_by_removal("a", a);
  index.lines_by_removal("b", b);
  // Asking for a again must find nothing, since the first call used up its entries.
  index.lines_by_removal("a", again);
  EXPECT_EQ(a, (std::vector<std::int32_t>{2, 9, 5}));
  EXPECT_EQ(b, (std::vector<std::int32_t>{3}));
  EXPECT_TRUE(again.empty());
}

// Random arrays: the indexed walk must give what the plain walk gives, name
// by name in sorted order, and the in-order lines must be the record order,
// whether the index is built from the records or from a store of them.
TEST(OccurrenceIndex, MatchesThePlainWalk) {
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    std::size_t count = random() % 60;
    std::size_t pool = random() % 8 + 1;
    std::vector<Occurrence> array;
    for (std::size_t i = 0; i < count; ++i) {
      array.push_back({"n" + std::to_string(random() % pool), static_cast<std::int32_t>(i + 1)});
    }
    std::string bytes = records_of(array);
    std::set<std::string> names;
    for (const Occurrence& o : array) names.insert(o.name);
    // Generated names all start with n, so this one is sure to be missing.
    names.insert("absent");
    OccurrenceStore store;
    for (const Occurrence& o : array) store.add(o.name, o.line);

    for (bool from_store : {false, true}) {
      OccurrenceIndex by_removal, in_order;
      auto* records = reinterpret_cast<const unsigned char*>(bytes.data());
      if (from_store) {
        by_removal.build(store);
        in_order.build(store);
      } else {
        by_removal.build(records, static_cast<std::uint32_t>(count));
        in_order.build(records, static_cast<std::uint32_t>(count));
      }
      // The walk shrinks its array, so each build needs a new copy; array itself stays whole for
      // the in-order check.
      std::vector<Occurrence> plain = array;
      for (const std::string& name : names) {
        std::vector<std::int32_t> got, ordered, expected_order;
        by_removal.lines_by_removal(name, got);
        EXPECT_EQ(got, walk_by_removal(plain, name))
            << "round " << round << " name " << name << " store " << from_store;
        in_order.lines_in_order(name, ordered);
        for (const Occurrence& o : array) {
          if (o.name == name) expected_order.push_back(o.line);
        }
        EXPECT_EQ(ordered, expected_order) << "store " << from_store;
      }
    }
  }
}

}  // namespace
}  // namespace lx::test
