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
  const MemoryDate now = memoryDate(session.now());
  std::vector<MemoryItem> out;
  for (const AssistantEntry& assistant : session.settings().assistants) {
    for (MemoryItem& item : memories->list(assistant.id, std::nullopt, kListed, false)) {
      if (item.remindAt && *item.remindAt > now) out.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace tovik::KeptReminders
