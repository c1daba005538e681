#pragma once
// The memory's words for the model: day keys, short lines for search answers, the whole of
// one item, and the sentences that stand in for what a private item holds.

#include <chrono>
#include <string>
#include <vector>

#include "MemoryKit/MemoryItem.h"

namespace tovik::MemoryNotes {

// The memory section of the system prompt.
const std::string& prompt();
// The block of recalled and lately kept items for a user message; empty when there are none.
std::string recalled(const std::vector<MemoryItem>& recalled, const std::vector<MemoryItem>& lately,
                     const std::string& timeZone);
// The answer of a search: matching notes, then matching kept conversations.
std::string found(const std::vector<MemoryItem>& notes, const std::vector<MemoryItem>& conversations,
                  const std::string& query, const std::string& timeZone);
// "yyyy-MM-dd" of a moment in the Gregorian calendar of an IANA time zone.
std::string day(std::chrono::system_clock::time_point moment, const std::string& timeZone);
std::string day(MemoryDate moment, const std::string& timeZone);
// One line for a search answer; a private item gives `withheld` of it.
std::string snippet(const MemoryItem& item, bool markers);
// At most 400 characters of a kept conversation's text around the first of the query's words.
std::string passage(const std::string& text, const std::string& query);
// Names a private item without what it holds and tells how to show it to the user.
std::string withheld(const MemoryItem& item);
// The answer to a private read the user did not allow.
std::string shownInstead(const std::string& id);
// The item in full: its day, its text and the words of its files with their markers.
std::string whole(const MemoryItem& item, const std::string& timeZone);

}  // namespace tovik::MemoryNotes
