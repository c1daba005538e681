// The tray menu, the tray image's size, the orb's notices and the judging of sign-in links.

#include <thread>

#include <gtest/gtest.h>

#include "ShellFixture.h"

#include "Storage/InMemorySecretStore.h"
#include "TovikKit/shell/KeyringGate.h"
#include "TovikKit/shell/OrbNotices.h"
#include "TovikKit/shell/SignInLinks.h"
#include "TovikKit/shell/StatusIcon.h"
#include "TovikKit/shell/StatusMenu.h"

namespace tovik {
namespace {

using Entry = StatusMenuEntry;

// Flattens a menu to plain strings, so that one vector comparison checks the order, the wording
// and the kind of each entry: a separator becomes "---" and a header is put in brackets.
std::vector<std::string> titles(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) {
    out.push_back(e.kind == Entry::Kind::separator ? "---" : e.kind == Entry::Kind::header ? "[" + e.title + "]" : e.title);
  }
  return out;
}

TEST(StatusMenu, SignedOutShrinksToSignInAndQuit) {
  const auto menu = StatusMenu::entries({.signedOut = true});
  EXPECT_EQ(titles(menu), (std::vector<std::string>{"Sign In or Sign Up…", "---", "Quit Tovik"}));
  EXPECT_EQ(menu.back().shortcut, "q");
}

TEST(StatusMenu, FullMenuWithAssistantsUndoAndNoUpdates) {
  StatusMenuInput input;
  // Two awkward names. The first has its line break turned into a space and is cut to 30
  // characters ("Ada " plus 26 of the 40 x's); the second is only blanks and is listed as "Tovik".
  input.settings.assistants = {AssistantEntry("a", "Ada\n" + std::string(40, 'x'), "", {}, "", ""),
                               AssistantEntry("b", "  ", "", {}, "", "")};
  input.settings.activeAssistantID = "b";
  input.panelVisible = true;
  input.lastChange = "main.cpp";
  const auto menu = StatusMenu::entries(input);
  EXPECT_EQ(titles(menu), (std::vector<std::string>{"Hide Panel", "---", "[Toviks]", "Ada " + std::string(26, 'x'),
                                                    "Tovik", "---", "Undo Change to main.cpp", "---", "[Memory]",
                                                    "Keep Something…", "Memory…", "---", "Settings…", "---",
                                                    "Quit Tovik"}));
  // Indexes count separators and headers too: 0 is the panel item, 1 a separator, 2 the header, so
  // 3 and 4 are the two assistants.
  EXPECT_FALSE(menu[3].checked);
  EXPECT_TRUE(menu[4].checked);
  EXPECT_EQ(menu[4].assistantID, "b");
  input.lastChange.reset();
  input.panelVisible = false;
  const auto plain = titles(StatusMenu::entries(input));
  EXPECT_EQ(plain.front(), "Show Panel");
  // The full menu above has five separators. Without a last change the undo item goes, and a count
  // still at five would mean two separators in a row.
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "---"), 4) << "the undo item takes its separator with it";
}

TEST(StatusIcon, SizeFollowsTheArt) {
  testing::ensureApplication();
  // Width does not grow in step with the columns: three columns on one line take 17, nine columns
  // on five lines only 23. Empty art has no height but keeps a width of 7.
  EXPECT_EQ(StatusIcon::size("abc"), QSizeF(17, 9));
  const std::string five = "123456789\n123456789\n123456789\n123456789\n123456789";
  EXPECT_EQ(StatusIcon::size(five), QSizeF(23, 21));
  EXPECT_EQ(StatusIcon::size(""), QSizeF(7, 0));
  EXPECT_FALSE(StatusIcon::image(five, Qt::black).isNull());
}

// The face drawn on a worker, in the fixed font the main thread looked up, is the main thread's.
TEST(StatusIcon, DrawnOnAWorkerAsOnTheMainThread) {
  // Qt needs the application object before fonts are used, so this comes ahead of the lookup
  // below.
  testing::ensureApplication();
  for (const std::string art : {"[o_o]", "(\u2022\u1d17\u2022)", " /\\_/\\\n( o.o )\n > ^ <"}) {
    SCOPED_TRACE(art);
    const QFont fixed = StatusIcon::fixedFont();
    QImage drawn;
    // The worker writes `drawn` through a reference, so it must be joined before the comparison
    // reads the image.
    std::thread([&] { drawn = StatusIcon::image(art, Qt::darkBlue, 2, fixed); }).join();
    EXPECT_EQ(drawn, StatusIcon::image(art, Qt::darkBlue, 2));
  }
}

