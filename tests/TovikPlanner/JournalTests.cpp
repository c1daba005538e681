// The journal: stamps, days, the current stretch, the entry request and answer, the day note.
#include <gtest/gtest.h>

#include "PlannerTestSupport.h"
#include "AssistantCore/Text.h"
#include "TovikKit/planner/Journal.h"

namespace tovik {
namespace {

using testing::wall;

// Builds chat transcripts by hand and checks what Journal makes of them. The stamp in a user
// message's context block decides which day the message belongs to, and a day runs from 04:00 to
// 04:00. Those days become dated text, the text becomes a request to a Brain, and the answer
// becomes an entry that note() wraps as a chat message. ScriptedBrain stands in for the model, so
// the answers are fixed.
Message user(const std::string& stamp, const std::string& words, const std::string& zone = "Europe/Berlin") {
  return Message{Message::Role::user,
                 {ContentBlock::context("Current date and time: " + stamp + " (" + zone + ")."),
                  ContentBlock::text(words)}};
}
// Carries no context block and so no stamp, which is why assistant lines in a day's text have no
// time in front.
Message assistant(const std::string& words) { return Message{Message::Role::assistant, {ContentBlock::text(words)}}; }

// The day and the clock time can disagree: 03:59 on 4 March belongs to 2025-03-03 but still reads
// "03:59". A stamp that doesn't parse, or that sits in a plain text block, gives no result at all.
TEST(Journal, ReadsStampsIntoJournalDays) {
  struct Row {
    const char* name;
    Message message;
    std::optional<std::string> day;
    std::optional<std::string> time;
  } rows[] = {
      {"beforeFour", user("2025-03-04T03:59", "x"), "2025-03-03", "03:59"},
      {"fromFour", user("2025-03-04T04:00", "x"), "2025-03-04", "04:00"},
      {"unparsable", user("2025-03-04 04:00", "x"), std::nullopt, std::nullopt},
      {"noBrackets", Message{Message::Role::user, {ContentBlock::context("Current date and time: 2025-03-04T09:00")}},
       std::nullopt, std::nullopt},
      {"bracketsReversed",
       Message{Message::Role::user, {ContentBlock::context("Current date and time: 2025-03-04T09:00 )UTC(")}},
       std::nullopt, std::nullopt},
      {"textBlockIsNoStamp",
       Message{Message::Role::user, {ContentBlock::text("Current date and time: 2025-03-04T09:00 (UTC).")}},
       std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto stamp = Journal::sent(row.message);
    // Turns a missing stamp into nullopt first, so rows that expect none compare equal and nothing
    // empty is dereferenced.
    EXPECT_EQ(stamp ? std::optional(stamp->day) : std::nullopt, row.day);
    EXPECT_EQ(stamp ? std::optional(stamp->time) : std::nullopt, row.time);
  }
  // 02:30 comes twice in Berlin that night, as the clocks go back from 03:00 to 02:00. The stamp
  // must pick the same one of the two instants as wall() does.
  EXPECT_EQ(Journal::sent(user("2026-10-25T02:30", "x"))->date, wall(2026, 10, 25, 2, 30));
  // An unknown zone reads in the current one.
  ::setenv("TZ", "Asia/Tokyo", 1);
  // ICU keeps its own default zone, so changing TZ has no effect on it until the host zone is
  // detected again and adopted.
  icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
  EXPECT_EQ(Journal::sent(user("2025-03-04T09:00", "x", "Mars/Olympus"))->date,
            wall(2025, 3, 4, 9, 0, 0, "Asia/Tokyo"));
}

TEST(Journal, SplitsATranscriptIntoDays) {
  ToolCall call{"1", "calendar_add", JSONValue::object()};
  Attachment picture;
  picture.kind = Attachment::Kind::image;
  picture.name = "cat.png";
  std::vector<Message> chat{
      assistant("Hello before any stamp"),                                    // 0: no day open yet
      user("2025-03-03T14:05", "  Plan the trip  "),                          // 1
      Message{Message::Role::assistant,
              {ContentBlock::toolCall(call), ContentBlock::text("Added it.")}},  // 2
      Journal::note("Journal for Sunday 2 March 2025:\n- old"),              // 3: a day note
      Message{Message::Role::user,
              {ContentBlock::context("Current date and time: 2025-03-04T03:10 (Europe/Berlin)."),
               ContentBlock::attachment(picture)}},  // 4: still the 3rd
      Message{Message::Role::assistant, {ContentBlock::toolResult({"1", "ok", false})}},  // 5: no line
      user("2025-03-04T09:00", "Next day"),                                              // 6
      assistant("Sure"),                                                                 // 7
  };
  // Starts at index 0 with no stop day, so every day in the chat comes out.
  auto days = Journal::days(chat, 0, std::nullopt);
  ASSERT_EQ(days.size(), 2u);
  // The instant is that of the day's last stamp, 03:10 on the 4th, not its first. The end is the
  // index just past the day: 6, where the next day's first message stands. The old day note at
  // index 3 leaves no line in the text.
  EXPECT_EQ(days[0], (Journal::Day{"2025-03-03", wall(2025, 3, 4, 3, 10),
                                   "14:05 You: Plan the trip\nAssistant: [used calendar add] Added it.\n"
                                   "03:10 You: [attached the image \"cat.png\"]",
                                   6}));
  EXPECT_EQ(days[1], (Journal::Day{"2025-03-04", wall(2025, 3, 4, 9, 0), "09:00 You: Next day\nAssistant: Sure", 8}));
  // With the second day as the stop day only the first comes out, ending where the second begins.
  auto stopped = Journal::days(chat, -3, std::string("2025-03-04"));
  // The start of -3 is before the first message and counts as the beginning.
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].end, 6u);
  // A start equal to the chat's size leaves nothing to read.
  EXPECT_TRUE(Journal::days(chat, 8, std::nullopt).empty());
  // A day of tool results alone makes no day.
  std::vector<Message> quiet{Message{Message::Role::user,
                                     {ContentBlock::context("Current date and time: 2025-03-04T09:00 (UTC)."),
                                      ContentBlock::toolResult({"1", "ok", false})}}};
  EXPECT_TRUE(Journal::days(quiet, 0, std::nullopt).empty());
}

// A stretch may reach back over 04:00 when the gap is short: 03:50 to 04:10 keeps all three
// messages, 03:20 to 04:10 only the last. With nothing stamped today, the latest earlier day is
// kept instead.
TEST(Journal, TheCurrentStretch) {
  struct Row {
    const char* name;
    std::vector<Message> chat;
    size_t kept;
  } rows[] = {
      {"shortGapOverFourOClock", {user("2025-03-04T03:50", "a"), assistant("b"), user("2025-03-04T04:10", "c")}, 3},
      {"longGapOverFourOClock", {user("2025-03-04T03:20", "a"), assistant("b"), user("2025-03-04T04:10", "c")}, 1},
      {"allOfTodayButNotTheDayBefore",
       {user("2025-03-04T03:55", "a"), user("2025-03-04T04:05", "b"), user("2025-03-04T06:30", "c")}, 2},
      {"latestFromAnEarlierDay",
       {user("2025-03-02T10:00", "a"), user("2025-03-03T09:00", "b"), user("2025-03-03T09:20", "c")}, 2},
      {"noStampsAtAll", {assistant("a"), Journal::note("x"), assistant("b")}, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Compares only how many messages are kept, not which ones.
    EXPECT_EQ(Journal::current(row.chat, "2025-03-04").size(), row.kept);
  }
  EXPECT_TRUE(Journal::current({}, "2025-03-04").empty());
}

// Replays a fixed answer. The stream is filled and closed before send() returns, so reading it
// needs no second thread.
class ScriptedBrain : public Brain {
 public:
  std::vector<BrainEvent> events;
  std::optional<BrainError> failure;
  BrainRequest seen;
  std::shared_ptr<BrainStream> send(const BrainRequest& request, std::stop_token) override {
    seen = request;
    auto stream = std::make_shared<BrainStream>();
    for (const auto& e : events) stream->push(e);
    // Runs after the events are pushed, so a failure arrives behind any partial text.
    if (failure) {
      stream->fail(*failure);
    } else {
      stream->finish();
    }
    return stream;
  }
  std::expected<std::vector<std::string>, BrainError> checkConnection(std::stop_token) override { return {}; }
};

TEST(Journal, AsksForAnEntryAndPresentsIt) {
  // Pins the length of the instructions; an edit that changes it must change this number too.
  EXPECT_EQ(text::characterCount(Journal::instructions()), 835u);
  EXPECT_EQ(Journal::title("2025-03-03"), "Monday 3 March 2025");
  // A day that isn't a date is its own title.
  EXPECT_EQ(Journal::title("today"), "today");

  // 60000 characters is the longest text checked here to go into the request whole.
  Journal::Day day{"2025-03-03", {}, std::string(60000, 'a'), 3};
  auto whole = Journal::request(day, "m");
  EXPECT_EQ(whole.system, Journal::instructions());
  EXPECT_EQ(whole.model, "m");
  EXPECT_TRUE(whole.tools.empty());
  EXPECT_EQ(*whole.messages.at(0).content.at(0).textValue(),
            "Write the journal entry for Monday 3 March 2025. Everything below this line is the conversation.\n\n" +
                day.text);
  // One character more, 60001 in all: the first and last 30000 stay, and the single "b" between
  // them gives way to the marker.
  day.text = std::string(30000, 'a') + "b" + std::string(30000, 'c');
  std::string cut = *Journal::request(day, "m").messages[0].content[0].textValue();
  EXPECT_TRUE(cut.ends_with(std::string(30000, 'a') + "\n\u2026 (the middle is left out) \u2026\n" +
                            std::string(30000, 'c')));

  ScriptedBrain brain;
  struct Row {
    const char* name;
    std::vector<std::string> deltas;
    // nullopt means the model found nothing worth an entry. The deltas are joined, trimmed and
    // compared without regard to case, so "  noth" and "ing\n" count as "nothing", while
    // "NOTHING." doesn't match and is kept as an entry.
    std::optional<std::string> entry;
  } rows[] = {
      {"nothingInSmallLetters", {"  noth", "ing\n"}, std::nullopt},
      {"nothingWithAFullStopIsAnEntry", {"NOTHING."}, "Journal for Monday 3 March 2025:\nNOTHING."},
      {"fenced", {"```\n- you planned", " the trip\n```"}, "Journal for Monday 3 March 2025:\n- you planned the trip"},
      {"empty", {"   "}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The same brain serves every row, so the last row's events must go first.
    brain.events.clear();
    for (const auto& d : row.deltas) brain.events.push_back(BrainEvent::textDelta(d));
    brain.events.push_back(BrainEvent::finished(std::nullopt));
    auto entry = Journal::entry(day, brain, "m");
    // The outer result tells whether the brain answered; the optional inside it tells whether
    // there is an entry.
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, row.entry);
  }
  brain.events = {BrainEvent::textDelta("- half")};
  // Set only after the rows, since it would fail every later send. The half entry already received
  // is dropped and the error is returned.
  brain.failure = BrainError::transient(503);
  auto failed = Journal::entry(day, brain, "m");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), BrainError::transient(503));

  auto note = Journal::note("Journal for Monday 3 March 2025:\n- a");
  EXPECT_TRUE(Journal::isDayNote(note));
  // The heading "Journal for ...:" is reworded for the reader, and the closing lines are added.
  EXPECT_EQ(*note.content[1].textValue(),
            "Here is your day, Monday 3 March 2025:\n- a\n\nIt is in my memory. Each new day I start fresh, and look "
            "things up there when you ask.");
  // Text without that heading keeps its own words and gets only the closing lines.
  EXPECT_EQ(*Journal::note("My own words").content[1].textValue(),
            "My own words\n\nIt is in my memory. Each new day I start fresh, and look things up there when you ask.");
}

}  // namespace
}  // namespace tovik
