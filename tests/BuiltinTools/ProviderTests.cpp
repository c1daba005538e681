/*
 * Runs the built-in tools through BuiltinToolProvider with every outside service replaced by an
 * in-memory double, and pins the exact sentences that come back. A test fills the fields of a
 * double, calls a tool through ok or fails, then compares the answer and what the double recorded.
 * This covers both directions: how arguments are trimmed, defaulted, clamped or refused before a
 * service is asked, and how its reply is sorted, cut and worded afterwards. The clock and time
 * zone are fixed, so expected dates can be written as literals. The last test adds a further tool
 * group and checks that names the provider does not own go there.
 */
#include <gtest/gtest.h>

#include "Printers.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "AssistantCore/Text.h"
#include "BuiltinTools/BuiltinToolProvider.h"
#include "BuiltinTools/DateArguments.h"
#include "BuiltinTools/PermissionMessages.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

// A fixed offset has no daylight saving change, so local times in the tests always differ from UTC
// by two hours.
const std::string kZone = "GMT+02:00";

// The parse result is dereferenced unchecked, so pass only literals that DateArguments accepts.
// Date-only text gives midnight in kZone.
Instant at(const char* text) { return DateArguments::parse(text, kZone)->date; }

// Doubles of every service; each records what it was asked and answers from its fields.
struct Services {
  // The name is recorded before the failure is returned, so apps also holds launches that failed.
  // The failure field has no effect on openURL.
  struct Launcher : AppLauncher {
    std::vector<std::string> apps, urls;
    std::optional<ToolError> failure;
    std::expected<void, ToolError> launchApp(const std::string& name, std::stop_token) override {
      apps.push_back(name);
      if (failure) return std::unexpected(*failure);
      return {};
    }
    std::expected<void, ToolError> openURL(const std::string& url, std::stop_token) override {
      urls.push_back(url);
      return {};
    }
  };
  // Reading and writing share one field, so a test can see what write_clipboard left behind. No
  // value and an empty string are separate states that read_clipboard must answer alike.
  struct Board : Clipboard {
    std::optional<std::string> text;
    std::optional<std::string> readText(std::stop_token) override { return text; }
    void writeText(const std::string& t, std::stop_token) override { text = t; }
  };
  // The limit is recorded but not applied: all paths are returned whatever was asked for.
  struct Files : FileSearcher {
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, int>> asked;
    std::expected<std::vector<std::string>, ToolError> search(const std::string& text, int limit,
                                                              std::stop_token) override {
      asked.emplace_back(text, limit);
      return paths;
    }
  };
  // events returns everything stored, whatever the range, so range handling has to be checked
  // through ranges and not through the answer. A set failure stops events and calendarNames before
  // anything is recorded, but add ignores it. add returns the calendar name that the provider then
  // quotes, with 'Personal' standing for the default calendar.
  struct Calendar : CalendarStore {
    std::vector<CalendarEvent> stored;
    std::vector<std::string> names = {"Work", "Home"};
    std::vector<std::pair<Instant, Instant>> ranges;
    std::vector<NewEvent> added;
    std::optional<ToolError> failure;
    std::expected<std::vector<CalendarEvent>, ToolError> events(Instant from, Instant to, std::stop_token) override {
      if (failure) return std::unexpected(*failure);
      ranges.emplace_back(from, to);
      return stored;
    }
    std::expected<std::vector<std::string>, ToolError> calendarNames(std::stop_token) override {
      if (failure) return std::unexpected(*failure);
      return names;
    }
    std::expected<std::string, ToolError> add(const NewEvent& event, std::stop_token) override {
      added.push_back(event);
      return event.calendar.value_or("Personal");
    }
  };
  // Unlike the calendar double, this one filters: completed items are returned only when asked
  // for. complete only records the id and leaves stored as it was, so a reminder stays open for
  // later calls in the same test.
  struct Reminders : ReminderStore {
    std::vector<ReminderItem> stored;
    std::vector<std::string> names = {"Shopping", "Work"};
    std::vector<std::tuple<std::string, std::optional<Instant>, bool, std::optional<std::string>>> added;
    std::vector<std::string> completed;
    std::vector<bool> asked;
    std::expected<std::vector<ReminderItem>, ToolError> reminders(bool includeCompleted, std::stop_token) override {
      asked.push_back(includeCompleted);
      std::vector<ReminderItem> out;
      for (const auto& r : stored) {
        if (includeCompleted || !r.isCompleted) out.push_back(r);
      }
      return out;
    }
    std::expected<std::vector<std::string>, ToolError> listNames(std::stop_token) override { return names; }
    std::expected<std::string, ToolError> add(const std::string& title, std::optional<Instant> due, bool allDay,
                                              const std::optional<std::string>& list, std::stop_token) override {
      added.emplace_back(title, due, allDay, list);
      return list.value_or("Reminders");
    }
    std::expected<void, ToolError> complete(const std::string& id, std::stop_token) override {
      completed.push_back(id);
      return {};
    }
  };
  // All results are returned regardless of the limit, so a shorter answer proves that the provider
  // did the cutting.
  struct Search : WebSearching {
    std::vector<SearchResult> results;
    std::vector<std::pair<std::string, int>> asked;
    std::expected<std::vector<SearchResult>, ToolError> search(const std::string& q, int limit,
                                                               std::stop_token) override {
      asked.emplace_back(q, limit);
      return results;
    }
  };
  struct Pages : WebPageFetching {
    std::string page;
    std::vector<std::string> asked;
    std::expected<std::string, ToolError> text(const std::string& url, std::stop_token) override {
      asked.push_back(url);
      return page;
    }
  };
  // answer starts as a successful empty text, which stands for a screen without any words. A test
  // can assign an error instead.
  struct Screen : ScreenReading {
    std::expected<std::string, ToolError> answer = std::string();
    std::expected<std::string, ToolError> frontWindowText(std::stop_token) override { return answer; }
  };

