#pragma once
// The memory's words for the model: day keys, short lines for search answers, the whole of
// one item, and the sentences that stand in for what a private item holds.

#include <chrono>
#include <string>

#include "MemoryKit/MemoryItem.h"

namespace tovik::MemoryNotes {

// "yyyy-MM-dd" of a moment in the Gregorian calendar of an IANA time zone.
std::string day(std::chrono::system_clock::time_point moment, const std::string& timeZone);
std::string day(MemoryDate moment, const std::string& timeZone);
// One line for a search answer; a private item gives `withheld` of it.
std::string snippet(const MemoryItem& item, bool markers);
// The part of a kept conversation's text around the first of the query's words found.
std::string passage(const std::string& text, const std::string& query);
// Names a private item without what it holds and tells how to show it to the user.
std::string withheld(const MemoryItem& item);
// The answer to a private read the user did not allow.
std::string shownInstead(const std::string& id);
// The item in full: its day, its text and the words of its files with their markers.
std::string whole(const MemoryItem& item, const std::string& timeZone);

}  // namespace tovik::MemoryNotes
