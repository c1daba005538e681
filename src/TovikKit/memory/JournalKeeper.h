#pragma once
// JournalKeeper: keeps every chat's past days in the memory of the chat's assistant: one
// transcript item per finished day, and for a day with enough conversation a digest item
// (a short entry the chat's model writes) that also goes into the chat as a day note after
// the day's last message. Two counts per chat in the conversation store ("<chat>_archived",
// "<chat>_digested") say how far the chat has been journaled, so no day is kept twice.
//
// The shell runs journalPastDays() 20 s after launch and hourly after the copy of the day,
// and the turn engine after the first turn of a new day (Session::turnParts.journalPastDays);
// the session hands a chat it is about to drop to keepBeforeForgetting()
// (MemoryHelpers::keepBeforeForgetting).
//
// Main thread only. The model is asked on a worker thread (joined when the keeper goes) and
// its answer is taken back on the main thread; meanwhile the user may go on chatting, so a
// pass works on a copy of the history and writes notes and counts back only when the chat is
// still the one it read.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QObject>

#include "AssistantCore/Message.h"
#include "Storage/AppSettings.h"
#include "TovikKit/memory/Journal.h"
#include "TovikKit/memory/OffMain.h"

namespace tovik {

class Session;

class JournalKeeper final : public QObject {
  Q_OBJECT

 public:
  explicit JournalKeeper(Session& session, QObject* parent = nullptr);
  ~JournalKeeper() override;

  // Journals the finished days (before today's) of every chat in the settings, one chat
  // after the other; `done` runs on the main thread when the pass has ended. Never fails:
  // a failed addition ends that chat's work, a failed entry is logged, both are tried again
  // by a later pass. Chats that a running pass works on are left alone.
  void journalPastDays(std::function<void()> done = {});
  // Keeps every day of a chat about to be dropped (the day in progress included) as
  // transcripts and digests, with no day notes and no counts saved. Reads the counts off this
  // thread in turn with the session's writes, so the caller may delete them right after
  // through those writes (Session::deleteStoredChat does).
  void keepBeforeForgetting(const std::string& chat, const std::vector<Message>& history, const AppSettings& settings);
  // The chat's counts (archived, digested); a missing one, or one past `within`, is 0.
  std::pair<size_t, size_t> marks(const std::string& chat, size_t within) const;
  // Runs the event loop until every pass and keeping started so far has ended.
  void waitForJournal();
  // Whether any journal work is still going.
  bool busy() const { return m_work > 0; }

 private:
  struct Pass;
  struct ChatWork;
  void nextChat(const std::shared_ptr<Pass>& pass);
  void keepTranscripts(ChatWork& work, const std::vector<Journal::Day>& days);
  void digest(const std::shared_ptr<ChatWork>& work, std::function<void()> finished);
  void finishChat(const std::shared_ptr<Pass>& pass, const std::shared_ptr<ChatWork>& work);
  // Asks for one entry on a worker thread and hands the outcome to `then` on this thread.
  void askEntry(const Journal::Day& day, std::shared_ptr<Brain> brain, std::string model,
                std::function<void(std::expected<std::optional<std::string>, BrainError>)> then);
  void begin() { ++m_work; }
  void end() { --m_work; }

  Session& m_session;
  // Chats a pass of journalPastDays is working on.
  std::set<std::string> m_journaling;
  int m_work = 0;
  OffMain m_offMain{this};
};

}  // namespace tovik
