#include "MemoryDoor/KeyWords.h"

#include <gtest/gtest.h>

using namespace tovik;

TEST(KeyWords, LastFourCheck) {
  std::string code = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789-ABCD-EFGH-JKMN-PQRS-TV7Z";
  EXPECT_EQ(KeyWords::lastFour(code), "TV7Z");
  EXPECT_EQ(KeyWords::lastFour("A-B"), "AB");
  struct Row {
    const char* typed;
    bool matches;
  } rows[] = {{"TV7Z", true}, {"tv7z", true}, {" t v-7 z ", true}, {"TV7", false}, {"STV7Z", false}, {"   ", false}};
  for (const auto& row : rows) EXPECT_EQ(KeyWords::matchesLastFour(row.typed, code), row.matches) << row.typed;
}

TEST(KeyWords, ProgressWords) {
  EXPECT_EQ(KeyWords::arrived(1), "1 thing so far");
  EXPECT_EQ(KeyWords::arrived(0), "0 things so far");
  EXPECT_EQ(KeyWords::arrived(2), "2 things so far");
  EXPECT_EQ(KeyWords::percent(0.5), "50%");
  EXPECT_EQ(KeyWords::percent(0.999), "99%");
  EXPECT_EQ(KeyWords::percent(0), "0%");
  EXPECT_EQ(KeyWords::percent(1), "100%");
}
