// The memory browser's pure rules: days, headings, symbols and the usage line.

#include <gtest/gtest.h>

#include "TovikKit/memory_views/MemoryBrowser.h"

namespace tovik {
namespace {

// Builds an instant in UTC: `sys_days` carries no time zone, so the hour and minute are UTC ones
// and a local day appears only once a zone is given to `days()`.
MemoryDate at(int year, unsigned month, unsigned day, int hour, int minute) {
  return std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(month),
                                                           std::chrono::day(day))) +
         std::chrono::hours(hour) + std::chrono::minutes(minute);
}

// Privacy, pinning and files are not parameters: a test that needs them sets them on the returned
// item.
MemoryItem item(const std::string& id, MemoryDate created, MemoryItem::Source source = MemoryItem::Source::typed) {
  return MemoryItem(id, "a", id, created, std::nullopt, source);
}

// Keeps only the ids, nested by day, so that one comparison checks both the grouping and the order
// inside each day.
std::vector<std::vector<std::string>> ids(const std::vector<MemoryBrowser::Day>& days) {
  std::vector<std::vector<std::string>> out;
  for (const auto& day : days) {
    // Added before the items are read, so a day without items would show up as an empty list
    // instead of vanishing.
    out.emplace_back();
    for (const auto& i : day.items) out.back().push_back(i.id);
  }
  return out;
}

TEST(MemoryBrowser, DaysGoNewestFirstAndSplitAtLocalMidnight) {
  EXPECT_TRUE(MemoryBrowser::days({}, "Europe/Berlin").empty());
  // 22:59 and 23:01 UTC on 11 December are 23:59 and 00:01 in Berlin.
  const std::vector<MemoryItem> items = {item("late", at(2026, 12, 11, 22, 59)), item("early", at(2026, 12, 11, 23, 1)),
                                         item("same1", at(2026, 12, 11, 10, 0)), item("same2", at(2026, 12, 11, 10, 0))};
  const auto berlin = MemoryBrowser::days(items, "Europe/Berlin");
  // Stops the test here on a wrong count, since the next lines index into the result.
  ASSERT_EQ(berlin.size(), 2u);
  EXPECT_EQ(berlin[0].id, "2026-12-12");
  EXPECT_EQ(berlin[0].title, "Saturday 12 December 2026");
  // "late" is passed before "early", so the day order must come from the times; "same1" and
  // "same2" share one instant and must keep the order they were passed in.
  EXPECT_EQ(ids(berlin), (std::vector<std::vector<std::string>>{{"early"}, {"late", "same1", "same2"}}));
  // In UTC all four fall on the 11th; the heading of a key is the same everywhere.
  const auto utc = MemoryBrowser::days(items, "UTC");
  ASSERT_EQ(utc.size(), 1u);
  EXPECT_EQ(utc[0].title, "Friday 11 December 2026");
}

TEST(MemoryBrowser, SymbolsFollowTheFirstRuleThatApplies) {
  using Source = MemoryItem::Source;
  struct Row {
    const char* name;
    Source source;
    bool isPrivate;
    bool pinned;
    bool file;
    const char* symbol;
  };
  // The rows that match several rules fix the precedence: private beats pinned, pinned beats the
  // spoken source, and a pasted source beats having a file, whereas a typed item with a file gets
  // the paperclip.
  const Row rows[] = {
      {"private and pinned", Source::typed, true, true, false, "lock.fill"},
      {"pinned spoken", Source::spoken, false, true, false, "pin.fill"},
      {"spoken", Source::spoken, false, false, false, "mic"},
      {"pasted", Source::pasted, false, false, true, "doc.on.clipboard"},
      {"digest", Source::digest, false, false, false, "book.closed"},
      {"transcript", Source::transcript, false, false, false, "text.bubble"},
      {"turn", Source::turn, false, false, false, "text.bubble"},
      {"typed with a file", Source::typed, false, false, true, "paperclip"},
      {"chat without files", Source::chat, false, false, false, "note.text"},
  };
  for (const Row& row : rows) {
    MemoryItem i = item("x", at(2026, 1, 1, 0, 0), row.source);
    i.isPrivate = row.isPrivate;
    i.pinned = row.pinned;
    if (row.file) i.files.push_back(MemoryItem::File{.id = "f", .name = "a.pdf"});
    EXPECT_EQ(MemoryBrowser::symbol(i), row.symbol) << row.name;
  }
}

TEST(MemoryBrowser, TheUsageLineCountsInSingularAndPlural) {
  struct Row {
    Memories::Usage usage;
    const char* line;
  };
  // The numbers are notes, days, files, bytes outside files and bytes in files: 300000 + 1200000
  // gives "1.5 MB in all". Units are decimal, so 2000 is 2 KB. Zero days or files drop out of the
  // line, but zero notes are still stated.
  const Row rows[] = {
      {{0, 0, 0, 0, 0}, "0 notes \u00B7 0 KB in all"},
      {{1, 0, 0, 2000, 0}, "1 note \u00B7 2 KB in all"},
      {{12, 3, 2, 300000, 1200000}, "12 notes \u00B7 3 days of conversation \u00B7 2 files (1.2 MB) \u00B7 1.5 MB in all"},
      {{2, 1, 1, 0, 5000}, "2 notes \u00B7 1 day of conversation \u00B7 1 file (5 KB) \u00B7 5 KB in all"},
  };
  for (const Row& row : rows) EXPECT_EQ(MemoryBrowser::summary(row.usage), row.line);
  // A negative size reads as zero.
  EXPECT_EQ(MemoryBrowser::size(-5), "0 KB");
  // Gigabytes carry two decimals, where the megabytes above carry one.
  EXPECT_EQ(MemoryBrowser::size(2'500'000'000), "2.50 GB");
}

}  // namespace
}  // namespace tovik
