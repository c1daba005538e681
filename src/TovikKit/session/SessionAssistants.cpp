// Adding, editing, switching and removing assistants and their chats.

#include <algorithm>
#include <memory>

#include <QMetaObject>

#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {

// Changes which assistants and chats the settings hold, and which one is in front. The operations
// look ids up in m_settings first and refuse before anything is touched, then stop speech where
// the chat in front is about to change, and last hand a lambda to updateSettings that edits the
// settings. Ids made inside such a lambda come back through a shared string. newConversation works
// differently: it empties the front chat in place, so the chat keeps its id.
bool hasAssistant(const AppSettings& settings, const std::string& id) {
  return std::ranges::any_of(settings.assistants, [&](const AssistantEntry& entry) { return entry.id == id; });
}

bool hasChat(const AppSettings& settings, const std::string& id) {
  return std::ranges::any_of(settings.sessions, [&](const ChatSessionEntry& entry) { return entry.id == id; });
}

}  // namespace

bool Session::switchAssistant(const std::string& id) {
  if (!hasAssistant(m_settings, id)) return false;
  // Already in front counts as success, and speech plays on because nothing changes.
  if (m_settings.activeAssistantID == id) return true;
  stopSpeech();
  updateSettings([id](AppSettings& settings) { settings.activeAssistantID = id; });
  return true;
}

std::string Session::addAssistant(const std::string& name, const std::vector<std::string>& enabledSkills,
                                  const std::string& avatar) {
  // The lambda carries the new id out through this shared string. It is read right after
  // updateSettings returns, so the change must have run by then.
  auto added = std::make_shared<std::string>();
  updateSettings([added, name = AssistantProfile::cleanName(name), enabledSkills, avatar](AppSettings& settings) {
    *added = settings.addAssistant(name, enabledSkills, avatar, newUUID());
  });
  // Must follow the add, since switchAssistant refuses an id that m_settings doesn't hold.
  switchAssistant(*added);
  return *added;
}

bool Session::startTovik(const std::string& name) {
  const std::string wanted = text::lowercased(name);
  for (const AssistantEntry& entry : m_settings.assistants) {
    // Case is ignored, so "TOVIK" switches to an existing "Tovik" instead of adding a second one.
    // The first match in list order wins.
    if (text::lowercased(entry.name) == wanted) return switchAssistant(entry.id);
  }
  auto added = std::make_shared<std::string>();
  updateSettings([added, name = AssistantProfile::cleanName(name)](AppSettings& settings) {
    *added = settings.addAssistant(name, {}, "", newUUID());
  });
  switchAssistant(*added);
  return true;
}

void Session::updateAssistant(const std::string& id, const std::function<void(AssistantEntry&)>& change) {
  const auto found = std::ranges::find_if(m_settings.assistants, [&](const AssistantEntry& e) { return e.id == id; });
  if (found == m_settings.assistants.end()) return;
  // The callback edits a copy, and the cleaning below runs after it, so nothing it sets reaches
  // the settings uncleaned.
  AssistantEntry entry = *found;
  change(entry);
  // Put back in case the callback changed it.
  entry.id = id;
  entry.name = AssistantProfile::cleanName(entry.name);
  entry.notes = text::prefix(entry.notes, 4000);
  entry.role = AssistantRoles::clean(entry.role);
  updateSettings([entry](AppSettings& settings) { settings.setActiveAssistant(entry); });
}

bool Session::deleteAssistant(const std::string& id) {
  for (const ChatSessionEntry& entry : m_settings.sessions) {
    if (entry.assistantID == id && isRunning(entry.id)) return false;
  }
  // One assistant has to remain: with two the removal goes on, with one it is refused.
  if (m_settings.assistants.size() < 2) return false;
  if (!hasAssistant(m_settings, id)) return false;
  if (m_settings.activeAssistant().id == id) stopSpeech();
  if (m_memories) {
    m_deletedAssistants.insert(id);
    // The vault is read and written off the GUI thread.
    runInBackground([memories = m_memories, id, at = std::chrono::time_point_cast<std::chrono::microseconds>(now())](
                        std::stop_token) {
      // When no roster can be had, nothing is written. The time was taken at the call, not when
      // this task runs.
      if (const auto roster = memories->roster()) (void)memories->keep(roster->without(id), at);
    });
  }
  updateSettings([id](AppSettings& settings) { settings.removeAssistant(id); });
  return true;
}

std::optional<std::string> Session::newSession(const std::string& assistantID) {
  if (!hasAssistant(m_settings, assistantID)) return std::nullopt;
  stopSpeech();
  auto opened = std::make_shared<std::string>();
  updateSettings([opened, assistantID](AppSettings& settings) {
    *opened = settings.openSession(assistantID, newUUID());
    // Opened and activated in one settings change, so no update shows the new chat without it
    // being in front.
    settings.activate(*opened);
  });
  return *opened;
}

bool Session::openSession(const std::string& id) {
  if (!hasChat(m_settings, id)) return false;
  if (m_settings.activeSessionID == id) return true;
  stopSpeech();
  updateSettings([id](AppSettings& settings) { settings.activate(id); });
  return true;
}

bool Session::closeSession(const std::string& id) {
  const bool inFront = m_settings.activeSessionID == id;
  if (m_settings.sessions.size() < 2) return false;
  if (!hasChat(m_settings, id)) return false;
  if (isRunning(id)) return false;
  if (inFront) stopSpeech();
  updateSettings([id](AppSettings& settings) { settings.closeSession(id); });
  return true;
}

void Session::newConversation() {
  ChatRun& run = front();
  // Until its history has landed, what would be kept and forgotten is not known.
  if (run.isRunning() || run.loading()) return;
  // Needs the history, so it runs before the clearing below.
  if (m_parts.memory.keepBeforeForgetting) m_parts.memory.keepBeforeForgetting(run.id(), run.history, m_settings);
  // landLater compares this number with the one taken when its read began, and drops what it read
  // if they differ.
  ++run.conversation;
  run.history.clear();
  run.setItems({});
  run.setChatTokens(std::nullopt);
  run.setAttachments({});
  run.setAttachmentProblem(std::nullopt);
  // Without this the old messages would be read back the next time the chat is opened.
  deleteStoredChat(run.id());
}

void Session::accountChanged() {
  if (m_parts.memory.keepMemoryInStep) m_parts.memory.keepMemoryInStep();
  raiseMemoryRevision();
  if (m_parts.memory.settleMemoryWithAccount) {
    // Queued, so it runs from the event loop after this call has returned, and not at all if the
    // session is destroyed first.
    QMetaObject::invokeMethod(
        this, [settle = m_parts.memory.settleMemoryWithAccount] { settle(); }, Qt::QueuedConnection);
  }
}

}  // namespace tovik