  // Shared ownership lets the provider and the test hold the same double, so a field changed after
  // the provider was built still affects the next call.
  std::shared_ptr<Launcher> launcher = std::make_shared<Launcher>();
  std::shared_ptr<Board> clipboard = std::make_shared<Board>();
  std::shared_ptr<Files> files = std::make_shared<Files>();
  std::shared_ptr<Calendar> calendar = std::make_shared<Calendar>();
  std::shared_ptr<Reminders> reminders = std::make_shared<Reminders>();
  std::shared_ptr<Search> search = std::make_shared<Search>();
  std::shared_ptr<Pages> pages = std::make_shared<Pages>();
  std::shared_ptr<Screen> screen = std::make_shared<Screen>();
};

class ProviderTest : public testing::Test {
 protected:
  // The provider's idea of now is fixed at 2026-10-12T09:00 in kZone, which default ranges are
  // counted from. The final nullptr means that no further tool group follows.
  ProviderTest()
      : provider(BuiltinServices{s.launcher, s.clipboard, s.files, s.calendar, s.reminders, s.search, s.pages, s.screen,
                                 [] { return at("2026-10-12T09:00"); }, [] { return kZone; }, nullptr}) {}

  std::expected<std::string, ToolError> call(const std::string& name, JSONValue arguments = JSONValue::object()) {
    return provider.runTool(ToolCall{"call-1", name, std::move(arguments)}, {});
  }
  // Arguments default to an empty object, for tools that need none. After an unexpected failure
  // the empty string returned makes the caller's comparison fail too, with the tool's message
  // already printed.
  std::string ok(const std::string& name, JSONValue arguments = JSONValue::object()) {
    auto result = call(name, std::move(arguments));
    EXPECT_TRUE(result) << name << ": " << (result ? "" : result.error().message);
    return result.value_or("");
  }
  // The counterpart of ok: it returns the error sentence, so tests can compare the wording the
  // user or model would get.
  std::string fails(const std::string& name, JSONValue arguments = JSONValue::object()) {
    auto result = call(name, std::move(arguments));
    EXPECT_FALSE(result) << name << " gave: " << result.value_or("");
    return result ? "" : result.error().message;
  }

  // Members are built in declaration order, and the provider's constructor copies pointers out of
  // s, so s has to stay first.
  Services s;
  BuiltinToolProvider provider;
};

