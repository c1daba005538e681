// Finished turns and the roster of assistants, shared with the user's other devices through
// the memory.

#include <algorithm>
#include <set>
#include <utility>

#include <QMetaObject>

#include "AssistantCore/UUID.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/transcript/ReplyUsed.h"

namespace tovik {

namespace {

// Carries finished turns and the list of assistants between this device and the memory, in both
// directions. A turn answered here is written to the memory; turns found there are appended to the
// matching assistant's own chat as a question and an answer. A stored list of turn ids, guarded by
// m_seenLock, keeps a turn from entering a chat twice. Memory reads and writes run in the
// background on captured values, while chats and settings change only in the steps posted back to
// the session's thread: takeInTurns leads to takeInRead, and shareAssistants to shareRoster.
constexpr std::string_view kTurnsSeen = "turns-seen";
constexpr auto kLookBack = std::chrono::seconds(172'800);
// A turn stamped up to an hour ahead of this device's clock is still read. At noon on the 10th the
// window runs from noon on the 8th to 13:00 on the 10th.
constexpr auto kLookAhead = std::chrono::seconds(3'600);
constexpr int64_t kTurnLimit = 500;

MemoryDate memoryDate(std::chrono::system_clock::time_point time) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

// A missing entry or one that is not an array gives an empty list, and values that are not strings
// are skipped. Callers hold m_seenLock from this load through any save that follows, or an id
// added in between would be lost.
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
  // The length is in bytes: 64 pass, 65 do not. A 36-character UUID passes, while "../x" fails at
  // its first dot, so an id cannot form a path.
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Only the chat whose id equals its assistant's id takes part; a further chat of the same
// assistant, with an id of its own, is neither shared nor added to.
bool ownChat(const AppSettings& settings, const std::string& assistantID) {
  return std::ranges::any_of(settings.sessions, [&](const ChatSessionEntry& entry) {
    return entry.id == assistantID && entry.assistantID == assistantID;
  });
}

}  // namespace

// Having no account object counts as signed in; only an account that is signed out turns sharing
// off.
bool Session::sharingOn() const {
  return m_memories && (!m_account || m_account->isSignedIn()) && m_settings.memoryInICloud;
}

std::string Session::elsewhere(const Turn& turn) {
  return std::string("This was asked and answered on the user's ") +
         (turn.device == "iphone" ? "iPhone" : "other device") + ", not here.";
}

void Session::shareTurn(ChatRun& run) {
  if (!sharingOn() || !ownChat(m_settings, run.id())) return;
  // Empty when there is no question with words or no reply text after it, so an unanswered
  // question is not shared.
  const auto last = lastTurn(run.history);
  if (!last) return;
  Turn turn;
  turn.asked = last->asked;
  turn.answered = last->answered;
  turn.device = "linux";
  if (last->usedTools) turn.usedTools = true;
  if (!last->looked.empty()) turn.looked = last->looked;
  // The memory and the list of turns seen are written off the GUI thread.
  runInBackground([memories = m_memories, store = m_parts.conversations, lock = m_seenLock, turn = std::move(turn),
                   assistant = run.id(), at = memoryDate(now())](std::stop_token) {
    // Held over both the write and the id's entry in the list. takeInTurns reads under the same
    // lock, so it cannot find this turn without its id and add it again to the chat it came from.
    std::lock_guard held(*lock);
    const auto kept = memories->say(turn, assistant, at);
    if (!kept) return;
    std::vector<std::string> seen = loadSeen(*store);
    seen.push_back(kept->id);
    saveSeen(*store, seen);
  });
}

void Session::takeInTurns() {
  if (!sharingOn()) return;
  // One read at a time: a second would take the same turns in again.
  if (m_takingIn) {
    // A flag, not a count: however many calls arrive during a read, one more pass follows it.
    m_takeInAgain = true;
    return;
  }
  m_takingIn = true;
  std::vector<std::string> own;
  for (const AssistantEntry& assistant : m_settings.assistants) {
    if (ownChat(m_settings, assistant.id)) own.push_back(assistant.id);
  }
  const auto moment = now();
  const Memories::Range window{memoryDate(moment - kLookBack), memoryDate(moment + kLookAhead)};
  // The memory and the list of turns seen are read off the GUI thread.
  runInBackground([session = QPointer<Session>(this), memories = m_memories, store = m_parts.conversations,
                   lock = m_seenLock, own = std::move(own), window](std::stop_token stop) {
    // The memory that was read travels with the result, so takeInRead can tell whether another one
    // has been opened since.
    TurnsRead read{memories, {}, {}};
    {
      std::lock_guard held(*lock);
      read.loaded = loadSeen(*store);
      for (const std::string& assistant : own) {
        if (stop.stop_requested()) return;
        read.kept[assistant] = memories->turns(assistant, window, kTurnLimit);
      }
    }
    QMetaObject::invokeMethod(
        session.data(), [session, read = std::move(read)] { if (session) session->takeInRead(read); },
        Qt::QueuedConnection);
  });
}

void Session::takeInRead(const TurnsRead& read) {
  // Cleared before the checks below, so a result that is dropped still lets the next read start.
  m_takingIn = false;
  if (sharingOn() && read.memories == m_memories) {
    std::set<std::string> seen(read.loaded.begin(), read.loaded.end());
    // The saved list may lag behind, since it is written in the background; the ids taken in by
    // this session fill that gap.
    seen.insert(m_takenIn.begin(), m_takenIn.end());
    std::set<std::string> present;
    std::vector<std::string> taken;
    for (const auto& [assistant, kept] : read.kept) {
      // Noted before the chat checks: a turn skipped below is still in the window, and its id must
      // not be counted as gone.
      for (const KeptTurn& turn : kept) present.insert(turn.id);
      if (!ownChat(m_settings, assistant)) continue;
      std::vector<KeptTurn> fresh;
      for (const KeptTurn& turn : kept) {
        if (!seen.contains(turn.id)) fresh.push_back(turn);
      }
      if (fresh.empty()) continue;
      ChatRun& run = chat(assistant);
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
        // The rows are built from the same messages that went into the history, so what is shown
        // matches what the model is sent.
        for (TranscriptItem& row : items(messages)) rows.push_back(std::move(row));
        run.setItems(std::move(rows));
        taken.push_back(turn.id);
        m_takenIn.insert(turn.id);
      }
      saveHistory(run);
    }

    // Turns no longer in the window leave the list; a turn shared since the read stays.
    std::set<std::string> gone;
    // With a and b loaded, and b and c present, a is gone. If c was taken in and d was shared
    // meanwhile, the list ends as b, d, c.
    for (const std::string& id : read.loaded) {
      if (!present.contains(id)) gone.insert(id);
    }
    if (!taken.empty() || !gone.empty()) {
      runInBackground([store = m_parts.conversations, lock = m_seenLock, taken = std::move(taken),
                       gone = std::move(gone)](std::stop_token) {
        std::lock_guard held(*lock);
        // Loaded again instead of reusing the earlier read, because shareTurn may have added ids
        // since then.
        std::vector<std::string> ids = loadSeen(*store);
        std::erase_if(ids, [&](const std::string& id) { return gone.contains(id); });
        for (const std::string& id : taken) {
          if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
        }
        saveSeen(*store, ids);
      });
    }
  }
  if (std::exchange(m_takeInAgain, false)) takeInTurns();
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
  // Checked again because syncing may have been turned off, or the memory replaced, while the
  // roster was being read.
  const bool syncRuns = turnParts.memorySyncRuns && turnParts.memorySyncRuns();
  if (!syncRuns || memories != m_memories) return;
  const auto isGone = [&](const std::string& id) {
    // A deletion wins over an entry, whether it was made here or is listed in the roster, so a
    // deleted assistant is not brought back by an older entry.
    return m_deletedAssistants.contains(id) || std::ranges::find(roster.gone, id) != roster.gone.end();
  };
  const auto inSettings = [&](const std::string& id) {
    return std::ranges::any_of(m_settings.assistants, [&](const AssistantEntry& entry) { return entry.id == id; });
  };

  std::vector<Roster::Entry> missing;
  std::set<std::string> taken;
  for (const Roster::Entry& entry : roster.entries) {
    // With 98 assistants here, at most two are brought in; entries that are refused do not use up
    // a place.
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
  for (const std::string& id : m_deletedAssistants) {
    if (std::ranges::find(rebuilt.gone, id) == rebuilt.gone.end()) rebuilt.gone.push_back(id);
  }
  // Read after the updates above, so it holds the assistants just brought in: A and D here with A
  // and B in the roster give A, D, B.
  for (const AssistantEntry& assistant : m_settings.assistants) {
    std::optional<std::string> tint;
    for (const Roster::Entry& old : roster.entries) {
      if (old.id == assistant.id) {
        // The tint is taken over from the roster just read; without this, rewriting the roster
        // would erase it.
        tint = old.tint;
        break;
      }
    }
    rebuilt.entries.push_back(Roster::Entry{assistant.id, assistant.name, tint});
  }
  // An unchanged roster is not written again, so a pass that finds nothing new ends without
  // touching the memory.
  if (rebuilt == roster) return;
  runInBackground([memories, rebuilt, now = memoryDate(std::chrono::system_clock::now())](std::stop_token) {
    (void)memories->keep(rebuilt, now);
  });
}

}  // namespace tovik
