// The memory's own settings work: the sync switch, and assistants' notes moved into memory.

#include <map>

#include "AssistantCore/Text.h"
#include "TovikKit/session/OperationChanges.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {

MemoryDate memoryDate(std::chrono::system_clock::time_point time) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

// The lines of notes kept in the settings: split at line feeds, trimmed of spaces and tabs,
// a leading "- " taken off (nothing more trimmed after it), empty lines dropped.
std::vector<std::string> noteLines(const std::string& notes) {
  std::vector<std::string> lines;
  for (const std::string& piece : text::split(notes, '\n')) {
    std::string line = text::trimSpacesAndTabs(piece);
    if (line.starts_with("- ")) line.erase(0, 2);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

void Session::setMemoryInICloud(bool on) {
  updateSettings(SettingsChanges::memoryInICloud(on));
  if (m_parts.memory.keepMemoryInStep) m_parts.memory.keepMemoryInStep();
}

void Session::moveNotesIntoMemory() {
  if (!m_memories) return;
  // The list as it stands now: each assistant's change below edits the record again.
  const std::vector<AssistantEntry> assistants = m_settings.assistants;
  for (const AssistantEntry& assistant : assistants) {
    if (text::trimWhitespace(assistant.notes).empty()) continue;
    // A move cut short (a full disk) leaves its lines kept and the notes in place, as does a
    // clearing of the notes that never reached the disk; the next move would keep those lines
    // twice. A line the memory already holds as a pinned typed item of the assistant counts
    // as kept, once per such item.
    std::map<std::string, int> already;
    for (const MemoryItem& item : m_memories->pinned(assistant.id)) {
      if (item.source == MemoryItem::Source::typed && !item.isPrivate) ++already[item.text];
    }
    bool allKept = true;
    for (const std::string& line : noteLines(assistant.notes)) {
      if (auto held = already.find(text::trimWhitespace(line)); held != already.end() && held->second > 0) {
        --held->second;
        continue;
      }
      const auto kept = m_memories->add(line, assistant.id, MemoryItem::Source::typed, {}, true, std::nullopt, false,
                                        std::nullopt, memoryDate(now()));
      if (!kept) {
        allKept = false;
        break;
      }
    }
    if (allKept) updateSettings(SettingsChanges::notesMovedIntoMemory(assistant.id));
  }
}

}  // namespace tovik
