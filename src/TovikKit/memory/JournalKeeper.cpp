/*
 * Stores the past days of every listed chat in the memory, first as transcripts and then as
 * entries written by a model. A pass takes one chat at a time: nextChat() copies its history,
 * keepTranscripts() stores the days, digest() asks for entries one after another, and finishChat()
 * puts the day notes into the live chat, saves how far it got and calls nextChat() again. Two
 * marks per chat, both counts of messages from the start of its history, record progress
 * separately for transcripts and entries. keepBeforeForgetting() uses the same steps for a single
 * chat that is about to go.
 */
#include "TovikKit/memory/JournalKeeper.h"

#include <array>

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <thread>

#include "AssistantCore/Log.h"
#include "AssistantCore/Text.h"
#include "TovikKit/session/ChatRun.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {

MemoryDate memoryDate(std::chrono::system_clock::time_point time) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

std::string archivedID(const std::string& chat) { return chat + "_archived"; }
std::string digestedID(const std::string& chat) { return chat + "_digested"; }

}  // namespace

// Shared by the callbacks that carry the pass on after a wait; next is the index of the entry to
// take up.
struct JournalKeeper::Pass {
  std::vector<ChatSessionEntry> entries;
  size_t next = 0;
  std::string today;
  std::function<void()> done;
};

// The history is a copy, so the day ends and marks keep their meaning while the live chat moves on
// during a model's answer.
struct JournalKeeper::ChatWork {
  std::string chat;
  std::string assistant;
  std::vector<Message> history;
  AppSettings settings;
  // Both marks count the messages already dealt with, so each is also the index where the next
  // search for days starts.
  size_t archived = 0;
  size_t digested = 0;
  bool failed = false;  // a transcript could not be added: no digests
  std::vector<Journal::Day> digestDays;
  size_t nextDigest = 0;
  std::shared_ptr<Brain> brain;
  std::vector<std::pair<size_t, std::string>> entries;  // (day's end, entry) for day notes
  // Set for a pass only:
  std::shared_ptr<ChatRun> run;
  int conversation = 0;
  size_t startArchived = 0;
  size_t startDigested = 0;
};

JournalKeeper::JournalKeeper(Session& session, QObject* parent) : QObject(parent), m_session(session) {}

// A model's stream ends promptly once its worker is asked to stop; its answer is then dropped.
JournalKeeper::~JournalKeeper() { m_offMain.stop(); }

// A mark that is missing, negative or beyond the history counts as 0: a stored 40 for a history of
// 30 messages cannot fit it, so that chat is gone through from its start.
std::pair<size_t, size_t> JournalKeeper::marks(const std::string& chat, size_t within) const {
  const auto read = [&](const std::string& id) -> size_t {
    const std::optional<int64_t> mark = m_session.conversations().loadCount(id);
    if (!mark || *mark < 0 || static_cast<uint64_t>(*mark) > within) return 0;
    return static_cast<size_t>(*mark);
  };
  return {read(archivedID(chat)), read(digestedID(chat))};
}

