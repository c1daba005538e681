// The one way the settings record changes once the session is set up.

#include "TovikKit/session/Session.h"

namespace tovik {

void Session::updateSettings(const std::function<void(AppSettings&)>& change) {
  AppSettings working = m_settings;
  change(working);
  working.repairSessions();
  if (working == m_settings) return;

  const AppSettings old = m_settings;
  const bool assistantChanged = working.activeAssistant().id != old.activeAssistant().id;
  const bool frontChanged = working.activeSessionID != old.activeSessionID;
  if (assistantChanged) working.carryBackend(old.activeAssistant().id);
  // The chat left is only looked up: a chat that is not open stays closed.
  std::shared_ptr<ChatRun> left;
  if (frontChanged) {
    if (const auto found = m_chats.find(old.activeSessionID); found != m_chats.end()) left = found->second;
    chat(working.activeSessionID);
  }

  setSettings(working);
  m_parts.settingsStore->save(m_settings);

  // Chats that left the list: their runs are dropped and their stored entries deleted.
  for (const ChatSessionEntry& entry : old.sessions) {
    const bool kept = std::ranges::any_of(m_settings.sessions, [&](const ChatSessionEntry& e) { return e.id == entry.id; });
    if (kept) continue;
    std::vector<Message> history;
    if (const auto found = m_chats.find(entry.id); found != m_chats.end()) {
      history = found->second->history;
      m_chats.erase(found);
    } else {
      history = m_parts.conversations->loadHistory(entry.id).value_or(std::vector<Message>{});
    }
    if (m_parts.memory.keepBeforeForgetting) m_parts.memory.keepBeforeForgetting(entry.id, history, old);
    deleteStoredChat(entry.id);
  }

  if (left) left->spoken = false;
  if (assistantChanged && onAssistantChange) onAssistantChange(m_settings.activeAssistant().id);
  if (frontChanged && onSessionChange) onSessionChange(m_settings.activeSessionID);
  loadKeyPresence();
}

}  // namespace tovik
