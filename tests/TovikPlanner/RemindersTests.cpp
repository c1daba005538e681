// Memory reminders: the plan, applying it to a center, the desktop's own scheduling with its
// ledger of reminders shown, and the keeper that runs applies one at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "PlannerTestSupport.h"
#include "support/SmallDisk.h"
#include "TovikKit/planner/ReminderKeeper.h"
#include "TovikKit/planner/ScheduledReminders.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::wall;

const Instant kNow = wall(2026, 10, 12, 14, 0);

MemoryItem item(std::string id, std::optional<Instant> remindAt, std::string text = "Call the bank",
                bool isPrivate = false, std::optional<std::string> label = std::nullopt) {
  MemoryItem m;
  m.id = std::move(id);
  m.text = std::move(text);
  if (remindAt) m.remindAt = std::chrono::time_point_cast<MemoryDate::duration>(*remindAt);
  m.isPrivate = isPrivate;
  m.label = std::move(label);
  return m;
}

TEST(ReminderPlan, KeepsWhatLiesAheadEarliestFirstUpToTheLimit) {
  std::vector<MemoryItem> items{item("late", kNow + 2h),     item("now", kNow),          item("tieA", kNow + 1h),
                                item("none", std::nullopt),  item("tieB", kNow + 1h),    item("soon", kNow + 1s),
                                item("past", kNow - 1min),   item("tieC", kNow + 1h)};
  std::vector<std::string> ids;
  for (const auto& p : Reminders::plan(items, kNow, 50)) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"tovik-remind-soon", "tovik-remind-tieA", "tovik-remind-tieB",
                                           "tovik-remind-tieC", "tovik-remind-late"}));
  EXPECT_EQ(Reminders::plan(items, kNow, 2).size(), 2u);
  auto first = Reminders::plan(items, kNow, 1).front();
  EXPECT_EQ(first.at, kNow + 1s);
  EXPECT_EQ(first.body, "Tovik noticed the date when you kept this. Open Tovik to see it.");
}

TEST(ReminderPlan, Titles) {
  struct Row {
    const char* name;
    MemoryItem item;
    std::string title;
  } rows[] = {
      {"firstWordsUnpadded", item("a", kNow, "\n\n  \tPay rent\t \nmore"), "Pay rent"},
      {"blankFirstLineTakesTheName", item("b", kNow, "   \nsecond"), "Private note"},
      {"blankWithLabel", item("c", kNow, "  ", false, " Bills "), "Bills"},
      {"crlfDoesNotSplit", item("d", kNow, "Line\r\nNext\nmore"), "Line\r\nNext"},
      {"eightyStaysWhole", item("e", kNow, std::string(80, 'x')), std::string(80, 'x')},
      {"eightyOneIsCut", item("f", kNow, std::string(81, 'x')), std::string(79, 'x') + "\u2026"},
      {"privateShowsOnlyItsLabel", item("g", kNow, "secret words", true, std::string(90, 'L')), std::string(90, 'L')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Reminders::title(row.item), row.title);
  }
  auto priv = Reminders::plan({item("p", kNow + 1h, "secret words", true)}, kNow, 50).front();
  EXPECT_EQ(priv.title, "Private note");
  EXPECT_EQ(priv.body, "Something Tovik keeps for you needs seeing to soon. Open Tovik to see it.");
}

// A center that remembers what it holds and can refuse additions.
class ListCenter : public ReminderCenter {
 public:
  std::vector<Request> pending;
  std::vector<std::string> log;
  std::set<std::string> refuse;
  std::function<void()> duringAdd;

  std::vector<std::string> pendingIdentifiers() override {
    std::vector<std::string> ids;
    for (const auto& r : pending) ids.push_back(r.id);
    return ids;
  }
  void removePending(const std::vector<std::string>& ids) override {
    log.push_back("remove " + std::to_string(ids.size()));
    std::erase_if(pending, [&](const Request& r) { return std::find(ids.begin(), ids.end(), r.id) != ids.end(); });
  }
  std::expected<void, std::string> add(const Request& r) override {
    log.push_back("add " + r.id);
    if (duringAdd) std::exchange(duringAdd, {})();
    if (refuse.count(r.id)) return std::unexpected("The desktop refused it.");
    std::erase_if(pending, [&](const Request& p) { return p.id == r.id; });
    pending.push_back(r);
    return {};
  }
};

