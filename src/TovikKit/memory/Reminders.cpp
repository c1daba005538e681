#include "TovikKit/memory/Reminders.h"

#include "Intake/DueDates.h"
#include "TovikKit/session/Session.h"

namespace tovik::KeptReminders {

namespace {

constexpr int64_t kListed = 10'000;

MemoryDate memoryDate(std::chrono::system_clock::time_point time) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

}  // namespace

int remindFromWhatWasKept(Session& session) {
  const std::shared_ptr<Memories> memories = session.memories();
  if (!memories) return 0;
  using Source = MemoryItem::Source;
  int count = 0;
  for (const AssistantEntry& assistant : session.settings().assistants) {
    for (MemoryItem item : memories->list(assistant.id, std::nullopt, kListed, false)) {
      const bool kept = item.source == Source::typed || item.source == Source::spoken || item.source == Source::pasted ||
                        item.source == Source::chat;
      if (item.remindAt || !kept) continue;
      std::vector<std::string> lines{item.text};
      for (const MemoryItem::File& file : item.files) lines.push_back(file.text);
      const auto due = DueDates::find(lines, item.label, session.now(), session.timeZone());
      if (!due) continue;
      item.remindAt = memoryDate(due->remindAt);
      if (memories->update(item, memoryDate(session.now()))) ++count;
    }
  }
  if (count > 0) session.raiseMemoryRevision();
  return count;
}

std::vector<MemoryItem> remindersAhead(Session& session) {
  const std::shared_ptr<Memories> memories = session.memories();
  if (!memories) return {};
  const std::vector<std::string> assistants = plannedAssistants(session);
  return memories->ahead(memoryDate(session.now()), assistants, kListed * static_cast<int64_t>(assistants.size()));
}

std::vector<std::string> plannedAssistants(const Session& session) {
  std::vector<std::string> ids;
  for (const AssistantEntry& assistant : session.settings().assistants) ids.push_back(assistant.id);
  return ids;
}

}  // namespace tovik::KeptReminders
