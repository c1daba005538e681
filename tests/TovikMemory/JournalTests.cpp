// The journal's rules: stamps, days, the current stretch, titles, requests and day notes.

#include <gtest/gtest.h>

#include "AssistantCore/Text.h"
#include "TovikKit/memory/Journal.h"
#include "TovikKit/session/Session.h"

namespace tovik::testing {
namespace {

using namespace std::chrono;
using Clock = system_clock;

// Checks how a chat is split into journal days and which texts are made from them. The builders
// below make stamped user turns and bare replies, and the tests hand these to the journal's
// functions. A stamp read from a user turn decides its day, the days become plain text, and that
// text goes into a model request whose answer returns to the chat as a day note. The expected
// values are written out in full, so a change of wording or of a boundary fails here. The tests
// share these builders but no state.
Message stamped(const std::string& stamp, const std::string& said) {
  return Message{Message::Role::user,
                 {ContentBlock::context("Current date and time: " + stamp + "."), ContentBlock::text(said)}};
}
Message reply(const std::string& said) { return Message{Message::Role::assistant, {ContentBlock::text(said)}}; }
// Adds the hours to a UTC midnight with no zone conversion, so expected moments do not depend on
// the zone of the machine running the tests.
Clock::time_point utc(int y, unsigned m, unsigned d, int h, int min) {
  return sys_days(year_month_day(year(y), month(m), day(d))) + hours(h) + minutes(min);
}

// One stamp and what it must give. A day of nullopt means the stamp must be refused, and the time
// is then not compared.
struct StampRow {
  const char* name;
  std::string stamp;
  std::optional<std::string> day;
  std::string time;
  // GoogleTest finds this by argument lookup and prints the row's name in failures instead of its
  // raw bytes.
  friend void PrintTo(const StampRow& row, std::ostream* out) { *out << row.name; }
};

class JournalStamps : public ::testing::TestWithParam<StampRow> {};

TEST_P(JournalStamps, ReadEachStampIntoItsJournalDay) {
  const auto stamp = Journal::sent(stamped(GetParam().stamp, "hi"));
  // Compared before the early return below, so a stamp that is wrongly refused fails instead of
  // passing with nothing checked.
  ASSERT_EQ(stamp.has_value(), GetParam().day.has_value());
  if (!stamp) return;
  EXPECT_EQ(stamp->day, *GetParam().day);
  EXPECT_EQ(stamp->time, GetParam().time);
}

// A day runs from 04:00 in the stamp's own zone. 23:30 in New York is already 04:30 UTC on 5
// March, yet it must stay on 4 March. A zone nobody knows is still accepted with the date as
// written, while a missing zone is refused. The names become test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, JournalStamps,
    ::testing::Values(StampRow{"before_four", "2025-03-04T03:59 (Europe/Berlin)", "2025-03-03", "03:59"},
                      StampRow{"at_four", "2025-03-04T04:00 (Europe/Berlin)", "2025-03-04", "04:00"},
                      StampRow{"new_york", "2025-03-04T23:30 (America/New_York)", "2025-03-04", "23:30"},
                      StampRow{"unparsable", "2025-13-40T99:99 (Europe/Berlin)", std::nullopt, ""},
                      StampRow{"no_zone", "2025-03-04T10:00", std::nullopt, ""},
                      StampRow{"unknown_zone_read_here", "2025-03-04T12:00 (Nowhere/Special)", "2025-03-04", "12:00"},
                      // The four hours are counted in real time: the night the clocks go back
                      // has 25 hours, so that day starts at 03:00; the night they go forward
                      // has 23, so that day starts at 05:00.
                      StampRow{"autumn_change_0330", "2026-10-25T03:30 (Europe/Berlin)", "2026-10-25", "03:30"},
                      StampRow{"autumn_change_0230", "2026-10-25T02:30 (Europe/Berlin)", "2026-10-24", "02:30"},
                      StampRow{"day_after_change_0359", "2026-10-26T03:59 (Europe/Berlin)", "2026-10-25", "03:59"},
                      StampRow{"spring_change_0430", "2026-03-29T04:30 (Europe/Berlin)", "2026-03-28", "04:30"},
                      StampRow{"spring_change_0500", "2026-03-29T05:00 (Europe/Berlin)", "2026-03-29", "05:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Journal, AStampIsReadFromTheFirstContextBlockThatHoldsOneAndWritesBackAsTheSessionWroteIt) {
  // A whole minute, because the stamp carries no seconds and the exact comparison below would
  // otherwise fail. 08:41 UTC is 09:41 in Berlin, which is still on winter time.
  const auto moment = utc(2026, 3, 5, 8, 41);
  Message message{Message::Role::user,
                  {ContentBlock::text("Current date and time: 2020-01-01T00:00 (UTC)."),
                   ContentBlock::context("Current date and time: 2026-03-05T09:41 (Europe/Berlin) and (more"),
                   ContentBlock::context(Session::dateLine(moment, "Europe/Berlin"))}};
  // The 2020 stamp comes first but sits in a text block, so what the user typed must not be taken
  // for the session's date.
  const auto stamp = Journal::sent(message);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->date, moment);
  EXPECT_EQ(stamp->day, "2026-03-05");
}

TEST(Journal, DaysSplitAtTheFirstTurnOfEachDayAndStopBeforeTheStopDay) {
  const std::vector<Message> chat = {
      reply("before anything"),                                          // 0: no open day, no line
      stamped("2025-03-03T10:00 (UTC)", "  first  "),                    // 1
      Message{Message::Role::assistant,
              {ContentBlock::toolCall({"c1", "calendar_add", JSONValue::object({})}), ContentBlock::text("Added.")}},
      Journal::note("Journal for Sunday 2 March 2025:\n- older"),       // 3: a day note, left out
      stamped("2025-03-03T18:30 (UTC)", "second"),                       // 4
      stamped("2025-03-04T09:00 (UTC)", "next day"),                     // 5
      reply("fine"),                                                     // 6
  };
  const auto all = Journal::days(chat, 0, std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].day, "2025-03-03");
  // The end is one past the day's last message, here the index where the next day begins, so it
  // can be passed as the start of a later call.
  EXPECT_EQ(all[0].end, 5u);
  EXPECT_EQ(all[0].last, utc(2025, 3, 3, 18, 30));
  // Text is trimmed, a tool call shows its name with spaces for underscores, and replies carry no
  // time. The day note adds no line but still counts in the indexes.
  EXPECT_EQ(all[0].text, "10:00 You: first\nAssistant: [used calendar add] Added.\n18:30 You: second");
  EXPECT_EQ(all[1], (Journal::Day{"2025-03-04", utc(2025, 3, 4, 9, 0), "09:00 You: next day\nAssistant: fine", 7}));