TEST(ReminderApply, RemovesOnlyStaleRemindersAndFiresAtTheStartOfTheMinute) {
  ListCenter center;
  center.pending = {{"change-review", "", "", kNow}, {"tovik-remind-gone", "", "", kNow}};
  std::vector<MemoryItem> sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back(item("i" + std::to_string(i), kNow + std::chrono::minutes(i + 1)));
  auto plan = Reminders::plan(sixty, kNow, 50);
  EXPECT_TRUE(Reminders::apply(plan, center).empty());
  EXPECT_EQ(center.pending.size(), 51u);  // change-review and the 50 earliest
  EXPECT_EQ(center.pending.front().id, "change-review");
  // Ten more planned earlier push the last ten out.
  for (int i = 0; i < 10; ++i) sixty.push_back(item("e" + std::to_string(i), kNow + 1s));
  EXPECT_TRUE(Reminders::apply(Reminders::plan(sixty, kNow, 50), center).empty());
  EXPECT_EQ(center.pending.size(), 51u);
  EXPECT_EQ(std::count_if(center.pending.begin(), center.pending.end(),
                          [](const auto& r) { return r.id == "tovik-remind-i49"; }),
            0);
  // An empty plan removes every reminder and nothing else.
  EXPECT_TRUE(Reminders::apply({}, center).empty());
  ASSERT_EQ(center.pending.size(), 1u);
  EXPECT_EQ(center.pending.front().id, "change-review");

  auto at = Reminders::plan({item("x", wall(2026, 10, 12, 14, 30, 45))}, kNow, 50);
  center.refuse = {"tovik-remind-y"};
  auto failures = Reminders::apply(at, center);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(center.pending.back().fireAt, wall(2026, 10, 12, 14, 30));
}

