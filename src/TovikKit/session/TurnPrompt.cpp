/*
 * Joins text pieces for a turn's system prompt, leaving out absent ones so that no stray
 * separators appear.
 */
#include "TovikKit/session/TurnPrompt.h"

#include <algorithm>

#include "AssistantCore/Text.h"

namespace tovik::TurnPrompt {

std::string pinnedBlock(const std::vector<MemoryItem>& pinned) {
  std::vector<std::string> lines;
  size_t total = 0;
  for (const MemoryItem& item : pinned) {
    if (item.isPrivate) continue;
    std::string line = "- " + item.text;
    std::ranges::replace(line, '\n', ' ');
    const size_t length = text::characterCount(line);
    // Stops instead of skipping, so a shorter later item never takes the place of one that didn't
    // fit.
    if (total + length > pinnedLimit) break;
    // The extra one counts the line feed that join adds: lines of 1,999 and 2,000 characters fill
    // the limit of 4,000 exactly.
    total += length + 1;
    lines.push_back(std::move(line));
  }
  return text::join(lines, "\n");
}

std::string notesWithPinned(std::string_view notes, std::string_view pinnedBlock) {
  std::vector<std::string> parts;
  if (!notes.empty()) parts.emplace_back(notes);
  if (!pinnedBlock.empty()) parts.emplace_back(pinnedBlock);
  return text::join(parts, "\n");
}

std::string systemPrompt(std::string_view profile, const std::optional<std::string>& memorySection,
                         const std::optional<std::string>& connectionsSection) {
  std::string prompt(profile);
  if (memorySection) prompt += "\n\n" + *memorySection;
  if (connectionsSection) prompt += "\n\n" + *connectionsSection;
  return prompt;
}

}  // namespace tovik::TurnPrompt