using namespace OrbNotices;

// One step of the decision: the state before and the inputs give the state after. Fields a row
// leaves out keep their defaults, so an empty `after` also demands that no attention, note or
// running flag is left.
struct OrbRow {
  const char* name;
  OrbState before;
  OrbInputs in;
  OrbState after;
};

// GoogleTest finds this by argument lookup and prints the row's name in place of the struct's raw
// bytes.
void PrintTo(const OrbRow& row, std::ostream* out) { *out << row.name; }

class OrbDecisions : public ::testing::TestWithParam<OrbRow> {};

// Fixed times keep the rows independent of the real clock. A note that ends at kLater is still
// live at kNow; one that ends at kNow itself already counts as old.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::hours(1000));
const auto kLater = kNow + std::chrono::seconds(30);
using K = OrbAttention::Kind;

TEST_P(OrbDecisions, Row) { EXPECT_EQ(OrbNotices::decide(GetParam().before, GetParam().in), GetParam().after); }

// `wasRunning` carries the last step's turn into the next: true before with nothing running now
// means a turn has just ended, which gives `done`. With a live note the countdown changes only the
// text shown; the stored note keeps its own text and end time. Once the note has ended, it is
// dropped and the countdown is shown as a label instead.
INSTANTIATE_TEST_SUITE_P(
    Rows, OrbDecisions,
    ::testing::Values(
        OrbRow{"visible panel clears", {.attention = {K::done, ""}}, {.panelVisible = true, .now = kNow}, {}},
        OrbRow{"a turn ended while hidden", {.wasRunning = true}, {.now = kNow}, {.attention = {K::done, ""}}},
        OrbRow{"done stays", {.attention = {K::done, ""}}, {.now = kNow}, {.attention = {K::done, ""}}},
        OrbRow{"a new turn clears done", {.attention = {K::done, ""}}, {.running = 1, .now = kNow},
               {.wasRunning = true}},
        OrbRow{"waiting asks", {}, {.someoneWaits = true, .running = 1, .now = kNow},
               {.attention = {K::question, ""}, .wasRunning = true}},
        OrbRow{"a live note shows the countdown", {.note = OrbNote{"in 5 min", kLater}},
               {.countdown = "in 4 min", .now = kNow},
               {.attention = OrbAttention::note("in 4 min"), .note = OrbNote{"in 5 min", kLater}}},
        OrbRow{"your day is never replaced", {.note = OrbNote{"your day", kLater}}, {.countdown = "in 4 min", .now = kNow},
               {.attention = OrbAttention::note("your day"), .note = OrbNote{"your day", kLater}}},
        OrbRow{"an old note gives way to the countdown", {.note = OrbNote{"meeting", kNow}},
               {.countdown = "in 3 min", .now = kNow}, {.attention = OrbAttention::label("in 3 min")}},
        OrbRow{"a label goes with its countdown", {.attention = OrbAttention::label("in 1 min")}, {.now = kNow}, {}}));

// Each use on its own keeps the shown panel from tucking itself away; a sheet or notice over
// the panel (the Today view, a ticket) is one of them.
TEST(OrbNotices, EachUseOfThePanelKeepsItShown) {
  using Use = OrbNotices::PanelUse;
  // Pointers to members let the loop set one flag at a time. The list is kept by hand, so a new
  // flag in PanelUse is tested only once it has a row here.
  const std::pair<const char*, bool Use::*> uses[] = {
      {"a turn runs", &Use::turnRunning},         {"voice", &Use::voiceBusy},
      {"a terminal runs", &Use::terminalRunning}, {"the pointer is inside", &Use::pointerInside},
      {"a window is open", &Use::windowOpen},     {"a sheet is over the panel", &Use::sheetOpen},
      {"a message is typed", &Use::messageTyped},
  };
  EXPECT_FALSE(OrbNotices::panelInUse({}));
  for (const auto& [what, field] : uses) {
    SCOPED_TRACE(what);
    // A fresh value for each row, so a flag set by an earlier row cannot hide one that is ignored.
    Use use;
    use.*field = true;
    EXPECT_TRUE(OrbNotices::panelInUse(use));
  }
}

