#include "MemoryDoor/KeyWords.h"

#include <gtest/gtest.h>

#include <string>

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

// A share short of the whole never reads as done, and the figure never goes back as the share grows.
TEST(KeyWords, PercentReachesAHundredOnlyWhenWhole) {
  int last = -1;
  for (int step = 0; step < 10000; ++step) {
    const std::string shown = KeyWords::percent(step / 10000.0);
    ASSERT_TRUE(shown.ends_with('%')) << shown;
    const int figure = std::stoi(shown);
    EXPECT_NE(figure, 100) << step;
    EXPECT_GE(figure, last) << step;
    last = figure;
  }
  EXPECT_EQ(KeyWords::percent(1), "100%");
}