TEST_F(ProviderTest, TableAgreesForEveryToolAndKnowsNoOthers) {
  struct Row {
    const char* name;
    RiskLevel risk;
    ToolTraits traits;
  };
  // Risk and traits are set separately. Tools rated read all have the first trait, yet read_screen
  // has it too while being rated write, so neither value can be derived from the other.
  const Row rows[] = {
      {"open_app", RiskLevel::act, {}},
      {"open_url", RiskLevel::act, {false, true}},
      {"read_clipboard", RiskLevel::read, {true, false}},
      {"write_clipboard", RiskLevel::act, {false, true}},
      {"find_files", RiskLevel::read, {true, false}},
      {"calendar_events", RiskLevel::read, {true, false}},
      {"calendar_add", RiskLevel::write, {false, true}},
      {"reminders_list", RiskLevel::read, {true, false}},
      {"reminder_add", RiskLevel::write, {false, true}},
      {"reminder_complete", RiskLevel::write, {}},
      {"web_search", RiskLevel::read, {true, true}},
      {"web_read", RiskLevel::read, {true, true}},
      {"read_screen", RiskLevel::write, {true, false}},
  };
  for (const auto& row : rows) {
    auto definition = provider.definition(row.name);
    ASSERT_TRUE(definition) << row.name;
    EXPECT_EQ(definition->name, row.name);
    EXPECT_EQ(*definition->inputSchema.string("type"), "object");
    ASSERT_TRUE(definition->inputSchema.get("properties")->isObject());
    // A schema may leave out 'required' altogether, but an empty list is not accepted.
    if (const JSONValue* required = definition->inputSchema.get("required")) {
      EXPECT_FALSE(required->arrayValue()->empty()) << row.name;
    }
    EXPECT_EQ(provider.riskLevel(row.name), row.risk) << row.name;
    EXPECT_EQ(provider.traits(row.name), row.traits) << row.name;
  }
  EXPECT_EQ(provider.providerID(), "builtin");
  // An unknown name gives no definition and no risk level, but traits has no empty state and
  // returns the defaults. memory_find serves as a name that this provider does not own.
  EXPECT_EQ(provider.definition("memory_find"), std::nullopt);
  EXPECT_EQ(provider.riskLevel("memory_find"), std::nullopt);
  EXPECT_EQ(provider.traits("memory_find"), ToolTraits{});
  // Even a tool the provider does own resolves to nothing here.
  EXPECT_EQ(provider.resolved(ToolCall{"x", "open_app", JSONValue::object()}), std::nullopt);
  EXPECT_EQ(fails("memory_find"), "Unknown tool: memory_find");
}

// Each argument a tool's schema requires is one the tool asks for, for every system and everyday tool.
TEST_F(ProviderTest, TheirToolsAskForWhatTheSchemaRequires) {
  // Both name lists are joined so that a single check covers them, and the lambda runs each tool
  // against the doubles of this fixture.
  std::vector<std::string> names = BuiltinToolProvider::systemToolNames();
  std::ranges::copy(BuiltinToolProvider::everydayToolNames(), std::back_inserter(names));
  expectRequiredArgumentsAskedFor(provider, names, [this](const std::string& name, JSONValue arguments) {
    return call(name, std::move(arguments));
  });
}

TEST_F(ProviderTest, OpensAppsByNameOnly) {
  EXPECT_EQ(ok("open_app", JSONValue::object({{"name", "Notes"}})), "Opened Notes.");
  // The name is passed on untrimmed, which is why the answer has two spaces after 'Opened'.
  EXPECT_EQ(ok("open_app", JSONValue::object({{"name", " Notes"}})), "Opened  Notes.");
  // Refused are an empty name, a leading dash, and a slash at any position.
  for (const char* bad : {"", "-a", "/usr/bin/x", "a/b"}) {
    EXPECT_EQ(fails("open_app", JSONValue::object({{"name", bad}})),
              "'name' must be an application name, not a path or an option.");
  }
  EXPECT_EQ(fails("open_app", JSONValue::object({{"name", 3}})), "Missing the text argument 'name'.");
  // Only the two accepted names got this far; the refused ones never reached the launcher. This
  // has to be compared before the failing launch below, which is recorded as well.
  EXPECT_EQ(s.launcher->apps, (std::vector<std::string>{"Notes", " Notes"}));
  s.launcher->failure = ToolError::failed("Couldn't open Nope. Check that the application is installed.");
  EXPECT_EQ(fails("open_app", JSONValue::object({{"name", "Nope"}})),
            "Couldn't open Nope. Check that the application is installed.");
}

TEST_F(ProviderTest, OpensOnlyWebAddresses) {
  // The scheme is matched without regard to case, but the address is opened and reported as it was
  // typed.
  EXPECT_EQ(ok("open_url", JSONValue::object({{"url", "HTTPS://example.com/a"}})), "Opened HTTPS://example.com/a.");
  for (const char* bad : {"mailto:a@b.c", "file:///etc/passwd", "http://", "example.com", "javascript:alert(1)"}) {
    EXPECT_EQ(fails("open_url", JSONValue::object({{"url", bad}})), "Only http and https URLs can be opened.") << bad;
  }
  EXPECT_EQ(s.launcher->urls.size(), 1u);
}

