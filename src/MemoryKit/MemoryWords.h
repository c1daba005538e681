#pragma once
// The word rules behind memory search and recall: which words of a text count, the full-text
// query made from them, a crude stem, and how many words a note shares with a message.
// Pure functions; thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MemoryKit/MemoryItem.h"

namespace tovik::memorywords {

// Lower-cased words of at least two characters, without stop words, first occurrences only,
// at most 16.
std::vector<std::string> words(std::string_view text);
// "\"w1\"* OR \"w2\"* ...", or none when the text has no usable words.
std::optional<std::string> match(std::string_view text);
// The word without the first of "ing", "ed", "es", "s" that leaves at least 3 characters.
std::string root(std::string_view word);
// How many of `words` the item's searchable text shares, by roots.
int shared(const std::vector<std::string>& words, const MemoryItem& item);

}  // namespace tovik::memorywords
