#include "MemoryKit/MemoryWords.h"

#include <gtest/gtest.h>

using namespace tovik;
using namespace tovik::memorywords;
using Words = std::vector<std::string>;

TEST(MemoryWords, WordsOfAText) {
  struct Row {
    const char* text;
    Words words;
  } rows[] = {
      {"a I x the and of it", {}},
      {"Trip in 2025 to NY", {"trip", "2025", "ny"}},
      {"Don't forget Müller's café", {"don", "forget", "müller", "café"}},
      {"Tax, tax; TAX!", {"tax"}},
      {"please remember the dentist", {"dentist"}},
  };
  for (const auto& row : rows) EXPECT_EQ(words(row.text), row.words) << row.text;

  std::string many;
  for (int i = 0; i < 20; ++i) many += "word" + std::string(1, static_cast<char>('a' + i)) + " ";
  auto kept = words(many);
  ASSERT_EQ(kept.size(), 16u);
  EXPECT_EQ(kept.front(), "worda");
  EXPECT_EQ(kept.back(), "wordp");
}

TEST(MemoryWords, MatchExpression) {
  EXPECT_EQ(match("the a is"), std::nullopt);
  EXPECT_EQ(match("Dentist on Friday"), "\"dentist\"* OR \"friday\"*");
}

TEST(MemoryWords, Roots) {
  struct Row {
    const char* word;
    const char* root;
  } rows[] = {{"bus", "bus"},         {"cats", "cat"},   {"making", "mak"},  {"sing", "sing"},
              {"ringed", "ring"},     {"boxes", "box"},  {"goes", "goe"},    {"kings", "king"},
              {"thing", "thing"}};
  for (const auto& row : rows) EXPECT_EQ(root(row.word), row.root) << row.word;
}

TEST(MemoryWords, SharedWordsMatchRootsBothWays) {
  MemoryItem item("I1", "A", "Booked dentist appointments and car service", {}, std::nullopt,
                  MemoryItem::Source::typed);
  // Each given root begins an item root ("servic" begins "service").
  EXPECT_EQ(shared({"appointment", "servicing", "dentists"}, item), 3);
  // A given root that merely begins with a three-character item root does not count.
  EXPECT_EQ(shared({"carpets"}, item), 0);
  // A given root that begins with an item root of four or more characters counts.
  EXPECT_EQ(shared({"bookedly"}, item), 1);
  EXPECT_EQ(shared({"dentist", "dentist"}, item), 2);
}
