/*
 * Turns memory items and usage figures into what a browsing view shows: groups by day, symbol
 * names, sizes and a summary line. The functions keep no changing state and work from their
 * arguments alone. Grouping takes its headings from dayTitle, and the summary is put together from
 * the counting and size helpers.
 */
#include "TovikKit/memory_views/MemoryBrowser.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "TovikKit/memory/MemoryNotes.h"

namespace tovik::MemoryBrowser {

std::vector<Day> days(const std::vector<MemoryItem>& items, const std::string& timeZone) {
  // A copy is sorted, so the caller's list keeps its order; items created at the same moment stay
  // as they came.
  std::vector<MemoryItem> sorted = items;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const MemoryItem& a, const MemoryItem& b) { return a.created > b.created; });
  std::vector<Day> out;
  for (MemoryItem& item : sorted) {
    const std::string key = MemoryNotes::day(item.created, timeZone);
    // After the sort the items of one day stand together, so comparing with the last group is
    // enough.
    if (!out.empty() && out.back().id == key) {
      out.back().items.push_back(std::move(item));
    } else {
      out.push_back(Day{key, dayTitle(key), {std::move(item)}});
    }
  }
  return out;
}

std::string dayTitle(const std::string& key) {
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  // A key that is not three numbers is returned as it is, and so is an impossible date such as
  // 2025-02-30. The second check also keeps the month index within its table. "2024-02-29" gives
  // "Thursday 29 February 2024".
  if (std::sscanf(key.c_str(), "%d-%u-%u", &y, &m, &d) != 3) return key;
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!date.ok()) return key;
  static constexpr std::array<const char*, 7> weekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                          "Thursday", "Friday", "Saturday"};
  static constexpr std::array<const char*, 12> months = {"January", "February", "March",     "April",
                                                         "May",     "June",     "July",      "August",
                                                         "September", "October", "November", "December"};
  const std::chrono::weekday weekday{std::chrono::sys_days(date)};
  char text[64];
  std::snprintf(text, sizeof text, "%s %u %s %04d", weekdays[weekday.c_encoding()], d, months[m - 1], y);
  return text;
}

std::string symbol(const MemoryItem& item) {
  using Source = MemoryItem::Source;
  // The order decides: private goes before pinned, and pinned before the source. Typed and chat
  // items fall through to the choice by files.
  if (item.isPrivate) return "lock.fill";
  if (item.pinned) return "pin.fill";
  switch (item.source) {
    case Source::spoken: return "mic";
    case Source::pasted: return "doc.on.clipboard";
    case Source::digest: return "book.closed";
    case Source::transcript:
    case Source::turn: return "text.bubble";
    case Source::typed:
    case Source::chat: break;
  }
  return item.files.empty() ? "note.text" : "paperclip";
}

namespace {

std::string counted(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string size(int64_t bytes) {
  // A negative size counts as zero. Units are decimal: 400 bytes give "0 KB", 1,500,000 give "1.5
  // MB".
  const double b = static_cast<double>(std::max<int64_t>(bytes, 0));
  char text[32];
  if (b < 1e6) {
    std::snprintf(text, sizeof text, "%.0f KB", b / 1e3);
  } else if (b < 1e9) {
    std::snprintf(text, sizeof text, "%.1f MB", b / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", b / 1e9);
  }
  return text;
}

// Notes are named even at zero, the other counts from one up. One note and two files of 3,000,000
// bytes with 500,000 of text give "1 note · 2 files (3.0 MB) · 3.5 MB in all".
std::string summary(const Memories::Usage& usage) {
  static const std::string dot = " \u00B7 ";
  std::string line = counted(usage.notes, "note", "notes");
  if (usage.conversations >= 1) line += dot + counted(usage.conversations, "day of conversation", "days of conversation");
  if (usage.files >= 1) line += dot + counted(usage.files, "file", "files") + " (" + size(usage.fileBytes) + ")";
  return line + dot + size(usage.textBytes + usage.fileBytes) + " in all";
}

}  // namespace tovik::MemoryBrowser
