// The one way the settings record changes once the session is set up.

#include <algorithm>
#include <thread>

#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/session/TurnTask.h"

namespace tovik {

namespace {

std::vector<std::string> assistantField(const AppSettings& settings, std::string AssistantEntry::*field) {
  std::vector<std::string> out;
  for (const AssistantEntry& entry : settings.assistants) out.push_back(entry.*field);
  return out;
}

}  // namespace

void Session::updateSettings(const std::function<void(AppSettings&)>& change) {
  // A change made from inside a change (a callback, a closed chat's journal) runs after the
  // current one is complete, on the record it left.
  if (m_updatingSettings) {
    m_deferredChanges.push_back(change);
    return;
  }
  m_updatingSettings = true;
  applySettingsChange(change);
  while (!m_deferredChanges.empty()) {
    const auto next = std::move(m_deferredChanges.front());
    m_deferredChanges.pop_front();
    applySettingsChange(next);
  }
  m_updatingSettings = false;
}

void Session::applySettingsChange(const std::function<void(AppSettings&)>& change) {
  AppSettings working = m_settings;
  change(working);
  working.repairSessions();
  if (working == m_settings) return;

  const AppSettings old = m_settings;
  const bool assistantChanged = working.activeAssistant().id != old.activeAssistant().id;
  const bool frontChanged = working.activeSessionID != old.activeSessionID;
  std::vector<std::string> removed;
  for (const ChatSessionEntry& entry : old.sessions) {
    const bool kept =
        std::ranges::any_of(working.sessions, [&](const ChatSessionEntry& e) { return e.id == entry.id; });
    if (!kept) removed.push_back(entry.id);
  }

  if (assistantChanged) working.carryBackend(old.activeAssistant().id);

  // The chat left is only looked up: a chat that is not open stays closed. Held, so that it
  // outlives its removal below for the hooks.
  std::shared_ptr<ChatRun> left;
  if (frontChanged) {
    if (const auto found = m_chats.find(old.activeSessionID); found != m_chats.end()) left = found->second;
    chat(working.activeSessionID);
  }

  // Read before the removed chats are ended: ending one clears its question, and the shell
  // must still hear that the preview it showed has gone.
  const bool leftShowedEdit = left && left->pendingEdit.has_value();

  setSettings(working);

  if (assistantField(working, &AssistantEntry::id) != assistantField(old, &AssistantEntry::id) ||
      assistantField(working, &AssistantEntry::name) != assistantField(old, &AssistantEntry::name)) {
    detail::TurnTask::post([session = QPointer<Session>(this)] {
      if (!session) return;
      const bool upToDate = session->turnParts.memorySyncUpToDate && session->turnParts.memorySyncUpToDate();
      if (upToDate) session->shareAssistants();
    });
  }

  // Held where every reader sees it at once; the disk write (two fsyncs) waits for a pause,
  // so typing a field writes the preferences once, off this thread.
  m_parts.settingsStore->hold(m_settings);
  m_settingsWrite->start();

  for (const std::string& id : removed) {
    std::vector<Message> history;
    bool stored = true;  // what is stored of it comes before `history`
    if (const auto found = m_chats.find(id); found != m_chats.end()) {
      const std::shared_ptr<ChatRun> run = found->second;
      m_chats.erase(found);
      end(*run);
      history = run->history;
      stored = run->loading();
    }
    if (m_parts.chatGone) m_parts.chatGone(id);
    if (!stored) {
      forgetChat(id, history, old);
    } else if (auto queued = m_saves->queuedHistory(id)) {
      queued->insert(queued->end(), history.begin(), history.end());
      forgetChat(id, *queued, old);
    } else {
      forgetStoredChat(id, std::move(history), old);
    }
  }

  if (frontChanged) {
    if (left) {
      left->spoken = false;
      if (leftShowedEdit && onEditSettled) onEditSettled();
    }
    if (chat(m_settings.activeSessionID).pendingEdit && onEditPending) onEditPending();
  }
  if (assistantChanged && onAssistantChange) onAssistantChange(m_settings.activeAssistant().id);
  if (frontChanged && onSessionChange) onSessionChange(m_settings.activeSessionID);
  loadKeyPresence();
}

void Session::forgetChat(const std::string& id, const std::vector<Message>& history, const AppSettings& old) {
  if (m_parts.memory.keepBeforeForgetting) m_parts.memory.keepBeforeForgetting(id, history, old);
  deleteStoredChat(id);
}

void Session::forgetStoredChat(const std::string& id, std::vector<Message> said, const AppSettings& old) {
  m_forgetting.insert(id);
  // Detached: quitting never waits for a file that does not answer.
  std::thread([store = m_parts.conversations, id, said = std::move(said), old, session = QPointer<Session>(this)] {
    std::vector<Message> history = store->loadHistory(id).value_or(std::vector<Message>{});
    history.insert(history.end(), said.begin(), said.end());
    appPost([session, id, history = std::move(history), old] {
      if (session && session->m_forgetting.erase(id) > 0) session->forgetChat(id, history, old);
    });
  }).detach();
}

}  // namespace tovik