void JournalKeeper::waitForJournal() {
  while (m_work > 0) {
    // Events have to be processed while waiting, because the work goes on through callbacks on
    // this thread; a plain blocking wait would not let it finish. The short sleep keeps the loop
    // from spinning when no event is due.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (m_work > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void JournalKeeper::journalPastDays(std::function<void()> done) {
  auto pass = std::make_shared<Pass>();
  pass->done = std::move(done);
  // Matched by the end() in nextChat() once the entries run out. With the memory closed the list
  // is empty, so the pass ends at once and still calls done.
  begin();
  if (!m_session.memories()) {
    pass->entries.clear();
  } else {
    pass->today = Journal::dayKey(m_session.now(), m_session.timeZone());
    pass->entries = m_session.settings().sessions;
  }
  nextChat(pass);
}

void JournalKeeper::nextChat(const std::shared_ptr<Pass>& pass) {
  while (pass->next < pass->entries.size()) {
    const ChatSessionEntry entry = pass->entries[pass->next++];
    if (m_journaling.contains(entry.id)) continue;
    m_session.chat(entry.id);
    const auto found = m_session.chats().find(entry.id);
    if (found == m_session.chats().end()) continue;
    const std::shared_ptr<ChatRun> run = found->second;
    if (run->loading()) {
      // Taken up again once its stored history has landed (or the chat has closed).
      --pass->next;
      // Either signal may come first, and the first one cuts both connections so that the pass is
      // not resumed twice. The array is shared because the callback is made before the connections
      // exist. The queued call for a destroyed run looks at the chats only after the destructor is
      // through.
      auto waits = std::make_shared<std::array<QMetaObject::Connection, 2>>();
      auto again = [this, pass, waits] {
        for (auto& connection : *waits) disconnect(connection);
        nextChat(pass);
      };
      (*waits)[0] = connect(run.get(), &ChatRun::loadingChanged, this, again);
      (*waits)[1] = connect(run.get(), &QObject::destroyed, this, again, Qt::QueuedConnection);
      return;
    }
    // A running chat is passed over with its marks unmoved, so a later pass finds the same days
    // again.
    if (run->isRunning() || run->history.empty()) continue;

    auto work = std::make_shared<ChatWork>();
    work->chat = entry.id;
    work->assistant = entry.assistantID;
    work->run = run;
    work->conversation = run->conversation;
    std::tie(work->archived, work->digested) = marks(entry.id, run->history.size());
    work->startArchived = work->archived;
    work->startDigested = work->digested;
    work->settings = Session::settingsForChat(entry.id, m_session.settings());
    work->history = run->history;
    // From here every way out goes through finishChat(), which removes the id; otherwise later
    // passes would skip this chat.
    m_journaling.insert(entry.id);

    if (!m_session.memories()) {
      finishChat(pass, work);
      return;
    }
    // Transcripts come first, and when one cannot be stored no model is asked for this chat.
    keepTranscripts(*work, Journal::days(work->history, work->archived, pass->today));
    if (work->failed) {
      finishChat(pass, work);
      return;
    }
    // Worked out from its own mark, so days whose entry failed earlier are asked for again without
    // storing their transcripts twice.
    work->digestDays = Journal::days(work->history, work->digested, pass->today);
    digest(work, [this, pass, work] { finishChat(pass, work); });
    return;
  }
  end();
  if (pass->done) pass->done();
}

void JournalKeeper::keepTranscripts(ChatWork& work, const std::vector<Journal::Day>& days) {
  bool kept = false;
  for (const Journal::Day& day : days) {
    const std::shared_ptr<Memories> memories = m_session.memories();
    const auto added =
        memories ? memories->add("Conversation on " + Journal::title(day.day) + ":\n" + day.text, work.assistant,
                                 MemoryItem::Source::transcript, {}, false, std::nullopt, false, std::nullopt,
                                 memoryDate(day.last))
                 : std::unexpected(MemoryError::notSaved());
    if (!added) {
      work.failed = true;
      break;
    }
    // Moves only after the day is stored. If the second of three days fails, the mark stays at the
    // end of the first and the next pass starts with the second.
    work.archived = day.end;
    kept = true;
  }
  if (kept) m_session.raiseMemoryRevision();
}

// Handles one day per model answer and calls itself from the answer's callback, so the entries are
// stored in day order. finished must be called on every path, since the pass or the final end()
// depends on it.
void JournalKeeper::digest(const std::shared_ptr<ChatWork>& work, std::function<void()> finished) {
  while (work->nextDigest < work->digestDays.size()) {
    const Journal::Day& day = work->digestDays[work->nextDigest];
    // Short days move the mark without asking the model. A day of 299 characters is passed over
    // for good, one of 300 is asked about.
    if (text::characterCount(day.text) < Journal::entryMinimum) {
      work->digested = day.end;
      ++work->nextDigest;
      continue;
    }
    if (!work->brain) work->brain = m_session.makeBrain(work->settings);
    askEntry(day, work->brain, work->settings.model, [this, work, finished](auto answer) {
      const Journal::Day& day = work->digestDays[work->nextDigest];
      // The mark is left before this day and the remaining days are not tried, so a later pass
      // begins again with the one that failed.
      if (!answer) {
        log().error("Journal entry not written: {}", answer.error().description());
        finished();
        return;
      }
      if (*answer) {
        // Fetched anew because the memory may have been closed while the model was answering.
        const std::shared_ptr<Memories> memories = m_session.memories();
        const auto added = memories ? memories->add(**answer, work->assistant, MemoryItem::Source::digest, {}, false,
                                                    std::nullopt, false, std::nullopt, memoryDate(day.last))
                                    : std::unexpected(MemoryError::notSaved());
        if (!added) {
          log().error("Journal entry not written: {}", memories ? memoryErrorName(added.error().code)
                                                                : std::string_view("the memory is closed"));
          finished();
          return;
        }
        m_session.raiseMemoryRevision();
        work->entries.emplace_back(day.end, **answer);
      }
      // Also reached when the model had nothing to keep, so the same day is not asked about again.
      work->digested = day.end;
      ++work->nextDigest;
      digest(work, finished);
    });
    return;
  }
  finished();
}

void JournalKeeper::finishChat(const std::shared_ptr<Pass>& pass, const std::shared_ptr<ChatWork>& work) {
  m_journaling.erase(work->chat);
  const auto found = m_session.chats().find(work->chat);
  // The positions fit only the conversation they were taken from. If the chat was closed, reopened
  // as another run or started anew meanwhile, neither notes nor marks are written.
  const bool same = found != m_session.chats().end() && found->second == work->run &&
                    work->run->conversation == work->conversation;
  const bool moved = work->archived != work->startArchived || work->digested != work->startDigested;
  if (same && moved) {
    ChatRun& run = *work->run;
    int inserted = 0;
    // Goes from the last day to the first so that an insertion does not shift the positions still
    // to come. With day ends 10 and 25, the note at 25 goes in first and the one at 10 then pushes
    // it to 26.
    for (auto it = work->entries.rbegin(); it != work->entries.rend(); ++it) {
      const size_t at = it->first;
      if (at > run.history.size()) continue;
      const Message note = Journal::note(it->second);
      // Messages and shown items do not match one to one, so the items made from the messages
      // ahead of the note give its place in the shown list.
      const size_t itemsBefore =
          Session::items(std::vector<Message>(run.history.begin(), run.history.begin() + static_cast<ptrdiff_t>(at))).size();
      run.history.insert(run.history.begin() + static_cast<ptrdiff_t>(at), note);
      std::vector<TranscriptItem> items = run.items();
      std::vector<TranscriptItem> noteItems = Session::items({note});
      const size_t where = std::min(itemsBefore, items.size());
      items.insert(items.begin() + static_cast<ptrdiff_t>(where), noteItems.begin(), noteItems.end());
      run.setItems(std::move(items));
      // Each note lengthens the history ahead of the marks by one message: marks of 25 become 27
      // after two notes, and still point at the first message not dealt with.
      ++work->archived;
      ++work->digested;
      ++inserted;
    }
    if (inserted > 0 && run.keptIn == m_session.chatsKeptIn) m_session.saveHistory(run);
    (void)m_session.conversations().saveCount(static_cast<int64_t>(work->archived), archivedID(work->chat));
    (void)m_session.conversations().saveCount(static_cast<int64_t>(work->digested), digestedID(work->chat));
  }
  nextChat(pass);
}

// Takes every remaining day, today's included, because nothing will be left to read later. It
// works on a copy of the history, and neither notes nor marks are written for a chat that is going
// away.
void JournalKeeper::keepBeforeForgetting(const std::string& chat, const std::vector<Message>& history,
                                         const AppSettings& settings) {
  if (!m_session.memories() || history.empty()) return;
  // The chat must still be listed in the settings passed in, as its assistant is looked up there.
  const auto entry = std::ranges::find(settings.sessions, chat, &ChatSessionEntry::id);
  if (entry == settings.sessions.end()) return;
  auto work = std::make_shared<ChatWork>();
  work->chat = chat;
  work->assistant = entry->assistantID;
  work->history = history;
  work->settings = Session::settingsForChat(chat, settings);
  // Called before the counts are requested, so the wait for them already counts as work; each exit
  // below with the keeper alive calls end().
  begin();
  // The counts are read off this thread, before their removal queued right after this call.
  m_session.readCountsInTurn({archivedID(chat), digestedID(chat)}, [this, keeper = QPointer<JournalKeeper>(this),
                                                                    work](std::vector<std::optional<int64_t>> counts) {
    // The answer can arrive after the keeper is gone, so this test has to come before any use of
    // its members.
    if (!keeper) return;
    const auto mark = [&](const std::optional<int64_t>& count) -> size_t {
      if (!count || *count < 0 || static_cast<uint64_t>(*count) > work->history.size()) return 0;
      return static_cast<size_t>(*count);
    };
    // The counts are taken by position, in the order in which the two ids were requested above.
    work->archived = mark(counts.at(0));
    work->digested = mark(counts.at(1));
    if (!m_session.memories()) {
      end();
      return;
    }
    keepTranscripts(*work, Journal::days(work->history, work->archived, std::nullopt));
    if (work->failed) {
      end();
      return;
    }
    work->digestDays = Journal::days(work->history, work->digested, std::nullopt);
    digest(work, [this] { end(); });
  });
}

void JournalKeeper::askEntry(const Journal::Day& day, std::shared_ptr<Brain> brain, std::string model,
                             std::function<void(std::expected<std::optional<std::string>, BrainError>)> then) {
  using Answer = std::expected<std::optional<std::string>, BrainError>;
  // The worker gets its own copy of the day and a share in the brain, so it reads nothing from the
  // ChatWork that the main thread is changing.
  m_offMain.run<Answer>(
      [day, brain = std::move(brain), model = std::move(model)](std::stop_token stop) {
        return Journal::entry(day, *brain, model, stop);
      },
      std::move(then));
}

}  // namespace tovik