  // The stop day itself is left out, so a day still going on can be kept from being written up.
  const auto before = Journal::days(chat, 0, std::string("2025-03-04"));
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].end, 5u);
  EXPECT_EQ(Journal::days(chat, 5, std::nullopt).size(), 1u);
  // A start equal to the chat's size is valid and gives no days.
  EXPECT_TRUE(Journal::days(chat, 7, std::nullopt).empty());

  Attachment picture;
  picture.kind = Attachment::Kind::image;
  picture.name = "cat.png";
  const std::vector<Message> quiet = {
      Message{Message::Role::user,
              {ContentBlock::context("Current date and time: 2025-03-03T10:00 (UTC)."), ContentBlock::text("  ")}}};
  EXPECT_TRUE(Journal::days(quiet, 0, std::nullopt).empty());  // a day without lines
  // An attachment without any text still makes a line from its kind and name, so this day exists
  // where the quiet one does not.
  const std::vector<Message> withFile = {Message{
      Message::Role::user,
      {ContentBlock::context("Current date and time: 2025-03-03T10:00 (UTC)."), ContentBlock::attachment(picture)}}};
  EXPECT_EQ(Journal::days(withFile, 0, std::nullopt).at(0).text, "10:00 You: [attached the image \"cat.png\"]");
}

struct StretchRow {
  const char* name;
  std::vector<std::string> stamps;  // user turns, each followed by a reply
  size_t keptFrom;                  // index of the first turn kept
  friend void PrintTo(const StretchRow& row, std::ostream* out) { *out << row.name; }
};

