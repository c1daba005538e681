// The memory settings sections and the recover-or-start view over a real memory and account
// memory, against the local memory service.

#include "AccountViewsFixture.h"
#include "MemoryDoor/KeyWords.h"
#include "TovikKit/memory_views/MemorySectionsState.h"
#include "TovikKit/memory_views/YourMemoryState.h"

namespace tovik::testing {
namespace {

using Layout = MemorySectionsState::Layout;
using Page = YourMemoryState::Page;

// The last four characters of a code, typed in lower case with spaces around and between.
std::string lastFourTyped(const std::string& code) {
  std::string typed = "  ";
  for (char c : KeyWords::lastFour(code)) typed += std::string(1, static_cast<char>(std::tolower(c))) + " ";
  return typed;
}

TEST_F(AccountViewsTest, TheSectionsFollowTheMemoryAndTheAccount) {
  start();
  opening = std::make_unique<MemoryOpening>(*session);
  account = std::make_unique<AccountMemory>(*session, *opening);
  MemorySectionsState closed(*session, *account, nullptr);
  EXPECT_EQ(closed.layout(), Layout::notOpen);
  EXPECT_FALSE(closed.canBringBack());
  account.reset();

  Session& s = startWithAccount();
  int opened = 0;
  MemorySectionsState sections(s, *account, [&] { ++opened; });
  EXPECT_TRUE(s.accountMemoryNeedsKeyChoice());
  EXPECT_EQ(sections.layout(), Layout::waiting);
  sections.recoverOrStartNew();
  EXPECT_EQ(opened, 1);

  const auto remote = account->memoryRemote;
  account->memoryRemote.reset();
  EXPECT_EQ(sections.layout(), Layout::nothing);
  // Without an account the code still opens this memory elsewhere: shown to the owner only.
  ownerSays = false;
  sections.showRecoveryCode();
  EXPECT_FALSE(sections.shownCode());
  ownerSays = true;
  sections.showRecoveryCode();
  ASSERT_TRUE(spinUntil([&] { return sections.shownCode().has_value(); }));
  EXPECT_EQ(*sections.shownCode(), storedCode());
  EXPECT_FALSE(sections.shownAfterMove());
  account->memoryRemote = remote;
}

// The "Folder" section moves the open memory into an empty folder the user chose; a folder
// that cannot take it says so and changes nothing.
TEST_F(AccountViewsTest, TheFolderSectionKeepsTheMemoryInAnEmptyFolder) {
  Session& s = startWithAccount();
  MemorySectionsState sections(s, *account, nullptr);
  int told = 0;
  sections.onChange = [&] { ++told; };
  EXPECT_EQ(sections.folder(), (folder / "Memory").string());
  std::optional<std::filesystem::path> answer;
  sections.folderPanel = [&] { return answer; };

  sections.keepElsewhere();  // cancelled
  EXPECT_EQ(told, 0);
  const auto taken = folder / "Taken";
  std::filesystem::create_directories(taken / "Tovik Memory");  // that name, without a memory
  answer = taken;
  sections.keepElsewhere();
  EXPECT_EQ(sections.folderProblem(), "The memory could not be copied to that folder.");
  EXPECT_EQ(s.settings().memoryFolder, "");

  const auto synced = folder / "Synced";
  std::filesystem::create_directories(synced);
  answer = synced;
  sections.keepElsewhere();
  EXPECT_FALSE(sections.folderProblem());
  EXPECT_EQ(sections.folder(), (synced / "Tovik Memory").string());
  EXPECT_EQ(s.settings().memoryFolder, (synced / "Tovik Memory").string());
  EXPECT_TRUE(std::filesystem::exists(folder / "Memory" / "vault.json"));
  EXPECT_GE(told, 2);
  // Another computer that sees the folder will ask for the code: the owner is shown it at once,
  // with the words for a memory just moved.
  ASSERT_TRUE(spinUntil([&] { return sections.shownCode().has_value(); }));
  EXPECT_EQ(*sections.shownCode(), storedCode());
  EXPECT_TRUE(sections.shownAfterMove());
  EXPECT_EQ(askedOwner.size(), 1u);
  sections.shownClosed();
  EXPECT_FALSE(sections.shownAfterMove());
}

TEST_F(AccountViewsTest, TurningSyncOnFirstShowsTheCodeToTheOwnerThenRecordsTheChoice) {
  Session& s = startWithAccount();
  MemorySectionsState sections(s, *account, nullptr);

  ownerSays = false;
  sections.setSyncOn(true);
  spin();
  EXPECT_FALSE(sections.firstCode());
  EXPECT_FALSE(s.settings().memoryInICloud);
  EXPECT_EQ(askedOwner, std::vector<std::string>{"show your memory key"});

  ownerSays = true;
  sections.setSyncOn(true);
  ASSERT_TRUE(spinUntil([&] { return sections.firstCode().has_value(); }));
  EXPECT_EQ(*sections.firstCode(), storedCode());
  sections.firstCancelled();
  EXPECT_FALSE(sections.firstCode());
  EXPECT_FALSE(s.settings().memoryInICloud);
  EXPECT_FALSE(s.settings().memoryKeyChosen);

  sections.setSyncOn(true);
  ASSERT_TRUE(spinUntil([&] { return sections.firstCode().has_value(); }));
  sections.firstSaved();
  EXPECT_FALSE(sections.firstCode());
  ASSERT_TRUE(spinUntil([&] { return s.settings().memoryKeyChosen; }));
  EXPECT_TRUE(s.settings().memoryInICloud);
  EXPECT_EQ(s.tovikKeepsMemoryKey(), false);
  EXPECT_EQ(sections.layout(), Layout::syncAndKey);
  ASSERT_TRUE(sections.syncStatus());
  EXPECT_EQ(sections.syncStatus()->buttonTitle, "Sync now");
  EXPECT_EQ(sections.keyFooter(), KeyWords::settingOff);

  // Off needs no confirmation.
  sections.setSyncOn(false);
  EXPECT_FALSE(s.settings().memoryInICloud);
  EXPECT_FALSE(sections.syncStatus());
}

TEST_F(AccountViewsTest, AnotherMemoryInTheAccountLeavesNoSyncNowThatDoesNothing) {
  Session& s = startWithAccount();
  MemorySectionsState sections(s, *account, nullptr);
  sections.setSyncOn(true);
  ASSERT_TRUE(spinUntil([&] { return sections.firstCode().has_value(); }));
  sections.firstSaved();
  ASSERT_TRUE(spinUntil([&] { return s.settings().memoryInICloud && account->memoryCloud(); }));
  const auto stateNow = [&] { return account->memoryCloud()->state(); };
  ASSERT_TRUE(spinUntil([&] { return stateNow().kind == MemoryCloud::State::Kind::upToDate; }));
  ASSERT_TRUE(sections.syncStatus()->buttonEnabled);

  // Our card's check under another memory's id: the key opens it, the memory is not ours.
  std::optional<std::string> check;
  for (const auto& r : service.requests()) {
    if (r.method == "POST" && r.path.ends_with("memory_vaults")) check = JSONValue::parse(r.body)->string("check");
  }
  ASSERT_TRUE(check);
  service.setCardRow(JSONValue::object({{"vault_id", JSONValue("another-memory")}, {"check", JSONValue(*check)}}));
  sections.syncAction();
  ASSERT_TRUE(spinUntil([&] { return stateNow().stop == MemoryCloud::Stop::differentMemory; }))
      << account->memoryCloud()->words();
  const auto status = sections.syncStatus();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->words.starts_with("Your account holds a different memory")) << status->words;
  EXPECT_EQ(status->buttonTitle, "Sync now");
  EXPECT_FALSE(status->buttonEnabled);
  // Pressed anyway, nothing is sent.
  const size_t asked = service.requests().size();
  sections.syncAction();
  spin();
  EXPECT_EQ(service.requests().size(), asked);
}

TEST_F(AccountViewsTest, KeyCustodyOnAndOffAndOffline) {
  Session& s = startWithAccount();
  MemorySectionsState sections(s, *account, nullptr);
  sections.setSyncOn(true);
  ASSERT_TRUE(spinUntil([&] { return sections.firstCode().has_value(); }));
  sections.firstSaved();
  ASSERT_TRUE(spinUntil([&] { return s.settings().memoryKeyChosen; }));

  // On: consent first.
  sections.setTovikKeeps(true);
  ASSERT_TRUE(sections.consenting());
  sections.consentCancelled();
  EXPECT_EQ(s.tovikKeepsMemoryKey(), false);
  sections.setTovikKeeps(true);
  sections.consentConfirmed();
  ASSERT_TRUE(spinUntil([&] { return s.tovikKeepsMemoryKey() == true; }));
  EXPECT_EQ(sections.keyFooter(), KeyWords::settingOn);
  EXPECT_FALSE(sections.problem());

  // Off: the alert, the owner, the code saved again, then the service's copy goes.
  sections.setTovikKeeps(false);
  ASSERT_TRUE(sections.forgetting());
  sections.forgetShowCode();
  ASSERT_TRUE(spinUntil([&] { return sections.forgetCode().has_value(); }));
  EXPECT_FALSE(sections.forgetting());
  sections.forgetSaved();
  ASSERT_TRUE(spinUntil([&] { return s.tovikKeepsMemoryKey() == false; }));
  EXPECT_TRUE(sections.showsMayHaveBeenCopied());

  // Unreachable: the problem line says so and the toggle stays with the session.
  goOffline();
  sections.setTovikKeeps(true);
  sections.consentConfirmed();
  ASSERT_TRUE(spinUntil([&] { return sections.problem().has_value(); }));
  EXPECT_EQ(*sections.problem(), KeyWords::offline);
  EXPECT_EQ(s.tovikKeepsMemoryKey(), false);
}

TEST_F(AccountViewsTest, TheRecoveryCodeIsShownOnlyToTheOwnerAndForgottenOnClose) {
  Session& s = startWithAccount();
  MemorySectionsState sections(s, *account, nullptr);
  ownerSays = false;
  sections.showRecoveryCode();
  spin();
  EXPECT_FALSE(sections.shownCode());
  ownerSays = true;
  sections.showRecoveryCode();
  ASSERT_TRUE(spinUntil([&] { return sections.shownCode().has_value(); }));
  EXPECT_EQ(*sections.shownCode(), storedCode());
  const auto opens = [&](const std::string& typed) {
    std::optional<bool> answer;
    sections.opensMemory(typed, [&](bool opened) { answer = opened; });
    EXPECT_TRUE(spinUntil([&] { return answer.has_value(); })) << typed;
    return answer.value_or(false);
  };
  EXPECT_TRUE(opens(storedCode()));
  EXPECT_FALSE(opens("AAAA-BBBB"));
  sections.shownClosed();
  EXPECT_FALSE(sections.shownCode());
}

// ---- Recover or start ----

TEST_F(AccountViewsTest, ANewMemorysCodeIsSavedByItsLastFourCharacters) {
  Session& s = startWithAccount();
  std::vector<bool> ended;
  YourMemoryState flow(s, *account, [&](bool recovered) { ended.push_back(recovered); });
  ASSERT_EQ(flow.page(), Page::newMemory);
  EXPECT_FALSE(flow.code());

  ownerSays = false;
  flow.reveal();
  spin();
  EXPECT_FALSE(flow.code());
  ownerSays = true;
  flow.reveal();
  ASSERT_TRUE(spinUntil([&] { return flow.code().has_value(); }));
  const std::string code = *flow.code();

  struct Row {
    std::string typed;
    bool finishes;
  };
  const std::string four = KeyWords::lastFour(code);
  for (const Row& row : {Row{four.substr(0, 3), false}, Row{std::string(four.rbegin(), four.rend()), four == std::string(four.rbegin(), four.rend())},
                         Row{" - -", false}, Row{lastFourTyped(code), true}}) {
    flow.setLastFour(row.typed);
    EXPECT_EQ(flow.canFinish(), row.finishes) << row.typed;
  }
  flow.saved();
  ASSERT_TRUE(spinUntil([&] { return !ended.empty(); }));
  EXPECT_EQ(ended, std::vector<bool>{false});
  EXPECT_TRUE(s.settings().memoryKeyChosen);
  EXPECT_TRUE(s.settings().memoryInICloud);
  // Nothing typed or revealed stays once the flow ended.
  EXPECT_FALSE(flow.code());
  EXPECT_EQ(flow.lastFour(), "");
}

TEST_F(AccountViewsTest, TheAccountsMemoryIsBroughtHereWithItsCode) {
  const MemoryKey accountKey;
  auto other = otherDevice(accountKey, "from the other device");
  Session& s = startWithAccount();
  ASSERT_TRUE(s.accountMemoryNeedsCode());
  std::vector<bool> ended;
  std::vector<std::function<void(std::stop_token)>> counts;
  YourMemoryState::Hooks hooks;
  hooks.offMain = [&](std::function<void(std::stop_token)> work) { counts.push_back(std::move(work)); };
  YourMemoryState flow(s, *account, [&](bool recovered) { ended.push_back(recovered); }, hooks);
  ASSERT_EQ(flow.page(), Page::choose);
  flow.recover();
  ASSERT_EQ(flow.page(), Page::code);
  EXPECT_FALSE(flow.canOpen());

  flow.setTyped("NOT-A-CODE");
  flow.open(flow.typed());
  ASSERT_TRUE(spinUntil([&] { return flow.page() == Page::code; }));
  EXPECT_EQ(flow.problem(), std::string(KeyWords::wrongCode));
  EXPECT_EQ(flow.typed(), "NOT-A-CODE");

  std::string typed = accountKey.recoveryCode();
  for (char& c : typed) c = static_cast<char>(std::tolower(c));
  flow.setTyped(typed);
  flow.open(flow.typed());
  // Until the join answers, the page says this computer's notes are being added, not that the
  // account's are coming.
  EXPECT_EQ(flow.phase(), YourMemoryState::Phase::joining);
  ASSERT_TRUE(spinUntil([&] { return !ended.empty(); }));
  EXPECT_NE(flow.phase(), YourMemoryState::Phase::joining);
  EXPECT_EQ(ended, std::vector<bool>{true});
  EXPECT_EQ(flow.typed(), "");  // the code did its work and is not kept
  EXPECT_EQ(s.memories()->count("A1"), 1);  // the other device's note
  // What arrived is counted on the worker the flow is given (the shell's, stopped at quit),
  // once the bring-back began.
  const auto held = static_cast<int64_t>(s.memories()->vault().stamps().size());
  EXPECT_GT(held, 0);
  ASSERT_FALSE(counts.empty());
  for (auto& count : std::exchange(counts, {})) count({});
  EXPECT_TRUE(spinUntil([&] { return flow.arrived() == held; })) << flow.arrived();
}

TEST_F(AccountViewsTest, StartingFreshLeadsToTheNewMemorysCode) {
  const MemoryKey accountKey;
  auto other = otherDevice(accountKey, "from the other device");
  Session& s = startWithAccount();
  YourMemoryState flow(s, *account, nullptr);
  ASSERT_EQ(flow.page(), Page::choose);
  flow.startFresh();
  EXPECT_TRUE(flow.confirmingFresh());
  flow.dismissFresh();
  EXPECT_EQ(flow.page(), Page::choose);
  flow.startFresh();
  flow.confirmFresh();
  ASSERT_TRUE(spinUntil([&] { return flow.page() == Page::newMemory; }));
  EXPECT_FALSE(flow.code());
  EXPECT_FALSE(flow.problem());
}

// What the code page says when the account answers a typed code with a failure: each answer the
// service can give, through the real remote and the real flow.
TEST_F(AccountViewsTest, EachFailureOfATypedCodeHasItsSentence) {
  const MemoryKey accountKey;
  auto other = otherDevice(accountKey, "from the other device");
  Session& s = startWithAccount();
  const auto reachable = account->memoryRemote;
  struct Row {
    int status;  // 0: nobody answers
    const char* body;
    std::string words;
  };
  const Row rows[] = {
      {401, "", "Sign in to Tovik to sync your memory."},
      {500, "boom", "The account refused that (500)."},
      {0, "", std::string(KeyWords::offline)},
      {413, "", "That could not be done just now. Try again."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    service.unforce();
    account->memoryRemote = reachable;
    if (row.status == 0) {
      goOffline();
    } else {
      service.force("memory_vaults", row.status, row.body);
    }
    YourMemoryState flow(s, *account, nullptr);
    flow.recover();
    flow.open(accountKey.recoveryCode());
    ASSERT_TRUE(spinUntil([&] { return flow.page() == Page::code && flow.problem().has_value(); }));
    EXPECT_EQ(flow.problem(), row.words);
  }
  service.unforce();
  account->memoryRemote = reachable;
}

}  // namespace
}  // namespace tovik::testing