class Scheduled : public ::testing::Test {
 protected:
  Scheduled() {
    std::string pattern = (fs::temp_directory_path() / "tovik-planner-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
  }
  ~Scheduled() override { fs::remove_all(folder); }

  // One run of the app: a center and a keeper over the same ledger.
  struct Run {
    std::shared_ptr<ScheduledReminders> center;
    std::unique_ptr<ReminderKeeper> keeper;
  };
  Run launch() {
    Run run;
    run.center = std::make_shared<ScheduledReminders>(ScheduledReminders::Options{
        folder / "planner" / "reminders-shown", [this] { return clock; },
        [this](const std::string& id, const std::string& title, const std::string&,
               ScheduledReminders::Options::Answered answered) {
          if (later) {
            // The server answers after the call returns, as a real one over the bus does.
            waiting.emplace_back(id + " " + title, std::move(answered));
            return;
          }
          if (!canShow) return answered(std::unexpected("No notification server answered."));
          shown.push_back(id + " " + title);
          answered({});
        }});
    // As the shell does: what fell due since the last run is shown at the first keep.
    run.keeper = std::make_unique<ReminderKeeper>(
        ReminderKeeper::Options{run.center, [this] { return clock; }, 50, run.center->previousRun()});
    return run;
  }
  void tickUntil(Run& run, Instant until) {
    while (clock < until) {
      clock += 1s;
      run.keeper->tick();
    }
  }

  fs::path folder;
  Instant clock = kNow;
  bool canShow = true;
  std::vector<std::string> shown;
  bool later = false;  // the server answers only when the test says
  std::vector<std::pair<std::string, ScheduledReminders::Options::Answered>> waiting;
};

TEST_F(Scheduled, OnlyAReminderTheServerTookCountsAsShown) {
  std::vector<MemoryItem> ahead{item("a", wall(2026, 10, 12, 14, 30, 45), "Pay rent")};
  later = true;
  {
    auto run = launch();
    std::vector<std::optional<std::string>> told;
    run.keeper->onProblem = [&](const auto& problem) { told.push_back(problem); };
    run.keeper->keep(ahead);
    tickUntil(run, wall(2026, 10, 12, 14, 30, 0));
    ASSERT_EQ(waiting.size(), 1u);
    // No server took it: it is told, and tried again a minute later.
    auto answer = std::move(waiting.back().second);
    waiting.clear();
    answer(std::unexpected("No notification server answered."));
    EXPECT_FALSE(run.keeper->problem()) << "told before the next beat";
    tickUntil(run, wall(2026, 10, 12, 14, 30, 1));
    ASSERT_TRUE(run.keeper->problem());
    EXPECT_EQ(*run.keeper->problem(), "Couldn't set the reminder \"Pay rent\". No notification server answered.");
    EXPECT_EQ(run.center->pendingIdentifiers(), std::vector<std::string>{"tovik-remind-a"});
    tickUntil(run, wall(2026, 10, 12, 14, 30, 59));
    EXPECT_TRUE(waiting.empty()) << "tried again at once";
    tickUntil(run, wall(2026, 10, 12, 14, 31, 1));
    ASSERT_EQ(waiting.size(), 1u);
    // Asked, but the app quits before the server answers: nothing is written down.
  }
  waiting.clear();
  // After a relaunch it is shown, since no server ever took it.
  later = false;
  auto run = launch();
  clock = wall(2026, 10, 12, 14, 30, 10);
  run.keeper->keep(ahead);
  EXPECT_EQ(shown, std::vector<std::string>{"tovik-remind-a Pay rent"});
}

TEST_F(Scheduled, ShowsEachReminderOnceAtItsMinuteAcrossARelaunch) {
  std::vector<MemoryItem> ahead{item("a", wall(2026, 10, 12, 14, 30, 45), "Pay rent"),
                                item("b", wall(2026, 10, 12, 15, 0), "Water plants")};
  {
    auto run = launch();
    run.keeper->keep(ahead);
    tickUntil(run, wall(2026, 10, 12, 14, 29, 59));
    EXPECT_TRUE(shown.empty());
    tickUntil(run, wall(2026, 10, 12, 14, 30, 0));
    EXPECT_EQ(shown, std::vector<std::string>{"tovik-remind-a Pay rent"});
    tickUntil(run, wall(2026, 10, 12, 14, 30, 20));
    run.keeper->keep(ahead);  // the same plan: nothing happens
  }
  // Relaunched within the same minute: the reminder is planned again but not shown again.
  auto run = launch();
  run.keeper->keep(ahead);
  tickUntil(run, wall(2026, 10, 12, 14, 31, 0));
  EXPECT_EQ(shown.size(), 1u);
  tickUntil(run, wall(2026, 10, 12, 15, 0, 0));
  EXPECT_EQ(shown, (std::vector<std::string>{"tovik-remind-a Pay rent", "tovik-remind-b Water plants"}));
  EXPECT_FALSE(run.keeper->problem());
}

TEST_F(Scheduled, AReminderWhoseMinuteHasComeIsShownAtOnce) {
  auto run = launch();
  clock = wall(2026, 10, 12, 14, 30, 10);
  run.keeper->keep({item("a", wall(2026, 10, 12, 14, 30, 45), "Pay rent")});
  EXPECT_EQ(shown, std::vector<std::string>{"tovik-remind-a Pay rent"});
  EXPECT_TRUE(run.center->pendingIdentifiers().empty());
}

TEST_F(Scheduled, FailuresAreShownAndClearedByTheNextGoodApply) {
  auto run = launch();
  std::vector<std::optional<std::string>> told;
  run.keeper->onProblem = [&](const auto& problem) { told.push_back(problem); };
  canShow = false;
  run.keeper->keep({item("a", wall(2026, 10, 12, 14, 0, 30), "Pay rent")});  // its minute is now
  ASSERT_TRUE(run.keeper->problem());
  EXPECT_EQ(*run.keeper->problem(), "Couldn't set the reminder \"Pay rent\". No notification server answered.");
  run.keeper->keep({item("b", wall(2026, 10, 12, 14, 5), "Water plants")});
  tickUntil(run, wall(2026, 10, 12, 14, 5));
  EXPECT_EQ(*run.keeper->problem(), "Couldn't set the reminder \"Water plants\". No notification server answered.");
  canShow = true;
  run.keeper->keep({item("c", wall(2026, 10, 12, 15, 0), "Later")});
  EXPECT_FALSE(run.keeper->problem());
  EXPECT_EQ(told.size(), 4u);  // a fails, b is set, b fails when shown, c is set

  // A ledger that can't be written is a problem too: the reminder might come twice.
  fs::remove_all(folder / "planner");
  std::ofstream(folder / "planner") << "a file where the folder should be";
  run.keeper->keep({item("d", wall(2026, 10, 12, 14, 5, 30), "Now")});
  ASSERT_TRUE(run.keeper->problem());
  EXPECT_TRUE(run.keeper->problem()->ends_with("so it may show it again.")) << *run.keeper->problem();
}

// A reminder shown whose note the disk refused was set and shown: it is said for what it is,
// with the disk's state named, never as a reminder that could not be set.
TEST_F(Scheduled, AShownReminderTheDiskCannotNoteIsSaidForWhatItIs) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& disk)> harm;
    std::string said;
  };
  const std::vector<Row> rows{
      {"a full disk",
       [](const fs::path& disk) {
         std::ofstream filler(disk / "filler", std::ios::binary);
         const std::string block(4096, 'x');
         while (filler.write(block.data(), block.size())) {}
       },
       "Tovik showed the reminder \"Now\" but couldn't note that it did: the disk is full, so it may show it again."},
      {"a read-only disk",
       [](const fs::path& disk) {
         ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
       },
       "Tovik showed the reminder \"Now\" but couldn't note that it did: the disk is read-only, so it may show it "
       "again."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    shown.clear();
    const test::SmallDisk disk(folder / "planner", "256k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    auto run = launch();
    row.harm(folder / "planner");
    clock = wall(2026, 10, 12, 14, 5, 10);
    run.keeper->keep({item("d", wall(2026, 10, 12, 14, 5, 30), "Now")});
    EXPECT_EQ(shown, std::vector<std::string>{"tovik-remind-d Now"});
    ASSERT_TRUE(run.keeper->problem());
    EXPECT_EQ(*run.keeper->problem(), row.said);
  }
}

TEST_F(Scheduled, AForeignOrDamagedLedgerIsNotTrusted) {
  fs::create_directories(folder / "planner");
  {
    std::ofstream junk(folder / "planner" / "reminders-shown");
    junk << "garbage\n" << "12 \n" << "x tovik-remind-a\n";
    // A line naming the reminder for its real minute, but in a file far over the size bound.
    junk << std::chrono::duration_cast<std::chrono::seconds>(wall(2026, 10, 12, 14, 30).time_since_epoch()).count()
         << " tovik-remind-a\n"
         << std::string(2 << 20, '#');
  }
  auto run = launch();
  clock = wall(2026, 10, 12, 14, 30, 10);
  run.keeper->keep({item("a", wall(2026, 10, 12, 14, 30, 45), "Pay rent")});
  EXPECT_EQ(shown, std::vector<std::string>{"tovik-remind-a Pay rent"});
  EXPECT_LT(fs::file_size(folder / "planner" / "reminders-shown"), 100u);  // rewritten with what is true
}

// The desktop schedules nothing for us: a reminder whose minute came while the app was quit
// is shown at the next start, once, and one shown before the quit is not shown again.
TEST_F(Scheduled, AReminderDueWhileTheAppWasNotRunningIsShownOnceAtTheNextStart) {
  // Read as the shell reads at start: the items reminded after the last run.
  std::vector<MemoryItem> kept{item("shown", wall(2026, 10, 12, 14, 5), "Feed the cat"),
                               item("missed", wall(2026, 10, 12, 14, 30, 45), "Pay rent"),
                               item("ahead", wall(2026, 10, 12, 16, 0), "Water plants")};
  {
    auto first = launch();
    EXPECT_FALSE(first.center->previousRun()) << "a first run has nothing missed";
    first.keeper->keep(kept);
    tickUntil(first, wall(2026, 10, 12, 14, 10));
    ASSERT_EQ(shown, std::vector<std::string>{"tovik-remind-shown Feed the cat"});
  }  // quit at 14:10
  clock = wall(2026, 10, 12, 15, 0);
  {
    auto second = launch();
    EXPECT_EQ(second.center->previousRun(), wall(2026, 10, 12, 14, 10));
    second.keeper->keep(kept);
    EXPECT_EQ(shown, (std::vector<std::string>{"tovik-remind-shown Feed the cat", "tovik-remind-missed Pay rent"}));
    EXPECT_EQ(second.center->pendingIdentifiers(), std::vector<std::string>{"tovik-remind-ahead"});
    tickUntil(second, wall(2026, 10, 12, 15, 1));
  }
  // Started again: nothing more, the one ahead still waits.
  clock = wall(2026, 10, 12, 15, 5);
  auto third = launch();
  third.keeper->keep(kept);
  EXPECT_EQ(shown.size(), 2u);
  tickUntil(third, wall(2026, 10, 12, 16, 0));
  EXPECT_EQ(shown.back(), "tovik-remind-ahead Water plants");
  EXPECT_FALSE(third.keeper->problem());
}

// A quit just after the wall clock leapt past a waiting reminder (as across a suspend), then
// a start whose memory never opened: neither may note the run past the reminder.
TEST_F(Scheduled, AReminderLeftWaitingAtAQuitIsFoundByTheStartThatReadsTheMemory) {
  std::vector<MemoryItem> kept{item("missed", wall(2026, 10, 12, 14, 30, 45), "Pay rent")};
  {
    auto first = launch();
    first.keeper->keep(kept);
    tickUntil(first, wall(2026, 10, 12, 14, 10));
    clock = wall(2026, 10, 12, 15, 0);  // the leap; the quit comes before the next beat
  }
  EXPECT_TRUE(shown.empty());
  clock = wall(2026, 10, 12, 15, 5);
  { auto locked = launch(); }  // nothing read: the memory's key was not there
  clock = wall(2026, 10, 12, 15, 10);
  {
    auto opened = launch();
    opened.keeper->keep(kept);
    EXPECT_EQ(shown, std::vector<std::string>{"tovik-remind-missed Pay rent"});
  }
  clock = wall(2026, 10, 12, 15, 15);
  auto again = launch();
  again.keeper->keep(kept);
  EXPECT_EQ(shown.size(), 1u) << "shown twice";
}

// Only the soonest reminders wait; once the first of a full plan comes, the memory is read
// again so the next one takes its place without waiting for a change of the memory.
TEST(ReminderKeeperOrder, AFullPlanAsksForTheNextReminderWhenItsFirstComes) {
  auto center = std::make_shared<ListCenter>();
  Instant clock = kNow;
  ReminderKeeper keeper({center, [&] { return clock; }, 2});
  int asked = 0;
  keeper.readAgain = [&] { ++asked; };
  std::vector<MemoryItem> kept{item("a", kNow + 1h), item("b", kNow + 2h), item("c", kNow + 3h)};
  keeper.keep(kept);
  EXPECT_EQ(center->pendingIdentifiers(), (std::vector<std::string>{"tovik-remind-a", "tovik-remind-b"}));
  clock = kNow + 59min;
  keeper.tick();
  EXPECT_EQ(asked, 0);
  clock = kNow + 1h;
  keeper.tick();
  keeper.tick();
  EXPECT_EQ(asked, 1);
  keeper.keep(kept);  // what the read gives: a is behind now
  EXPECT_EQ(center->pendingIdentifiers(), (std::vector<std::string>{"tovik-remind-b", "tovik-remind-c"}));
  clock = kNow + 2h;
  keeper.tick();
  EXPECT_EQ(asked, 2);
  // A plan below the limit has nothing more to find.
  keeper.keep(kept);
  clock = kNow + 3h;
  keeper.tick();
  EXPECT_EQ(asked, 2);
}

TEST(ReminderKeeperOrder, AppliesRunOneAtATimeAndTheNewestPlanWins) {
  auto center = std::make_shared<ListCenter>();
  Instant clock = kNow;
  ReminderKeeper keeper({center, [&] { return clock; }});
  // While the first apply adds, the memory changes twice.
  center->duringAdd = [&] {
    keeper.keep({item("x", kNow + 2h)});
    keeper.keep({item("y", kNow + 3h)});
  };
  keeper.keep({item("a", kNow + 1h)});
  EXPECT_EQ(center->log,
            (std::vector<std::string>{"remove 0", "add tovik-remind-a", "remove 1", "add tovik-remind-y"}));
  ASSERT_EQ(center->pending.size(), 1u);
  EXPECT_EQ(center->pending[0].id, "tovik-remind-y");
  keeper.keep({item("y", kNow + 3h)});  // unchanged
  EXPECT_EQ(center->log.size(), 4u);
}

}  // namespace
}  // namespace tovik