TEST(OrbNotices, IdleLimits) {
  // Not a clamp to a range: 45 lies between 30 and 1800, which both pass unchanged, yet it becomes
  // 60, as does -1.
  EXPECT_EQ(OrbNotices::idleLimit(45), 60);
  EXPECT_EQ(OrbNotices::idleLimit(1800), 1800);
  EXPECT_EQ(OrbNotices::idleLimit(30), 30);
  EXPECT_EQ(OrbNotices::idleLimit(-1), 60);
}

TEST(SignInLinks, OnlyWhileASignInStartedHereWaits) {
  using V = SignInLinks::Verdict;
  const std::string link = "tovik://signin?email=a%40b.c&code=123456";
  Account::State waiting;
  waiting.awaitingCode = "a@b.c";
  Account::State idle;
  // Still has the awaited code's address, but also a session: being signed in outweighs the
  // waiting.
  Account::State signedIn = waiting;
  signedIn.session = AccountSession{};
  EXPECT_EQ(SignInLinks::judge(link, nullptr), V::noAccount);
  EXPECT_EQ(SignInLinks::judge(link, &idle), V::notWaiting);
  EXPECT_EQ(SignInLinks::judge(link, &signedIn), V::notWaiting);
  EXPECT_EQ(SignInLinks::judge(link, &waiting), V::handOver);
  // The scheme is matched in any letter case, and the rest is not examined for an email or code at
  // this point.
  EXPECT_EQ(SignInLinks::judge("TOVIK://signin?x", &waiting), V::handOver);
  // A second scheme is accepted too, and no slashes are needed after the colon.
  EXPECT_EQ(SignInLinks::judge("Crestwarden:signin", &waiting), V::handOver);
  EXPECT_EQ(SignInLinks::judge("https://tovik.app/signin", &waiting), V::notALink);
  // The scheme must open the text; a path that merely contains "tovik:" does not count.
  EXPECT_EQ(SignInLinks::judge("/home/a/tovik:x", &waiting), V::notALink);
  EXPECT_EQ(SignInLinks::judge("tovik://" + std::string(3000, 'a'), &waiting), V::tooLong);
}

// The launch asks whether the keyring is usable off the main thread and goes on meanwhile: a
// keyring call made before the answer waits for it rather than reaching a locked keyring.
TEST(KeyringGate, ACallWaitsForThePendingVerdict) {
  struct Row {
    const char* name;
    bool open;
  };
  for (const Row& row : {Row{"open", true}, Row{"locked", false}}) {
    SCOPED_TRACE(row.name);
    KeyringGate gate;
    auto keys = std::make_shared<InMemorySecretStore>();
    // Stored directly, not through the gate, so the secret is there in both rows and only the gate
    // can make the read fail.
    ASSERT_TRUE(keys->setSecret(std::string_view("v"), "k"));
    const auto store = gate.gated(keys);
    // Armed before the caller's thread starts, so the read cannot run ahead of it. The 30 seconds
    // are far more than the test needs, so the verdict decides and not the deadline.
    gate.awaitVerdict(KeyringGate::Clock::now() + std::chrono::seconds(30));
    // Starts as a success without a secret, which neither row accepts, so a call that left no
    // result fails the test.
    std::expected<std::optional<std::string>, KeychainError> read = std::nullopt;
    std::thread caller([&] { read = store->secret("k"); });
    // The verdict may land before or after the read begins; both orders must give the same result,
    // so no sleep is needed to force one.
    gate.verdict(row.open);
    caller.join();
    if (row.open) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, std::optional<std::string>("v"));
    } else {
      ASSERT_FALSE(read.has_value()) << "the call went to the keyring before the verdict";
      EXPECT_TRUE(read.error().isLocked());
    }
  }
}

TEST(KeyringGate, NoVerdictByTheDeadlineClosesTheGateAndALateOneIsIgnored) {
  KeyringGate gate;
  gate.awaitVerdict(KeyringGate::Clock::now() + std::chrono::milliseconds(50));
  // Nothing here sleeps, so the gate's own queries have to wait out the 50 ms for the timeout to
  // be reported on the next line.
  EXPECT_FALSE(gate.isOpen());
  EXPECT_TRUE(gate.timedOut());
  gate.verdict(true);
  EXPECT_FALSE(gate.isOpen()) << "an answer after the deadline reopened the gate";
  gate.open();  // the unlock the controller asked for
  EXPECT_TRUE(gate.isOpen());
  // Unlike a late verdict, an explicit open also clears the timeout.
  EXPECT_FALSE(gate.timedOut());
}

}  // namespace
}  // namespace tovik
