// The journal of past days over a real memory and a real model on a loopback server, on the
// session's fake clock in Europe/Berlin.

#include "MemoryFixture.h"
#include "AssistantCore/Text.h"
#include "TovikKit/memory/JournalKeeper.h"
#include "TovikKit/memory/Reminders.h"

namespace tovik::testing {
namespace {

using namespace std::chrono;

class JournalKeeperTest : public MemoryTurnTest {
 protected:
  Session& begin() {
    // Set before the keeper exists. The lambda looks the keeper up only when it is called, so no
    // conversation may be forgotten before the make_unique below.
    memory.keepBeforeForgetting = [this](const std::string& chat, const std::vector<Message>& history,
                                         const AppSettings& settings) {
      keeper->keepBeforeForgetting(chat, history, settings);
    };
    Session& s = startMemoryTurns();
    keeper = std::make_unique<JournalKeeper>(s);
    openToolsMemory();
    chat = s.settings().activeSessionID;
    assistant = s.settings().sessions.front().assistantID;
    return s;
  }
  // Members are destroyed in reverse order, so without this the keeper would outlive chat and
  // assistant.
  ~JournalKeeperTest() override { keeper.reset(); }

  // A user turn at a Berlin wall-clock time and the assistant's answer.
  static void turn(std::vector<Message>& history, system_clock::time_point at, const std::string& said,
                   const std::string& answered = "Noted.") {
    // The date line is the only place where a turn's time enters the history. The answer carries
    // none, which is why transcripts show a time before "You:" but not before "Assistant:".
    history.push_back(Message{Message::Role::user,
                              {ContentBlock::context(Session::dateLine(at, "Europe/Berlin")), ContentBlock::text(said)}});
    history.push_back(Message{Message::Role::assistant, {ContentBlock::text(answered)}});
  }
  // Tests give times in UTC. Berlin is one hour ahead in winter and two in summer, so 9 on 3 March
  // is 10:00 there.
  static system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min = 0) {
    return sys_days(year_month_day(year(y), month(m), day(d))) + hours(h) + minutes(min);
  }
  void setHistory(std::vector<Message> history) {
    session->front().history = history;
    // The items are derived from the history, so both must be replaced together or the shown chat
    // and the stored messages drift apart.
    session->front().setItems(Session::items(history));
  }
  void pass() {
    bool done = false;
    // The callback comes even when there is nothing to do, as with a running chat or a closed
    // memory, so those tests can wait here too.
    keeper->journalPastDays([&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
  }
  std::vector<MemoryItem> kept(MemoryItem::Source source) {
    std::vector<MemoryItem> out;
    // One call lists either conversation items or the others, so both are gathered before
    // filtering by source.
    for (const bool conversations : {false, true}) {
      for (MemoryItem& item : session->memories()->list(assistant, std::nullopt, 100, conversations)) {
        if (item.source == source) out.push_back(std::move(item));
      }
    }
    // Sorted by creation time, so index 0 is the earliest day. Items of equal time have no fixed
    // order among themselves.
    std::ranges::sort(out, {}, &MemoryItem::created);
    return out;
  }
  std::pair<std::optional<int64_t>, std::optional<int64_t>> storedMarks() {
    // First the count of archived messages, then the count of digested ones; empty where none is
    // stored.
    return {conversations->loadCount(chat + "_archived"), conversations->loadCount(chat + "_digested")};
  }
  // Enough text to make a day long enough for a digest. A day without it gets a transcript but no
  // request to the model.
  static std::string longWords() { return std::string(320, 'w'); }

  std::unique_ptr<JournalKeeper> keeper;
  std::string chat;
  std::string assistant;
};

TEST_F(JournalKeeperTest, APassKeepsTwoFinishedDaysDigestsTheLongOneAndLeavesToday) {
  Session& s = begin();
  clock = utc(2025, 3, 5, 9);  // 10:00 in Berlin on 5 March
  std::vector<Message> history;
  turn(history, utc(2025, 3, 3, 9), "Plan the trip to Oslo " + longWords());
  turn(history, utc(2025, 3, 3, 16), "Book the train");
  const size_t firstEnd = history.size();
  turn(history, utc(2025, 3, 4, 10), "Short day");
  const size_t secondEnd = history.size();
  turn(history, utc(2025, 3, 5, 8), "Today");
  setHistory(history);
  // A count from a conversation that was replaced counts as 0.
  ASSERT_TRUE(conversations->saveCount(40, chat + "_archived"));
  model.script({Reply{"- You planned the trip to Oslo."}});
  const int revision = s.memoryRevision();

  pass();

  const auto transcripts = kept(MemoryItem::Source::transcript);
  ASSERT_EQ(transcripts.size(), 2u);
  EXPECT_TRUE(transcripts[0].text.starts_with("Conversation on Monday 3 March 2025:\n10:00 You: Plan the trip"));
  EXPECT_EQ(transcripts[1].text, "Conversation on Tuesday 4 March 2025:\n11:00 You: Short day\nAssistant: Noted.");
  EXPECT_EQ(transcripts[1].created, time_point_cast<microseconds>(utc(2025, 3, 4, 10)));
  const auto digests = kept(MemoryItem::Source::digest);
  ASSERT_EQ(digests.size(), 1u);
  EXPECT_EQ(digests[0].text, "Journal for Monday 3 March 2025:\n- You planned the trip to Oslo.");
  EXPECT_EQ(model.bodies().size(), 1u);  // the short day was not offered
  EXPECT_GT(s.memoryRevision(), revision);

  const std::vector<Message>& now = s.front().history;
  ASSERT_EQ(now.size(), history.size() + 1);
  // The note goes in right after the digested day, at index 4, and pushes every later message one
  // place on. The history grows from 8 to 9 messages, and the end of the second day moves from 6
  // to 7, which is what both counts must say.
  EXPECT_TRUE(Journal::isDayNote(now[firstEnd]));
  EXPECT_EQ(Session::items(now).size(), s.front().items().size());
  EXPECT_EQ(storedMarks(), std::make_pair(std::optional<int64_t>(secondEnd + 1), std::optional<int64_t>(secondEnd + 1)));
  // Writes are still under way after a pass, so they are settled before the stored history is
  // compared.
  s.settleSaves();
  EXPECT_EQ(conversations->loadHistory(chat)->size(), now.size());

  pass();  // nothing new before today: nothing is kept twice
  EXPECT_EQ(kept(MemoryItem::Source::transcript).size(), 2u);
  EXPECT_EQ(model.bodies().size(), 1u);
}

TEST_F(JournalKeeperTest, NothingToNotePassesTheDayAndAFailedEntryIsTriedAgainLater) {
  Session& s = begin();
  clock = utc(2025, 3, 6, 9);
  std::vector<Message> history;
  turn(history, utc(2025, 3, 4, 9), "Chatter " + longWords());
  const size_t firstEnd = history.size();
  turn(history, utc(2025, 3, 5, 9), "Work " + longWords());
  setHistory(history);
  // The first reply answers for 4 March and the failing status 401 for 5 March; the days are asked
  // about in order.
  model.script({Reply{"nothing"}, Reply{"", {}, "end_turn", 401}});

  pass();
  EXPECT_EQ(kept(MemoryItem::Source::transcript).size(), 2u);
  EXPECT_TRUE(kept(MemoryItem::Source::digest).empty());
  // The mark moves past the day of nothing, to 2, but not past the failed day. Transcripts do not
  // depend on the model, so both were kept all the same.
  EXPECT_EQ(storedMarks().second, static_cast<int64_t>(firstEnd));  // stays before the failed day
  EXPECT_EQ(s.front().history.size(), history.size());

  model.script({Reply{"- You worked."}});
  pass();
  EXPECT_EQ(kept(MemoryItem::Source::transcript).size(), 2u);
  ASSERT_EQ(kept(MemoryItem::Source::digest).size(), 1u);
  // Two requests in the first pass and one in the second: only the failed day is asked about
  // again.
  EXPECT_EQ(model.bodies().size(), 3u);  // the day of nothing was not asked again
  EXPECT_TRUE(Journal::isDayNote(s.front().history.back()));
}

TEST_F(JournalKeeperTest, AReplyThatRunsOnIsCutAtALineWithinItsLimit) {
  begin();
  clock = utc(2025, 3, 5, 9);
  std::vector<Message> history;
  turn(history, utc(2025, 3, 4, 9), "Yesterday " + longWords());
  setHistory(history);
  std::string endless;
  for (int line = 0; line < 40'000; ++line) endless += "- line " + std::to_string(line) + "\n";
  model.script({Reply{endless}});
  pass();
  const auto digests = kept(MemoryItem::Source::digest);
  ASSERT_EQ(digests.size(), 1u);
  // The limit of 3,000 characters is for the entry itself; the 50 extra leave room for the header
  // of 34 characters.
  EXPECT_LE(text::characterCount(digests[0].text), 3'000u + 50u);
  const std::string header = "Journal for Tuesday 4 March 2025:\n";
  ASSERT_TRUE(digests[0].text.starts_with(header));
  EXPECT_TRUE(endless.starts_with(digests[0].text.substr(header.size()) + "\n"));  // whole lines only
}

TEST_F(JournalKeeperTest, ANewConversationDuringTheModelsAnswerKeepsEveryDayButWritesNoNotesOrCounts) {
  Session& s = begin();
  clock = utc(2025, 3, 5, 9);
  std::vector<Message> history;
  turn(history, utc(2025, 3, 4, 9), "Yesterday " + longWords());
  turn(history, utc(2025, 3, 5, 8), "This morning " + longWords());
  setHistory(history);
  model.hold();
  // The first reply is for the pass, which sees only yesterday as finished. The other two are for
  // the keeping before forgetting, which covers yesterday again and this morning.
  model.script({Reply{"- Yesterday."}, Reply{"- Yesterday again."}, Reply{"- This morning."}});
  bool done = false;
  keeper->journalPastDays([&] { done = true; });
  // Makes sure the pass is already waiting for the model when the conversation is replaced;
  // otherwise it might start on an empty chat.
  ASSERT_TRUE(spinUntil([&] { return model.waiting() == 1; }));

  s.newConversation();  // hands the old history to keepBeforeForgetting and deletes the counts
  model.open();
  ASSERT_TRUE(spinUntil([&] { return done; }));
  // The callback above belongs to the pass alone. The keeping before forgetting runs on its own
  // and has to be waited for separately.
  keeper->waitForJournal();
  s.settleSaves();  // the counts go in turn with the writes

  EXPECT_TRUE(s.front().history.empty());
  // The pass finishes after the conversation has gone, and must not write back counts that would
  // then apply to the new one.
  EXPECT_EQ(storedMarks(), std::make_pair(std::optional<int64_t>(), std::optional<int64_t>()));
  // The pass kept yesterday; the keeping before forgetting kept both days, today included.
  EXPECT_EQ(kept(MemoryItem::Source::transcript).size(), 3u);
  EXPECT_EQ(kept(MemoryItem::Source::digest).size(), 3u);
  EXPECT_FALSE(keeper->busy());
}

// A chat shelf in memory that notes the thread of every read.
class WatchedShelf final : public ChatShelf {
 public:
  std::expected<void, ChatShelfError> write(std::string_view data, std::string_view name) override {
    std::lock_guard lock(m_mutex);
    m_entries[std::string(name)] = std::string(data);
    return {};
  }
  std::optional<std::string> read(std::string_view name) override {
    std::lock_guard lock(m_mutex);
    // Noted before the lookup, so a read of a missing entry counts as well. The lock is needed
    // because reads come from several threads.
    m_reads.emplace_back(std::string(name), std::this_thread::get_id());
    const auto found = m_entries.find(std::string(name));
    if (found == m_entries.end()) return std::nullopt;
    return found->second;
  }
  void remove(std::string_view name) override {
    std::lock_guard lock(m_mutex);
    m_entries.erase(std::string(name));
  }
  std::vector<std::string> names() override { return {}; }
  bool isOpen() override { return true; }
  std::vector<std::pair<std::string, std::thread::id>> reads() {
    // Returns a copy, so the caller can go through it while other threads keep reading.
    std::lock_guard lock(m_mutex);
    return m_reads;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::string> m_entries;
  std::vector<std::pair<std::string, std::thread::id>> m_reads;
};

// A new conversation keeps the days of the old one its counts do not cover yet: the counts are
// read off the main thread, and still before they are removed.
TEST_F(JournalKeeperTest, KeepingBeforeForgettingReadsTheCountsOffTheMainThreadBeforeTheyGo) {
  const auto shelf = std::make_shared<WatchedShelf>();
  // Replaced before begin(), so that the session starts with the store on the watched shelf.
  conversations = std::make_shared<ConversationStore>(shelf, folder / "Readable");
  Session& s = begin();
  clock = utc(2025, 3, 5, 9);
  std::vector<Message> history;
  turn(history, utc(2025, 3, 3, 9), "Two days ago");
  const size_t firstEnd = history.size();
  turn(history, utc(2025, 3, 4, 9), "Yesterday");
  turn(history, utc(2025, 3, 5, 8), "This morning");
  setHistory(history);
  // Both counts stand at 2, so the first day is already covered. Reading them too late, after
  // their removal, would give three transcripts instead of two.
  ASSERT_TRUE(conversations->saveCount(static_cast<int64_t>(firstEnd), chat + "_archived"));
  ASSERT_TRUE(conversations->saveCount(static_cast<int64_t>(firstEnd), chat + "_digested"));

  s.newConversation();
  keeper->waitForJournal();
  s.settleSaves();
  // Taken before storedMarks() is called, since that reads the same counts on this thread and
  // would spoil the check below.
  const auto reads = shelf->reads();

  const auto transcripts = kept(MemoryItem::Source::transcript);
  ASSERT_EQ(transcripts.size(), 2u) << "the counts went before they were read";
  EXPECT_NE(transcripts[0].text.find("Yesterday"), std::string::npos);
  EXPECT_NE(transcripts[1].text.find("This morning"), std::string::npos);
  EXPECT_EQ(storedMarks(), std::make_pair(std::optional<int64_t>(), std::optional<int64_t>()));
  int countReads = 0;
  for (const auto& [name, thread] : reads) {
    if (!name.ends_with("_archived.json") && !name.ends_with("_digested.json")) continue;
    ++countReads;
    EXPECT_NE(thread, std::this_thread::get_id()) << name << " read on the main thread";
  }
  EXPECT_GE(countReads, 2);
}

TEST_F(JournalKeeperTest, ARunningOrEmptyChatIsSkippedAndAClosedMemoryKeepsNothing) {
  Session& s = begin();
  clock = utc(2025, 3, 5, 9);
  std::vector<Message> history;
  turn(history, utc(2025, 3, 4, 9), "Yesterday");
  setHistory(history);
  s.front().setRunning(true);
  // The day is finished and would be kept, so an empty result comes from the running flag alone.
  pass();
  EXPECT_TRUE(kept(MemoryItem::Source::transcript).empty());
  s.front().setRunning(false);

  // Held here so that the same memory can be put back and searched for anything kept meanwhile.
  const auto memories = s.memories();
  s.setMemories(nullptr);
  pass();
  keeper->keepBeforeForgetting(chat, history, s.settings());
  keeper->waitForJournal();
  s.setMemories(memories);
  EXPECT_TRUE(kept(MemoryItem::Source::transcript).empty());
  // The count must not move while nothing can be stored, or the day would be passed over once the
  // memory is open again.
  EXPECT_EQ(storedMarks().first, std::nullopt);
}

TEST_F(JournalKeeperTest, TheFirstTurnOfANewJournalDayStartsAPassThroughTheTurnEngine) {
  Session& s = begin();
  s.turnParts.journalPastDays = [this] { keeper->journalPastDays(); };
  // One reply for each turn and none for a digest, as the day is too short for one.
  model.script({Reply{"Good evening."}, Reply{"Still up."}, Reply{"Good morning."}});
  clock = utc(2025, 3, 4, 21);  // 22:00 in Berlin
  ASSERT_TRUE(sendAndWait("Evening"));
  // A journal day runs until 04:00 in Berlin, so this turn on 5 March belongs to 4 March and
  // starts no transcript.
  clock = utc(2025, 3, 5, 2, 59);  // 03:59: still the evening's journal day
  ASSERT_TRUE(sendAndWait("Late"));
  keeper->waitForJournal();
  EXPECT_TRUE(kept(MemoryItem::Source::transcript).empty());

  clock = utc(2025, 3, 5, 7);  // 08:00: a new journal day
  ASSERT_TRUE(sendAndWait("Morning"));
  // The turn may be over before the pass it started has stored anything, so the test waits for the
  // transcript to appear.
  ASSERT_TRUE(spinUntil([&] { return !kept(MemoryItem::Source::transcript).empty(); }));
  keeper->waitForJournal();
  const auto transcripts = kept(MemoryItem::Source::transcript);
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_TRUE(transcripts[0].text.starts_with("Conversation on Tuesday 4 March 2025:\n22:00 You: Evening"));
  EXPECT_NE(transcripts[0].text.find("03:59 You: Late"), std::string::npos);
  EXPECT_EQ(transcripts[0].text.find("Morning"), std::string::npos);
}

// The night the clocks go back in Berlin (25 October 2026, 03:00 CEST becomes 02:00 CET).
TEST_F(JournalKeeperTest, DaysFollowTheFakeClockAcrossAChangeOfClocks) {
  begin();
  std::vector<Message> history;
  turn(history, utc(2026, 10, 24, 20), "Saturday evening");  // 22:00 CEST
  const size_t saturdayEnd = history.size();
  // Four hours of elapsed time before 02:30 UTC is 00:30 summer time on the 25th, so the turn
  // counts to Sunday although its wall clock shows a time before 04:00.
  turn(history, utc(2026, 10, 25, 2, 30), "After the change");  // 03:30 CET: counts to the 25th
  setHistory(history);

  clock = utc(2026, 10, 25, 9);
  pass();
  ASSERT_EQ(kept(MemoryItem::Source::transcript).size(), 1u);
  // Only Saturday's two messages are covered; Sunday is still today at 10:00. No day note shifts
  // the count, as the day is too short for a digest.
  EXPECT_EQ(storedMarks().first, static_cast<int64_t>(saturdayEnd));

  clock = utc(2026, 10, 26, 2, 59);  // 03:59 CET on Monday: still Sunday's journal day
  pass();
  EXPECT_EQ(kept(MemoryItem::Source::transcript).size(), 1u);

  clock = utc(2026, 10, 26, 3);  // 04:00 CET
  // One minute later than the pass before, Sunday is finished and gets its own transcript.
  pass();
  const auto transcripts = kept(MemoryItem::Source::transcript);
  ASSERT_EQ(transcripts.size(), 2u);
  EXPECT_EQ(transcripts[1].text, "Conversation on Sunday 25 October 2026:\n03:30 You: After the change\nAssistant: Noted.");
}

TEST_F(JournalKeeperTest, RemindersFromKeptNotesKeepTheirWallClockTimeAcrossAChangeOfClocks) {
  Session& s = begin();
  clock = utc(2026, 10, 20, 10);
  // Reminded 30 days ahead at 09:00: on 23 October (summer time) and 27 October (winter time).
  const MemoryItem before = keep("The lease ends 22 November 2026");
  const MemoryItem after = keep("The warranty ends 26 November 2026");
  EXPECT_EQ(KeptReminders::remindFromWhatWasKept(s), 2);
  const auto first = s.memories()->item(before.id, s.settings().activeAssistant().id)->remindAt;
  const auto second = s.memories()->item(after.id, s.settings().activeAssistant().id)->remindAt;
  ASSERT_TRUE(first && second);
  // From 23 to 27 October is 96 hours by the calendar, plus one. A difference of 96 would mean
  // that one of the two had slipped off 09:00.
  EXPECT_EQ(*second - *first, hours(97));  // four days and the hour the clocks went back

  // Set to the exact moment of the first reminder: one that is due now no longer counts as ahead,
  // so only the second remains.
  clock = time_point_cast<system_clock::duration>(*first);
  ASSERT_EQ(KeptReminders::remindersAhead(s).size(), 1u);
  EXPECT_EQ(KeptReminders::remindersAhead(s).front().id, after.id);
}

}  // namespace
}  // namespace tovik::testing