TEST_F(ProviderTest, ReadsAndWritesTheClipboardCountingCharacters) {
  EXPECT_EQ(ok("read_clipboard"), "The clipboard has no text.");
  s.clipboard->text = "";
  EXPECT_EQ(ok("read_clipboard"), "The clipboard has no text.");
  // These 18 bytes count as one character, as the later 'family + ab' shows by being reported as
  // 3. The limit and the counts therefore go by what a reader sees and not by bytes or code
  // points.
  std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  std::string full;
  for (int i = 0; i < 20000; ++i) full += family;
  s.clipboard->text = full;
  // 20000 such characters take 360000 bytes and still pass uncut, which puts them exactly at the
  // limit. One more 'x' makes 20001, is cut off again, and adds the note.
  EXPECT_EQ(ok("read_clipboard"), full);
  s.clipboard->text = full + "x";
  EXPECT_EQ(ok("read_clipboard"), full + "\n[Truncated. The clipboard holds 20001 characters.]");
  // Empty text is a valid thing to copy, unlike a missing argument.
  EXPECT_EQ(ok("write_clipboard", JSONValue::object({{"text", ""}})), "Copied 0 characters to the clipboard.");
  EXPECT_EQ(ok("write_clipboard", JSONValue::object({{"text", family + "ab"}})), "Copied 3 characters to the clipboard.");
  EXPECT_EQ(s.clipboard->text, family + "ab");
}

TEST_F(ProviderTest, FindsFilesWithABoundedLimit) {
  s.files->paths = {"/home/u/a.txt", "/home/u/b.txt"};
  EXPECT_EQ(ok("find_files", JSONValue::object({{"query", " report "}})), "/home/u/a.txt\n/home/u/b.txt");
  // Limits outside the range are moved to its nearest end instead of being refused: 0 and -4
  // become 1, and 500 becomes 100. Null counts as not given and yields the default of 20.
  ok("find_files", JSONValue::object({{"query", "x"}, {"limit", 0}}));
  ok("find_files", JSONValue::object({{"query", "x"}, {"limit", 500}}));
  ok("find_files", JSONValue::object({{"query", "x"}, {"limit", nullptr}}));
  ok("find_files", JSONValue::object({{"query", "x"}, {"limit", -4}}));
  EXPECT_EQ(s.files->asked, (std::vector<std::pair<std::string, int>>{
                                {"report", 20}, {"x", 1}, {"x", 100}, {"x", 20}, {"x", 1}}));
  // A fraction or a number written as text is refused, not rounded or converted.
  EXPECT_EQ(fails("find_files", JSONValue::object({{"query", "x"}, {"limit", 2.5}})), "'limit' must be a whole number.");
  EXPECT_EQ(fails("find_files", JSONValue::object({{"query", "x"}, {"limit", "10"}})), "'limit' must be a whole number.");
  EXPECT_EQ(fails("find_files", JSONValue::object({{"query", "   "}})), "'query' must not be empty.");
  // The dash is looked for after trimming, so leading blanks do not hide it.
  EXPECT_EQ(fails("find_files", JSONValue::object({{"query", "  -name"}})), "'query' must not start with a dash.");
  s.files->paths.clear();
  EXPECT_EQ(ok("find_files", JSONValue::object({{"query", "x"}})), "No files found.");
}

TEST_F(ProviderTest, ListsEventsInOrderWithANote) {
  EXPECT_EQ(ok("calendar_events"), "No events.");
  // With no arguments the range runs from now for seven days, from the 12th to the 19th at the
  // same time of day.
  EXPECT_EQ(s.calendar->ranges.back(), std::make_pair(at("2026-10-12T09:00"), at("2026-10-19T09:00")));
  // A 'to' without a time includes that whole day, so the range ends at midnight on the 13th. That
  // is why the same date twice is a full day, while the same time twice is empty and refused.
  ok("calendar_events", JSONValue::object({{"from", "2026-10-12"}, {"to", "2026-10-12"}}));
  EXPECT_EQ(s.calendar->ranges.back(), std::make_pair(at("2026-10-12"), at("2026-10-13")));
  EXPECT_EQ(fails("calendar_events", JSONValue::object({{"from", "2026-10-12T10:00"}, {"to", "2026-10-12T10:00"}})),
            "'to' must be after 'from'.");
  EXPECT_EQ(fails("calendar_events", JSONValue::object({{"from", 5}})),
            "'from' must be an ISO 8601 date and time, like 2026-10-12T15:00.");

  // Stored out of order on purpose. The two events at 15:00 must keep the order of the store:
  // sorting ties by end time or by title would put 'Same start' ahead of 'Team MEETING'. The
  // all-day event starts at midnight and so leads its day.
  s.calendar->stored = {
      {"Later", at("2026-10-13T10:00"), at("2026-10-13T11:00"), false, "Work"},
      {"Team MEETING", at("2026-10-12T15:00"), at("2026-10-12T16:00"), false, "Work"},
      {"Holiday", at("2026-10-12"), at("2026-10-13"), true, "Home"},
      {"Same start", at("2026-10-12T15:00"), at("2026-10-12T15:30"), false, "Home"},
  };
  EXPECT_EQ(ok("calendar_events"),
            "2026-10-12 all day  Holiday  [Home]\n"
            "2026-10-12 15:00 to 2026-10-12 16:00  Team MEETING  [Work]\n"
            "2026-10-12 15:00 to 2026-10-12 15:30  Same start  [Home]\n"
            "2026-10-13 10:00 to 2026-10-13 11:00  Later  [Work]");
  // The query matches any part of a title without regard to case, so 'Meet' finds 'MEETING'. A
  // blank query, as below, filters nothing and leaves all four.
  EXPECT_EQ(ok("calendar_events", JSONValue::object({{"query", "Meet"}})),
            "2026-10-12 15:00 to 2026-10-12 16:00  Team MEETING  [Work]");
  EXPECT_EQ(text::lines(ok("calendar_events", JSONValue::object({{"query", "   "}}))).size(), 4u);

  // 50 events fill the list exactly. With 51 there are 50 event lines and one closing note, which
  // again makes 51 lines, so the last line has to be looked at separately.
  for (size_t count : {50u, 51u}) {
    s.calendar->stored.assign(count, CalendarEvent{"E", at("2026-10-12T10:00"), at("2026-10-12T11:00"), false, "Work"});
    auto lines = text::lines(ok("calendar_events"));
    EXPECT_EQ(lines.size(), count == 50 ? 50u : 51u);
    if (count == 51) {
      EXPECT_EQ(lines.back(), "[1 more events not shown.]");
    }
  }
}

