#pragma once
// MemoryBrowser: the pure rules by which the memory window presents one assistant's memory:
// items grouped into days with their headings, the symbol that starts an item's row, and the
// one line on the memory's size. Nothing is cached; safe from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "MemoryKit/Memories.h"
#include "MemoryKit/MemoryItem.h"

namespace tovik::MemoryBrowser {

struct Day {
  std::string id;     // "yyyy-MM-dd" of its items in the given time zone
  std::string title;  // dayTitle(id)
  std::vector<MemoryItem> items;  // newest first
  bool operator==(const Day&) const = default;
};

// Newest day first, newest item first within a day; items of the same moment keep their
// given order. `timeZone` is an IANA id.
std::vector<Day> days(const std::vector<MemoryItem>& items, const std::string& timeZone);
// "Saturday 12 December 2026" for "2026-12-12"; the key itself when it is no date.
std::string dayTitle(const std::string& key);
// The name of the symbol that starts the item's row ("lock.fill", "pin.fill", ...).
std::string symbol(const MemoryItem& item);
// "12 notes · 3 days of conversation · 2 files (1.2 MB) · 1.5 MB in all".
std::string summary(const Memories::Usage& usage);
// A byte count in KB, MB or GB, 1,000 to the kilobyte; a negative count reads as 0.
std::string size(int64_t bytes);

}  // namespace tovik::MemoryBrowser