class JournalStretch : public ::testing::TestWithParam<StretchRow> {};

TEST_P(JournalStretch, KeepsTodayAndTheBurstThatLeadsIntoIt) {
  std::vector<Message> chat;
  for (const std::string& stamp : GetParam().stamps) {
    chat.push_back(stamped(stamp + " (UTC)", stamp));
    chat.push_back(reply("ok"));
  }
  // A day note at the end must not be kept: the size expected below counts only turns and their
  // replies.
  chat.push_back(Journal::note("Journal for x:\n- y"));
  const auto kept = Journal::current(chat, "2025-03-04");
  // Each stamp made two messages, so turn counts and indexes are doubled. Three stamps kept from
  // index 1 leave four messages.
  EXPECT_EQ(kept.size(), (GetParam().stamps.size() - GetParam().keptFrom) * 2);
  EXPECT_EQ(kept.front(), chat[GetParam().keptFrom * 2]);
}

// Gaps of 20 minutes hold a burst together and gaps of 50 break it. In the third row 03:55 is
// dropped although 04:05 follows closely, because the two-hour gap cuts it off from the latest
// turn; 04:05 stays as part of today. With no turn today, the last burst is kept.
INSTANTIATE_TEST_SUITE_P(
    Rows, JournalStretch,
    ::testing::Values(StretchRow{"short_gap_over_the_day_start", {"2025-03-04T03:50", "2025-03-04T04:10"}, 0},
                      StretchRow{"long_gap_over_the_day_start", {"2025-03-04T03:20", "2025-03-04T04:10"}, 1},
                      StretchRow{"today_with_a_two_hour_gap",
                                 {"2025-03-04T03:55", "2025-03-04T04:05", "2025-03-04T06:05"}, 1},
                      StretchRow{"only_an_earlier_burst", {"2025-03-02T09:00", "2025-03-03T10:00", "2025-03-03T10:20"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Journal, TitlesRequestsEntriesAndNotes) {
  EXPECT_EQ(Journal::title("2025-03-03"), "Monday 3 March 2025");
  // Text that is not a date comes back unchanged.
  EXPECT_EQ(Journal::title("today"), "today");
  // Counts characters, not bytes, and fails on an edit that changes the length of the
  // instructions.
  EXPECT_EQ(text::characterCount(Journal::instructions()), 835u);

  // Exactly 60,000 characters still go out whole.
  Journal::Day day{"2025-03-03", {}, std::string(60'000, 'a'), 1};
  auto request = Journal::request(day, "m");
  EXPECT_EQ(request.model, "m");
  EXPECT_TRUE(request.tools.empty());
  const std::string* whole = request.messages.at(0).content.at(0).textValue();
  EXPECT_EQ(*whole, "Write the journal entry for Monday 3 March 2025. Everything below this line is the conversation.\n\n" +
                        day.text);
  // One character over the limit: the first and last 30,000 are kept and the single b between them
  // gives way to the marker.
  day.text = std::string(30'000, 'a') + "b" + std::string(30'000, 'c');
  const std::string cut = *Journal::request(day, "m").messages.at(0).content.at(0).textValue();
  EXPECT_NE(cut.find(std::string(30'000, 'a') + "\n… (the middle is left out) …\n" + std::string(30'000, 'c')),
            std::string::npos);
  EXPECT_EQ(cut.find('b'), cut.find("below"));

  const Message note = Journal::note("Journal for Monday 3 March 2025:\n- tea");
  EXPECT_TRUE(Journal::isDayNote(note));
  // The "Journal for" opening is reworded for the reader and the closing sentences are added; the
  // entry's lines stay as they were.
  EXPECT_EQ(*note.content.at(1).textValue(),
            "Here is your day, Monday 3 March 2025:\n- tea\n\nIt is in my memory. Each new day I start fresh, and look "
            "things up there when you ask.");
  // Without that opening the text is kept as it is and only the closing sentences are added.
  EXPECT_EQ(*Journal::note("Something else").content.at(1).textValue(),
            "Something else\n\nIt is in my memory. Each new day I start fresh, and look things up there when you ask.");
}

}  // namespace
}  // namespace tovik::testing