TEST_F(ProviderTest, AddsEventsOfEveryShape) {
  struct Row {
    JSONValue arguments;
    const char* answer;
    NewEvent event;
  };
  // The event passed to the store has an exclusive end. A plain date means all day and ends at the
  // next midnight, even when 'end' names the same date. A start with a time lasts an hour by
  // default. A duration turns a plain date into a timed event from 00:00, here until 00:30. When
  // 'end' is given the duration is not even checked, so 'bad' passes. The title is trimmed, and
  // 'work' becomes the store's own spelling 'Work'.
  const Row rows[] = {
      {JSONValue::object({{"title", "Trip"}, {"start", "2026-10-12"}}), "Added 'Trip' on 2026-10-12 (all day) to Personal.",
       {"Trip", at("2026-10-12"), at("2026-10-13"), true, std::nullopt}},
      {JSONValue::object({{"title", " Call "}, {"start", "2026-10-12T15:00"}}),
       "Added 'Call' on 2026-10-12 at 15:00 to Personal.",
       {"Call", at("2026-10-12T15:00"), at("2026-10-12T16:00"), false, std::nullopt}},
      {JSONValue::object({{"title", "Day"}, {"start", "2026-10-12"}, {"end", "2026-10-12"}}),
       "Added 'Day' on 2026-10-12 (all day) to Personal.", {"Day", at("2026-10-12"), at("2026-10-13"), true, std::nullopt}},
      {JSONValue::object({{"title", "Short"}, {"start", "2026-10-12"}, {"duration_minutes", 30}, {"calendar", "work"}}),
       "Added 'Short' on 2026-10-12 at 00:00 to Work.",
       {"Short", at("2026-10-12"), at("2026-10-12T00:30"), false, "Work"}},
      {JSONValue::object({{"title", "E"}, {"start", "2026-10-12T15:00"}, {"end", "2026-10-12T17:00"},
                          {"duration_minutes", "bad"}}),
       "Added 'E' on 2026-10-12 at 15:00 to Personal.",
       {"E", at("2026-10-12T15:00"), at("2026-10-12T17:00"), false, std::nullopt}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ok("calendar_add", row.arguments), row.answer);
    // back() on an empty vector is undefined, so the test stops here if nothing was added.
    ASSERT_FALSE(s.calendar->added.empty());
    EXPECT_EQ(s.calendar->added.back(), row.event) << row.answer;
  }
}

