// Finished turns and the roster of assistants, shared with the user's other devices through
// the memory.

#include <algorithm>
#include <set>

#include "AssistantCore/UUID.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/transcript/ReplyUsed.h"

namespace tovik {

namespace {

constexpr std::string_view kTurnsSeen = "turns-seen";
constexpr auto kLookBack = std::chrono::seconds(172'800);
constexpr auto kLookAhead = std::chrono::seconds(3'600);
constexpr int64_t kTurnLimit = 500;

MemoryDate memoryDate(std::chrono::system_clock::time_point time) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

std::vector<std::string> loadSeen(const ConversationStore& store) {
  std::vector<std::string> ids;
  const auto stored = store.load(kTurnsSeen);
  if (!stored || !stored->arrayValue()) return ids;
  for (const JSONValue& value : *stored->arrayValue()) {
    if (const std::string* id = value.stringValue()) ids.push_back(*id);
  }
  return ids;
}

void saveSeen(const ConversationStore& store, const std::vector<std::string>& ids) {
  JSONValue list = JSONValue::array();
  for (const std::string& id : ids) list.push(JSONValue(id));
  (void)store.save(list, kTurnsSeen);
}

// Assistants a roster may bring in, counting those already here: the roster comes from the
// synced memory and is not trusted to be small.
constexpr size_t kMostAssistants = 100;

// A roster id becomes an assistant's and its chat's id, and so a file name: only plain ids
// of the forms this app gives out (a UUID, "current") or close to them are taken.
bool isRosterID(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool ownChat(const AppSettings& settings, const std::string& assistantID) {
  return std::ranges::any_of(settings.sessions, [&](const ChatSessionEntry& entry) {
    return entry.id == assistantID && entry.assistantID == assistantID;
  });
}

}  // namespace

bool Session::sharingOn() const {
  return m_memories && (!m_account || m_account->isSignedIn()) && m_settings.memoryInICloud;
}

std::string Session::elsewhere(const Turn& turn) {
  return std::string("This was asked and answered on the user's ") +
         (turn.device == "iphone" ? "iPhone" : "other device") + ", not here.";
}

void Session::shareTurn(ChatRun& run) {
  if (!sharingOn() || !ownChat(m_settings, run.id())) return;
  const auto last = lastTurn(run.history);
  if (!last) return;
  Turn turn;
  turn.asked = last->asked;
  turn.answered = last->answered;
  turn.device = "linux";
  if (last->usedTools) turn.usedTools = true;
  if (!last->looked.empty()) turn.looked = last->looked;
  const auto kept = m_memories->say(turn, run.id(), memoryDate(now()));
  if (!kept) return;
  std::vector<std::string> seen = loadSeen(*m_parts.conversations);
  seen.push_back(kept->id);
  saveSeen(*m_parts.conversations, seen);
}

void Session::takeInTurns() {
  if (!sharingOn()) return;
  const ConversationStore& store = *m_parts.conversations;
  const std::vector<std::string> loaded = loadSeen(store);
  std::set<std::string> seen(loaded.begin(), loaded.end());
  std::set<std::string> present;
  const auto moment = now();
  const Memories::Range window{memoryDate(moment - kLookBack), memoryDate(moment + kLookAhead)};

  const std::vector<AssistantEntry> assistants = m_settings.assistants;
  for (const AssistantEntry& assistant : assistants) {
    if (!ownChat(m_settings, assistant.id)) continue;
    const std::vector<KeptTurn> kept = m_memories->turns(assistant.id, window, kTurnLimit);
    for (const KeptTurn& turn : kept) present.insert(turn.id);
    std::vector<KeptTurn> fresh;
    for (const KeptTurn& turn : kept) {
      if (!seen.contains(turn.id)) fresh.push_back(turn);
    }
    if (fresh.empty()) continue;
    ChatRun& run = chat(assistant.id);
    // A busy chat takes its turns in on a later pass.
    if (run.isRunning()) continue;
    for (const KeptTurn& turn : fresh) {
      const std::vector<Message> messages{
          Message{Message::Role::user,
                  {ContentBlock::context(dateLine(std::chrono::time_point_cast<std::chrono::system_clock::duration>(turn.at),
                                                  timeZone())),
                   ContentBlock::context(elsewhere(turn.turn)), ContentBlock::text(turn.turn.asked)}},
          Message{Message::Role::assistant,
                  {ContentBlock::text(turn.turn.answered + ReplyUsed::line(turn.turn.looked.value_or(std::vector<std::string>{})))}}};
      run.history.insert(run.history.end(), messages.begin(), messages.end());
      std::vector<TranscriptItem> rows = run.items();
      for (TranscriptItem& row : items(messages)) rows.push_back(std::move(row));
      run.setItems(std::move(rows));
      seen.insert(turn.id);
    }
    saveHistory(run);
  }

  std::vector<std::string> pruned;
  for (const std::string& id : seen) {
    if (present.contains(id)) pruned.push_back(id);
  }
  if (std::set<std::string>(pruned.begin(), pruned.end()) != std::set<std::string>(loaded.begin(), loaded.end()) ||
      pruned.size() != loaded.size()) {
    saveSeen(store, pruned);
  }
}

void Session::shareAssistants() {
  const bool syncRuns = turnParts.memorySyncRuns && turnParts.memorySyncRuns();
  if (!syncRuns || !m_memories) return;
  // The vault is read and written off the GUI thread; only the merge with the settings is here.
  runInBackground([session = QPointer<Session>(this), memories = m_memories](std::stop_token stop) {
    std::optional<Roster> roster = memories->roster();
    if (stop.stop_requested()) return;
    QMetaObject::invokeMethod(
        session.data(),
        [session, memories, roster = std::move(roster)] {
          if (session) session->shareRoster(memories, roster.value_or(Roster{}));
        },
        Qt::QueuedConnection);
  });
}

void Session::shareRoster(const std::shared_ptr<Memories>& memories, const Roster& roster) {
  const bool syncRuns = turnParts.memorySyncRuns && turnParts.memorySyncRuns();
  if (!syncRuns || memories != m_memories) return;
  const auto isGone = [&](const std::string& id) { return std::ranges::find(roster.gone, id) != roster.gone.end(); };
  const auto inSettings = [&](const std::string& id) {
    return std::ranges::any_of(m_settings.assistants, [&](const AssistantEntry& entry) { return entry.id == id; });
  };

  std::vector<Roster::Entry> missing;
  std::set<std::string> taken;
  for (const Roster::Entry& entry : roster.entries) {
    if (m_settings.assistants.size() + missing.size() >= kMostAssistants) break;
    if (!isRosterID(entry.id) || taken.contains(entry.id) || isGone(entry.id) || inSettings(entry.id)) continue;
    taken.insert(entry.id);
    missing.push_back(Roster::Entry{entry.id, AssistantProfile::cleanName(entry.name), std::nullopt});
  }
  if (!missing.empty()) {
    updateSettings([missing](AppSettings& settings) {
      for (const Roster::Entry& entry : missing) {
        settings.assistants.push_back(AssistantEntry(entry.id, entry.name, "", {}, "", ""));
        settings.openSession(entry.id, newUUID());
      }
    });
  }
  for (const std::string& id : roster.gone) {
    if (inSettings(id)) updateSettings([id](AppSettings& settings) { settings.removeAssistant(id); });
  }

  Roster rebuilt;
  rebuilt.gone = roster.gone;
  for (const AssistantEntry& assistant : m_settings.assistants) {
    std::optional<std::string> tint;
    for (const Roster::Entry& old : roster.entries) {
      if (old.id == assistant.id) {
        tint = old.tint;
        break;
      }
    }
    rebuilt.entries.push_back(Roster::Entry{assistant.id, assistant.name, tint});
  }
  if (rebuilt == roster) return;
  runInBackground([memories, rebuilt, now = memoryDate(std::chrono::system_clock::now())](std::stop_token) {
    (void)memories->keep(rebuilt, now);
  });
}

}  // namespace tovik
