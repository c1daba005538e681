#pragma once
// The pieces a turn's system prompt is assembled from around the composed profile: the block
// of pinned memory items that follows the assistant's notes, and the memory and connection
// sections that follow the profile. Pure; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MemoryKit/MemoryItem.h"

namespace tovik::TurnPrompt {

// Most characters of the pinned-items block.
inline constexpr size_t pinnedLimit = 4000;

// One "- " line per pinned item that is not private, oldest first, line feeds as spaces; the
// walk ends at the first line that would take the block past 4,000 characters.
std::string pinnedBlock(const std::vector<MemoryItem>& pinned);
// The notes handed to the composition: the assistant's notes and the pinned block, the empty
// ones left out, joined by one line feed.
std::string notesWithPinned(std::string_view notes, std::string_view pinnedBlock);
// The profile's text, then the memory section and the connections' section when present,
// each after an empty line.
std::string systemPrompt(std::string_view profile, const std::optional<std::string>& memorySection,
                         const std::optional<std::string>& connectionsSection);

}  // namespace tovik::TurnPrompt