TEST_F(ProviderTest, RefusesBadEventsBeforeAddingAnything) {
  // An 'end' of 2026-10-12 counted through its last moment reaches midnight on the 13th, which is
  // the start itself, so the event would be empty. Durations may be 1 to 1440 minutes, a full day
  // at most; fractions and text get the same sentence as numbers out of range.
  const std::pair<JSONValue, const char*> rows[] = {
      {JSONValue::object({{"start", "2026-10-12"}}), "Missing the text argument 'title'."},
      {JSONValue::object({{"title", "  "}, {"start", "2026-10-12"}}), "'title' must not be empty."},
      {JSONValue::object({{"title", "x"}}), "'start' must be an ISO 8601 date and time, like 2026-10-12T15:00."},
      {JSONValue::object({{"title", "x"}, {"start", "2026-10-13"}, {"end", "2026-10-12"}}), "'end' must be after 'start'."},
      {JSONValue::object({{"title", "x"}, {"start", "2026-10-12T10:00"}, {"end", "2026-10-12T10:00"}}),
       "'end' must be after 'start'."},
      {JSONValue::object({{"title", "x"}, {"start", "2026-10-12T10:00"}, {"duration_minutes", 0}}),
       "'duration_minutes' must be between 1 and 1440."},
      {JSONValue::object({{"title", "x"}, {"start", "2026-10-12T10:00"}, {"duration_minutes", 1441}}),
       "'duration_minutes' must be between 1 and 1440."},
      {JSONValue::object({{"title", "x"}, {"start", "2026-10-12T10:00"}, {"duration_minutes", 2.5}}),
       "'duration_minutes' must be between 1 and 1440."},
      {JSONValue::object({{"title", "x"}, {"start", "2026-10-12T10:00"}, {"duration_minutes", "30"}}),
       "'duration_minutes' must be between 1 and 1440."},
      {JSONValue::object({{"title", "x"}, {"start", "2026-10-12T10:00"}, {"calendar", "Gym"}}),
       "No calendar named 'Gym'. Available: Work, Home."},
  };
  for (const auto& [arguments, sentence] : rows) EXPECT_EQ(fails("calendar_add", arguments), sentence);
  // With no calendars the sentence keeps its shape and simply lists nothing.
  s.calendar->names.clear();
  EXPECT_EQ(fails("calendar_add", JSONValue::object({{"title", "x"}, {"start", "2026-10-12"}, {"calendar", "Gym"}})),
            "No calendar named 'Gym'. Available: .");
  // This must come before the last call, which is accepted and does add an event: 1440 is the
  // longest duration allowed.
  EXPECT_TRUE(s.calendar->added.empty());
  EXPECT_TRUE(ok("calendar_add", JSONValue::object({{"title", "x"}, {"start", "2026-10-12T10:00"}, {"duration_minutes", 1440}}))
                  .starts_with("Added"));
}

TEST_F(ProviderTest, PassesStoreErrorsThroughUnchanged) {
  // The stores explain which permission is needed, and the provider must return that text without
  // a prefix or rewording.
  s.calendar->failure = ToolError::failed(PermissionMessages::calendars);
  EXPECT_EQ(fails("calendar_events"), PermissionMessages::calendars);
  s.screen->answer = std::unexpected(ToolError::failed(PermissionMessages::screenRecording));
  EXPECT_EQ(fails("read_screen"), PermissionMessages::screenRecording);
}

TEST_F(ProviderTest, ListsRemindersDatedFirst) {
  s.reminders->stored = {
      {"r1", "a", std::nullopt, "Shopping", false},
      {"r2", "B", std::nullopt, "Shopping", false},
      {"r3", "Late", at("2026-10-14T10:00"), "Work", false},
      {"r4", "Soon", at("2026-10-12"), "Work", false},
      {"r5", "Done", std::nullopt, "Work", true},
  };
  // Dated reminders come first, earliest at the top, then the undated ones. 'B' precedes 'a'
  // although it was stored later, in line with capitals having lower byte values than lowercase
  // letters. A due date without a time is shown as 00:00.
  EXPECT_EQ(ok("reminders_list"),
            "r4  Soon  due 2026-10-12 00:00  [Work]\n"
            "r3  Late  due 2026-10-14 10:00  [Work]\n"
            "r2  B  [Shopping]\n"
            "r1  a  [Shopping]");
  // The list name is matched without regard to case. Completed items are marked at the end of the
  // line, and undated ones still follow the dated ones.
  EXPECT_EQ(ok("reminders_list", JSONValue::object({{"list", "work"}, {"include_completed", true}})),
            "r4  Soon  due 2026-10-12 00:00  [Work]\n"
            "r3  Late  due 2026-10-14 10:00  [Work]\n"
            "r5  Done  [Work]  (completed)");
  // The first call gave no 'include_completed' and asked for false. Null, in the next call, is
  // treated the same way.
  EXPECT_EQ(s.reminders->asked, (std::vector<bool>{false, true}));
  ok("reminders_list", JSONValue::object({{"include_completed", nullptr}}));
  EXPECT_EQ(s.reminders->asked.back(), false);
  EXPECT_EQ(fails("reminders_list", JSONValue::object({{"include_completed", "true"}})),
            "'include_completed' must be true or false.");
  // Both arguments are wrong here, and the answer names the list, so the list is checked first.
  EXPECT_EQ(fails("reminders_list", JSONValue::object({{"list", "Gym"}, {"include_completed", "x"}})),
            "No reminder list named 'Gym'. Available: Shopping, Work.");
  EXPECT_EQ(fails("reminders_list", JSONValue::object({{"list", 1}})), "'list' must be text.");
}

