/*
 * Checks the two keyword lists against the lookups is_keyword and is_later_keyword. The lists
 * themselves serve as the expected answer: listed words must be found, and words near them must be
 * missed. A word added to or dropped from a list also changes the counts expected here.
 */
#include "scan/keywords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "scan/scanner.h"

namespace lx {
namespace {

TEST(KeywordsTest, EveryEntryIsAKeyword) {
  // The set merges equal words, so an entry that repeats another lowers the count.
  std::set<std::string_view> distinct(kKeywords.begin(), kKeywords.end());
  EXPECT_EQ(distinct.size(), 83u);
  for (std::string_view word : kKeywords) EXPECT_TRUE(is_keyword(word)) << word;
}

// Only the later words are never taken as a function name, so the two
// lists must not share a word.
TEST(KeywordsTest, LaterKeywordsAreKeywordsOfTheirOwnList) {
  std::set<std::string_view> distinct(kLaterKeywords.begin(), kLaterKeywords.end());
  EXPECT_EQ(distinct.size(), 39u);
  for (std::string_view word : kLaterKeywords) {
    EXPECT_TRUE(is_keyword(word)) << word;
    EXPECT_TRUE(is_later_keyword(word)) << word;
    EXPECT_EQ(std::count(kKeywords.begin(), kKeywords.end(), word), 0) << word;
  }
  for (std::string_view word : kKeywords) EXPECT_FALSE(is_later_keyword(word)) << word;
  // Near misses by one underscore or by case, and words that must not be reported as later ones.
  for (const char* word : {"__attribute___", "_attribute__", "Restrict", "typeof_", "__pragma_",
                           "__asm", "inline", "asm", "main", ""}) {
    EXPECT_FALSE(is_later_keyword(word)) << word;
  }
}

TEST(KeywordsTest, OnlyWholeWordsMatchExactly) {
  const char* not_keywords[] = {"",       "i",    "If",     "INT",    "iff",       "in",
                                "_",      "__",   "auto_",  "_auto",  "__fastcal", "__interrupt_",
                                "___asm", "main", "printf", "define", "include",   "bool",
                                "true",   "NULL", "try",    "catch",  "namespace", "a.if",
                                "if "};
  for (const char* word : not_keywords) EXPECT_FALSE(is_keyword(word)) << word;
}

TEST(KeywordsTest, EveryOneCharacterChangeMissesUnlessItMakesAnotherKeyword) {
  // Both lists go in, since is_keyword answers for either.
  std::set<std::string> all(kKeywords.begin(), kKeywords.end());
  all.insert(kLaterKeywords.begin(), kLaterKeywords.end());
  for (const std::string& word : all) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      for (char c : std::string("_aeiouxzAZ09")) {
        std::string changed(word);
        changed[i] = c;
        // The set decides what is right: "int" with its first letter set to 'i' is still "int" and
        // must match.
        EXPECT_EQ(is_keyword(changed), all.count(changed) == 1) << changed;
      }
      std::string shorter(word);
      shorter.erase(i, 1);
      // Dropping the 't' of "int" leaves "in", which must miss.
      EXPECT_EQ(is_keyword(shorter), all.count(shorter) == 1) << shorter;
    }
  }
}

}  // namespace
}  // namespace lx