TEST_F(ProviderTest, AddsRemindersWithTheirKindOfDueDate) {
  EXPECT_EQ(ok("reminder_add", JSONValue::object({{"title", "Milk"}, {"due", "2026-10-12"}})), "Added reminder 'Milk'.");
  ok("reminder_add", JSONValue::object({{"title", "Call"}, {"due", "2026-10-12T09:00"}, {"list", "work"}}));
  ok("reminder_add", JSONValue::object({{"title", "Any"}}));
  using Added = std::tuple<std::string, std::optional<Instant>, bool, std::optional<std::string>>;
  // The flag tells a plain date from a time: 'Milk' is due on a day, 'Call' at 09:00. Without any
  // due date the flag stays false. The list is passed on in the store's spelling, or left empty so
  // that the store picks its default.
  EXPECT_EQ(s.reminders->added, (std::vector<Added>{{"Milk", at("2026-10-12"), true, std::nullopt},
                                                    {"Call", at("2026-10-12T09:00"), false, "Work"},
                                                    {"Any", std::nullopt, false, std::nullopt}}));
}

TEST_F(ProviderTest, CompletesExactlyOneOpenReminder) {
  s.reminders->stored = {
      {"r1", "Milk", std::nullopt, "Shopping", false},
      {"r2", "Bread", std::nullopt, "Shopping", false},
      {"r3", "bread", std::nullopt, "Work", false},
      {"r4", "Eggs", std::nullopt, "Shopping", true},
  };
  // A title is matched without regard to case, but the answer quotes the stored spelling.
  EXPECT_EQ(ok("reminder_complete", JSONValue::object({{"title", "MILK"}})), "Completed 'Milk'.");
  // A blank title counts as not given, so this call has only an id and is accepted. Two real
  // values, or none, are refused further down.
  EXPECT_EQ(ok("reminder_complete", JSONValue::object({{"id", "r3"}, {"title", "  "}})), "Completed 'bread'.");
  EXPECT_EQ(s.reminders->completed, (std::vector<std::string>{"r1", "r3"}));
  EXPECT_EQ(fails("reminder_complete", JSONValue::object({{"id", "r1"}, {"title", "Milk"}})), "Give either 'id' or 'title'.");
  EXPECT_EQ(fails("reminder_complete"), "Give either 'id' or 'title'.");
  // 'Bread' equals r2 exactly, yet 'bread' in another list matches as well, so nothing is
  // completed and the caller is sent to the ids.
  EXPECT_EQ(fails("reminder_complete", JSONValue::object({{"title", "Bread"}})),
            "Several reminders are titled 'Bread'. Use the id from reminders_list.");
  // 'Eggs' exists but is already completed, and only open reminders are considered.
  EXPECT_EQ(fails("reminder_complete", JSONValue::object({{"title", "Eggs"}})), "No open reminder matches 'Eggs'.");
}

TEST_F(ProviderTest, SearchesWithNumberedEntries) {
  s.search->results = {{"One", "https://a.example/", "First snippet"}, {"Two", "https://b.example/", ""},
                       {"Three", "https://c.example/", "x"}};
  // Three results are stored and two are wanted, so the provider drops the third itself. An empty
  // snippet leaves out its line instead of printing a blank one.
  EXPECT_EQ(ok("web_search", JSONValue::object({{"query", " cats "}, {"limit", 2}})),
            "1. One\n   https://a.example/\n   First snippet\n2. Two\n   https://b.example/");
  ok("web_search", JSONValue::object({{"query", "x"}, {"limit", 0}}));
  ok("web_search", JSONValue::object({{"query", "x"}, {"limit", 25}}));
  ok("web_search", JSONValue::object({{"query", "x"}, {"limit", 3.0}}));
  ok("web_search", JSONValue::object({{"query", "x"}, {"limit", nullptr}}));
  // 0 is raised to 1, 25 is lowered to 10, 3.0 is accepted because it is whole, and null gives the
  // default of 5.
  EXPECT_EQ(s.search->asked, (std::vector<std::pair<std::string, int>>{{"cats", 2}, {"x", 1}, {"x", 10}, {"x", 3}, {"x", 5}}));
  EXPECT_EQ(fails("web_search", JSONValue::object({{"query", "x"}, {"limit", "3"}})), "'limit' must be a whole number.");
  EXPECT_EQ(fails("web_search", JSONValue::object({{"query", "   "}})), "'query' must not be empty.");
  EXPECT_EQ(fails("web_search", JSONValue::object({{"query", 42}})), "Missing the text argument 'query'.");
  s.search->results.clear();
  EXPECT_EQ(ok("web_search", JSONValue::object({{"query", "x"}})), "No results.");
}

TEST_F(ProviderTest, ReadsOnlyPublicPagesAndCapsThem) {
  // Besides foreign schemes, web addresses that point back at this machine are refused, and so is
  // text that is no address at all.
  for (const char* bad : {"ftp://example.com/", "file:///etc/passwd", "http://localhost/", "http://127.0.0.1/", "not a url"}) {
    EXPECT_EQ(fails("web_read", JSONValue::object({{"url", bad}})), "Only public http and https pages can be read.");
  }
  // The refusals must happen before fetching; an error sentence alone would not show that no
  // request was made.
  EXPECT_TRUE(s.pages->asked.empty());
  s.pages->page = " \n ";
  EXPECT_EQ(ok("web_read", JSONValue::object({{"url", "  https://example.com/a  "}})), "The page has no readable text.");
  EXPECT_EQ(s.pages->asked, (std::vector<std::string>{"https://example.com/a"}));
  // The page has 20002 characters with its line breaks, but it is trimmed before it is measured,
  // so exactly 20000 remain and no note is added. One character more, in the next case, is cut and
  // noted.
  s.pages->page = "\n" + std::string(20000, 'x') + "\n";
  EXPECT_EQ(ok("web_read", JSONValue::object({{"url", "https://example.com/"}})), std::string(20000, 'x'));
  s.pages->page = std::string(20001, 'x');
  EXPECT_EQ(ok("web_read", JSONValue::object({{"url", "https://example.com/"}})),
            std::string(20000, 'x') + "\n[Truncated. The full text is 20001 characters.]");
}

// An unknown argument does no harm, and a screen without text gives a sentence instead of an empty
// answer. Blanks are trimmed at both ends only, so the line break between words stays.
TEST_F(ProviderTest, ReadsTheScreenIgnoringArguments) {
  EXPECT_EQ(ok("read_screen", JSONValue::object({{"anything", 1}})), "No text found on screen.");
  s.screen->answer = std::string("  Hello\nWorld \n");
  EXPECT_EQ(ok("read_screen"), "Hello\nWorld");
}

TEST_F(ProviderTest, HandsOtherNamesToTheNextGroup) {
  struct Group : BuiltinToolGroup {
    std::vector<std::string> ran;
    std::optional<ToolDefinition> definition(const std::string& name) const override {
      if (name == "project_list") return ToolDefinition{name, "d", JSONValue::object()};
      return std::nullopt;
    }
    std::optional<RiskLevel> riskLevel(const std::string& name) const override {
      return name == "project_list" ? std::optional(RiskLevel::read) : std::nullopt;
    }
    ToolTraits traits(const std::string& name) const override {
      return name == "project_list" ? ToolTraits{true, false} : ToolTraits{};
    }
    std::expected<std::string, ToolError> run(const ToolCall& call, std::stop_token) override {
      ran.push_back(call.name);
      if (call.name == "project_list") return std::string("listed");
      return std::unexpected(ToolError::failed("Unknown tool: " + call.name));
    }
  };
  auto group = std::make_shared<Group>();
  // The clock and zone functions are left empty, so only tools that need neither may be called on
  // this provider.
  BuiltinToolProvider withGroup(BuiltinServices{s.launcher, s.clipboard, s.files, s.calendar, s.reminders, s.search,
                                                s.pages, s.screen, {}, {}, group});
  EXPECT_EQ(withGroup.riskLevel("project_list"), RiskLevel::read);
  EXPECT_EQ(withGroup.traits("project_list"), (ToolTraits{true, false}));
  EXPECT_TRUE(withGroup.definition("project_list"));
  EXPECT_EQ(withGroup.run(ToolCall{"1", "project_list", JSONValue::object()}, {}), std::string("listed"));
  auto unknown = withGroup.run(ToolCall{"2", "nothing", JSONValue::object()}, {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Unknown tool: nothing");
  // The provider words its own unknown-tool error in the same way, so the sentence above cannot
  // show who answered. This record does: the unknown name reached the group too.
  EXPECT_EQ(group->ran, (std::vector<std::string>{"project_list", "nothing"}));
}

}  // namespace
}  // namespace tovik
