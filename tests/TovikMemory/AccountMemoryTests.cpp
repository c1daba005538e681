// Settling this computer's memory with the account's, the key choice and custody, and the
// code reveal: a real Session and memory folder against the local memory service of the sync
// tests (REST over 127.0.0.1), with a second device that syncs through the same account.

#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "GatedRemote.h"
#include "../MemorySync/FakeMemoryService.h"
#include "../MemorySync/SyncDevice.h"
#include "MemoryFixture.h"
#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Log.h"
#include "AssistantCore/Text.h"
#include "MemorySync/AccountRemote.h"
#include "TovikKit/memory/AccountMemory.h"
#include "TovikKit/memory/MemoryOpening.h"

namespace tovik::testing {
namespace {

// Refuses to store names that begin with a prefix, as a locked keyring would.
class RefusingSecrets final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    if (unanswered) return std::unexpected(KeychainError::locked());
    return m_store.secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    if (!refused.empty() && name.starts_with(refused)) return std::unexpected(KeychainError::locked());
    return m_store.setSecret(value, name);
  }
  std::string refused;
  // Every read fails, as with a keyring that does not answer.
  std::atomic<bool> unanswered = false;

 private:
  InMemorySecretStore m_store;
};

// A flag one thread raises and another waits for, with a deadline.
class Signal {
 public:
  void raise() {
    std::lock_guard lock(m_mutex);
    m_raised = true;
    m_changed.notify_all();
  }
  bool wait() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_raised; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_raised = false;
};

class AccountMemoryTest : public MemoryTurnTest {
 protected:
  AccountMemoryTest() {
    memory.keepMemoryInStep = [this] {
      if (beforeStep) beforeStep();
      if (account) account->keepMemoryInStep();
    };
    memory.settleMemoryWithAccount = [this] {
      if (account) account->settleMemoryWithAccount();
    };
    tovik::log().sinks().push_back(sink);
  }
  ~AccountMemoryTest() override {
    std::erase(tovik::log().sinks(), sink);
    if (gate) gate->open();
    account.reset();
    opening.reset();
  }

  std::shared_ptr<MemoryRemote> remoteFor() {
    return std::make_shared<AccountRemote>(
        service.url(), "pub-key", [this] { return user; }, [] { return std::optional<std::string>("tok"); },
        std::make_shared<AccountWeb>());
  }

  // This computer: a session whose memory opens from the data home, synced through the service
  // with passes run at once and the 30-second waits counted.
  Session& thisComputer(std::shared_ptr<SecretStore> keys = nullptr) {
    SessionParts made = parts();
    if (keys) made.secrets = keys;
    session = std::make_unique<Session>(std::move(made));
    opening = std::make_unique<MemoryOpening>(*session);
    opening->place = MemoryOpening::Place{folder / "Memory", folder / "MemoryIndex.sqlite"};
    opening->cloudFolder = folder / "MemoryCloud";
    account = std::make_unique<AccountMemory>(*session, *opening);
    account->memoryRemote = remoteFor();
    account->memoryCloudFolder = folder / "MemoryCloud";
    account->cloudHooks.offMain = [](std::function<void()> work) { work(); };
    account->cloudHooks.onMain = [](std::function<void()> step) { step(); };
    account->cloudHooks.after = [this](std::chrono::milliseconds wait, std::function<void()>) { waits.push_back(wait); };
    return *session;
  }
  // Opens the memory and lets the settle that follows run.
  void open() {
    opening->openMemory();
    settled();
  }
  // Runs a settle of its own after any the opening queued, and waits until none runs.
  void settled() {
    spin();
    bool done = false;
    account->settleMemoryWithAccount([&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done && !account->settling(); }));
  }
  template <typename Call>
  std::expected<void, AccountMemory::Failure> await(Call call) {
    std::optional<std::expected<void, AccountMemory::Failure>> out;
    call([&](std::expected<void, AccountMemory::Failure> result) { out = std::move(result); });
    EXPECT_TRUE(spinUntil([&] { return out.has_value(); }));
    return out.value_or(std::unexpected(AccountMemory::Failure(RemoteProblem::failed("no answer"))));
  }
  MemoryOpening::Outcome finished(const std::function<void(MemoryOpening::Done)>& start) {
    std::optional<MemoryOpening::Outcome> out;
    start([&](MemoryOpening::Outcome outcome) { out = std::move(outcome); });
    EXPECT_TRUE(spinUntil([&] { return out.has_value(); }));
    return out.value_or(std::unexpected(MemoryAccess::Problem::failed("no answer")));
  }
  MemoryOpening::Outcome restore(const MemoryBackups::Copy& copy) {
    return finished([&](MemoryOpening::Done done) { opening->restoreMemory(copy, std::move(done)); });
  }
  std::string storedCode(const std::string& name = "memory-key") {
    return session->secrets()->secret(name).value_or(std::nullopt).value_or("");
  }
  MemoryItem keepHere(const std::string& text) {
    auto item = session->memories()->add(text, session->settings().activeAssistant().id, MemoryItem::Source::typed, {},
                                         false, std::nullopt, false, std::nullopt, MemoryDate{});
    EXPECT_TRUE(item);
    return *item;
  }
  std::vector<std::string> textsHere() {
    std::vector<std::string> out;
    for (const auto& item : session->memories()->list(session->settings().activeAssistant().id, std::nullopt, 100, false)) {
      out.push_back(item.text);
    }
    std::ranges::sort(out);
    return out;
  }
  // Another device that made the account's memory with its own key.
  std::unique_ptr<test::SyncDevice> otherDevice(const MemoryKey& key, const std::string& text) {
    auto device = std::make_unique<test::SyncDevice>(key, remoteFor());
    device->add(text);
    EXPECT_TRUE(device->sync());
    return device;
  }
  std::string logged() const { return captured.str(); }

  // Passes as the program runs them, each on a thread of its own with its outcome queued back,
  // through a gate in front of the service; once `parking` is set, later passes wait unrun.
  void passesAsTheProgramRunsThem() {
    gate = std::make_shared<GatedRemote>(remoteFor(), true);
    account->memoryRemote = gate;
    account->cloudHooks.offMain = [this](std::function<void()> work) {
      if (parking) return parked.push_back(std::move(work));
      std::thread(std::move(work)).detach();
    };
    account->cloudHooks.onMain = {};
  }
  // Syncs this memory into the empty account, then has a device with the same key add items
  // there; a pass that fetches them is then held at the gate. Answers the device.
  std::unique_ptr<test::SyncDevice> holdAPassFetchingFromTheAccount() {
    [&] {
      ASSERT_TRUE(await([&](auto done) { account->chooseMemoryKey(false, done); }));
      ASSERT_TRUE(account->memoryCloud());
      ASSERT_TRUE(spinUntil([&] {
        return account->memoryCloud()->state().kind == MemoryCloud::State::Kind::upToDate;
      })) << account->memoryCloud()->words();
    }();
    auto device = std::make_unique<test::SyncDevice>(*MemoryKey::fromRecoveryCode(storedCode()), remoteFor());
    for (const char* text : {"one", "two", "three"}) device->add(text);
    EXPECT_TRUE(device->sync());
    gate->close();
    account->memoryCloud()->sync(false, false);
    parking = true;
    EXPECT_TRUE(gate->waitForAFetch());
    return device;
  }
  // The memory in a folder, opened with a key and an index of its own: its texts and objects.
  std::pair<std::vector<std::string>, std::set<std::string>> memoryIn(const std::filesystem::path& place,
                                                                      const std::string& code) {
    auto vault = MemoryVault::open(place, *MemoryKey::fromRecoveryCode(code));
    if (!vault) return {};
    std::set<std::string> objects;
    for (const auto& [name, when] : vault->objects()) objects.insert(name);
    auto memories = Memories::open(*vault, folder / ("look-" + newUUID() + ".sqlite"));
    if (!memories) return {};
    std::vector<std::string> texts;
    for (const std::string& assistant : {std::string("A1"), session->settings().activeAssistant().id}) {
      for (const auto& item : (*memories)->list(assistant, std::nullopt, 100, false)) texts.push_back(item.text);
    }
    std::ranges::sort(texts);
    texts.erase(std::ranges::unique(texts).begin(), texts.end());
    return {texts, objects};
  }
  std::optional<std::filesystem::path> besideMemory(const std::string& part) const {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("Memory " + part)) return entry.path();
    }
    return std::nullopt;
  }

  test::FakeMemoryService service;
  std::optional<std::string> user = "user-1";
  std::unique_ptr<MemoryOpening> opening;
  std::unique_ptr<AccountMemory> account;
  std::vector<std::chrono::milliseconds> waits;
  std::ostringstream captured;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  std::function<void()> beforeStep;
  std::shared_ptr<GatedRemote> gate;
  bool parking = false;
  std::vector<std::function<void()>> parked;
};

TEST_F(AccountMemoryTest, AnEmptyAccountAsksWhoKeepsTheKeyThenSyncsThisMemoryToTheOtherDevice) {
  Session& s = thisComputer();
  open();
  keepHere("kept on this computer");
  EXPECT_TRUE(s.accountMemoryNeedsKeyChoice());
  EXPECT_FALSE(account->memoryCloud());
  EXPECT_FALSE(s.settings().memoryInICloud);
  EXPECT_EQ(s.tovikKeepsMemoryKey(), false);

  ASSERT_TRUE(await([&](auto done) { account->chooseMemoryKey(false, done); }));
  EXPECT_EQ(service.count("POST", "memory_keys"), 0u);  // the code stays with the user
  EXPECT_TRUE(s.settings().memoryKeyChosen);
  EXPECT_TRUE(s.settings().memoryInICloud);
  EXPECT_FALSE(s.accountMemoryNeedsKeyChoice());
  ASSERT_TRUE(account->memoryCloud());
  EXPECT_EQ(account->memoryCloud()->state().kind, MemoryCloud::State::Kind::upToDate);
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::seconds(30)});

  // The other device joins with the code the user wrote down and gets the item.
  test::SyncDevice other(*MemoryKey::fromRecoveryCode(storedCode()), remoteFor());
  ASSERT_TRUE(other.sync());
  ASSERT_EQ(other.memories->count(s.settings().activeAssistant().id), 1);

  // Settling again changes nothing: the account holds this memory.
  settled();
  EXPECT_FALSE(s.accountMemoryNeedsCode());
  EXPECT_FALSE(s.accountMemoryProblem());
}

// A settle that joins on a disk too full to carry this computer's notes says so, and nothing
// here changed: the notes and the key in use are as they were.
TEST_F(AccountMemoryTest, AJoinTheDiskCannotHoldIsToldAndChangesNothingHere) {
  const std::filesystem::path disk = folder / "Small disk";
  const auto mounted = mountSmallDisk(disk, "1600k");
  if (!mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  const MemoryKey accountKey;
  auto other = otherDevice(accountKey, "from the other device");
  ASSERT_TRUE(remoteFor()->keepKey(accountKey.recoveryCode()));

  Session& s = thisComputer();
  opening->place = MemoryOpening::Place{disk / "Memory", disk / "MemoryIndex.sqlite"};
  opening->openMemory();
  const std::string localCode = storedCode();
  keepHere("kept on this computer");
  const auto noise = s.memories()->add("the noise", s.settings().activeAssistant().id, MemoryItem::Source::typed,
                                       {noiseFile(1 << 20)}, false, std::nullopt, false, std::nullopt, MemoryDate{});
  ASSERT_TRUE(noise);
  settled();

  EXPECT_EQ(s.accountMemoryProblem(), std::string(MemoryOpening::joinRefusedByDisk));
  EXPECT_EQ(storedCode(), localCode);
  EXPECT_FALSE(s.settings().memoryInICloud);
  ASSERT_TRUE(s.memories());
  EXPECT_EQ(s.memories()->count(s.settings().activeAssistant().id), 2);
  // The join was nobody's act in the settings: the chat in front says it too, once.
  const auto told = [&] {
    return std::ranges::count_if(s.front().items(), [](const TranscriptItem& item) {
      return std::holds_alternative<TranscriptItem::Notice>(item.kind) &&
             item.text == Notices::joinNotSaved().text;
    });
  };
  EXPECT_EQ(told(), 1);
  settled();
  EXPECT_EQ(told(), 1) << "told once while it is refused";

  // With room again, the next settle joins, and the notice goes.
  ASSERT_TRUE(s.memories()->remove(noise->id));
  settled();
  EXPECT_TRUE(s.settings().memoryInICloud);
  EXPECT_EQ(told(), 0);
}

// While a settle adds this computer's notes to the account's memory, the session says so (the
// memory window tells it), and no longer once the join has ended.
TEST_F(AccountMemoryTest, WhileASettleJoinsTheSessionSaysSo) {
  const MemoryKey accountKey;
  auto other = otherDevice(accountKey, "from the other device");
  ASSERT_TRUE(remoteFor()->keepKey(accountKey.recoveryCode()));
  Session& s = thisComputer();
  opening->openMemory();
  keepHere("kept on this computer");
  std::vector<std::function<void()>> held;
  opening->offMain = [&](std::function<void()> work) { held.push_back(std::move(work)); };
  bool done = false;
  account->settleMemoryWithAccount([&] { done = true; });
  ASSERT_TRUE(spinUntil([&] { return s.accountMemoryJoining() && !held.empty(); }));
  EXPECT_FALSE(s.memories());
  ASSERT_TRUE(spinUntil([&] {
    for (auto& work : std::exchange(held, {})) work();
    return done && !account->settling();
  }));
  EXPECT_FALSE(s.accountMemoryJoining());
  EXPECT_EQ(storedCode(), accountKey.recoveryCode());
}

TEST_F(AccountMemoryTest, AMemoryTheServiceKeepsTheCodeOfIsJoinedAndEachEarlierKeyIsKeptAside) {
  const MemoryKey accountKey;
  auto other = otherDevice(accountKey, "from the other device");
  ASSERT_TRUE(remoteFor()->keepKey(accountKey.recoveryCode()));

  Session& s = thisComputer();
  opening->openMemory();
  const std::string localCode = storedCode();
  keepHere("kept on this computer");
  settled();

  EXPECT_EQ(storedCode(), accountKey.recoveryCode());
  EXPECT_EQ(storedCode("memory-key-before-account"), localCode);
  EXPECT_TRUE(s.settings().memoryKeyChosen);
  EXPECT_TRUE(s.settings().memoryInICloud);
  EXPECT_EQ(s.tovikKeepsMemoryKey(), true);
  EXPECT_FALSE(s.accountMemoryNeedsCode());
  EXPECT_FALSE(s.accountMemoryProblem());
  ASSERT_TRUE(account->memoryCloud());
  // The carried item went up and the other device's came down.
  ASSERT_TRUE(other->sync());
  EXPECT_EQ(other->memories->count(s.settings().activeAssistant().id), 1);
  EXPECT_EQ(s.memories()->count("A1"), 1);

  // The account's memory is started anew elsewhere with a third key the service keeps: this
  // computer joins again, and the key kept aside by the first join is never overwritten.
  ASSERT_TRUE(remoteFor()->startNewMemory());
  const MemoryKey thirdKey;
  auto third = otherDevice(thirdKey, "third");
  ASSERT_TRUE(remoteFor()->keepKey(thirdKey.recoveryCode()));
  clock += std::chrono::seconds(5);
  settled();
  EXPECT_EQ(storedCode(), thirdKey.recoveryCode());
  EXPECT_EQ(storedCode("memory-key-before-account"), localCode);
  EXPECT_EQ(storedCode("memory-key-before-account-2"), accountKey.recoveryCode());
  EXPECT_EQ(logged().find(localCode), std::string::npos);
  EXPECT_EQ(logged().find(accountKey.recoveryCode()), std::string::npos);
}

TEST_F(AccountMemoryTest, AKeyThatTheKeyringCannotKeepAsideStopsTheJoinWithNothingLost) {
  const MemoryKey accountKey;
  auto other = otherDevice(accountKey, "from the other device");
  auto keys = std::make_shared<RefusingSecrets>();
  keys->refused = "memory-key-before-account";
  Session& s = thisComputer(keys);
  opening->openMemory();
  const std::string localCode = storedCode();
  keepHere("kept on this computer");

  const auto joined = await([&](auto done) { account->openAccountMemory(accountKey.recoveryCode(), done); });
  ASSERT_FALSE(joined);
  EXPECT_EQ(std::get<MemoryAccess::Problem>(joined.error()).text,
            "The key of the memory here could not be kept in the keyring. Nothing was changed.");
  EXPECT_EQ(storedCode(), localCode);
  ASSERT_TRUE(s.memories());
  EXPECT_EQ(textsHere(), std::vector<std::string>{"kept on this computer"});
  EXPECT_TRUE(std::filesystem::exists(folder / "Memory" / "vault.json"));
}

// A keyring that does not answer during a settle says nothing about the key kept here: the
// settle decides nothing, rather than join the account's memory over the one open here.
TEST_F(AccountMemoryTest, AKeyringThatDoesNotAnswerIsNoMissingKey) {
  const MemoryKey accountKey;
  auto other = otherDevice(accountKey, "from the other device");
  ASSERT_TRUE(remoteFor()->keepKey(accountKey.recoveryCode()));
  auto keys = std::make_shared<RefusingSecrets>();
  Session& s = thisComputer(keys);
  opening->openMemory();
  const std::string localCode = storedCode();
  keepHere("kept on this computer");

  keys->unanswered = true;
  settled();
  keys->unanswered = false;
  EXPECT_EQ(storedCode(), localCode);
  EXPECT_EQ(storedCode("memory-key-before-account"), "") << "no join was begun";
  ASSERT_TRUE(s.memories());
  EXPECT_EQ(textsHere(), std::vector<std::string>{"kept on this computer"});
}

TEST_F(AccountMemoryTest, AMemoryThatNeedsTheCodeOpensOnlyWithTheRightOneTyped) {
  const MemoryKey accountKey;
  auto other = otherDevice(accountKey, "from the other device");
  ASSERT_TRUE(remoteFor()->keepKey("not a recovery code"));
  Session& s = thisComputer();
  open();
  keepHere("kept on this computer");
  EXPECT_TRUE(s.accountMemoryNeedsCode());
  EXPECT_EQ(s.tovikKeepsMemoryKey(), false);
  EXPECT_FALSE(account->memoryCloud());

  const MemoryKey another;
  const auto wrong = await([&](auto done) { account->openAccountMemory(another.recoveryCode(), done); });
  ASSERT_FALSE(wrong);
  EXPECT_EQ(std::get<MemoryAccess::Problem>(wrong.error()).kind, MemoryAccess::Problem::Kind::wrongCode);
  EXPECT_FALSE(await([&](auto done) { account->openAccountMemory("", done); }));
  EXPECT_EQ(textsHere(), std::vector<std::string>{"kept on this computer"});

  std::string typed = text::lowercased(accountKey.recoveryCode());
  std::ranges::replace(typed, '-', ' ');
  ASSERT_TRUE(await([&](auto done) { account->openAccountMemory(typed, done); }));
  EXPECT_FALSE(s.accountMemoryNeedsCode());
  EXPECT_TRUE(s.settings().memoryKeyChosen);
  EXPECT_EQ(storedCode(), accountKey.recoveryCode());
  EXPECT_EQ(textsHere().size(), 1u);
  EXPECT_EQ(s.memories()->count("A1"), 1);  // brought down by the first pass
}

TEST_F(AccountMemoryTest, ServiceFailuresShowOneSentenceExceptWhenOfflineAndSignedOutChangesNothing) {
  Session& s = thisComputer();
  service.force("memory_keys", 500, "boom");
  open();
  EXPECT_EQ(s.accountMemoryProblem(), std::string(AccountMemory::settleProblem));
  EXPECT_FALSE(s.accountMemoryNeedsKeyChoice());

  s.setAccountMemoryProblem(std::nullopt);
  account->memoryRemote = std::make_shared<AccountRemote>(
      "http://127.0.0.1:1/base", "pub-key", [] { return std::optional<std::string>("user-1"); },
      [] { return std::optional<std::string>("tok"); }, std::make_shared<AccountWeb>());
  settled();
  EXPECT_FALSE(s.accountMemoryProblem());  // offline: nothing shown

  service.unforce();
  account->memoryRemote = remoteFor();
  const size_t asked = service.requests().size();
  AccountService signIn{"http://127.0.0.1:1", "k"};
  s.setAccount(std::make_shared<Account>(signIn, std::make_shared<AccountWeb>(), s.secrets()));
  settled();
  s.updateSettings([](AppSettings& settings) { settings.memoryInICloud = true; });
  account->keepMemoryInStep();
  EXPECT_EQ(service.requests().size(), asked);
  EXPECT_FALSE(account->memoryCloud());
  EXPECT_FALSE(s.accountMemoryNeedsKeyChoice());
}

TEST_F(AccountMemoryTest, SettlesAskedForDuringOneRunOneAfterTheOther) {
  thisComputer();
  opening->openMemory();
  std::vector<int> order;
  for (int n = 1; n <= 3; ++n) account->settleMemoryWithAccount([&order, n] { order.push_back(n); });
  EXPECT_TRUE(account->settling());
  ASSERT_TRUE(spinUntil([&] { return order.size() == 3 && !account->settling(); }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(AccountMemoryTest, CustodyChangesReachTheServiceAndAFailureChangesNothing) {
  Session& s = thisComputer();
  open();
  ASSERT_TRUE(s.accountMemoryNeedsKeyChoice());

  service.force("memory_keys", 500, "boom");
  EXPECT_FALSE(await([&](auto done) { account->chooseMemoryKey(true, done); }));
  EXPECT_TRUE(s.accountMemoryNeedsKeyChoice());
  EXPECT_FALSE(s.settings().memoryInICloud);
  EXPECT_FALSE(account->memoryCloud());
  service.unforce();

  ASSERT_TRUE(await([&](auto done) { account->chooseMemoryKey(true, done); }));
  EXPECT_EQ(remoteFor()->keptKey().value(), storedCode());
  EXPECT_EQ(s.tovikKeepsMemoryKey(), true);
  ASSERT_TRUE(account->memoryCloud());

  ASSERT_TRUE(await([&](auto done) { account->setTovikKeepsMemoryKey(false, done); }));
  EXPECT_EQ(remoteFor()->keptKey().value(), std::nullopt);
  EXPECT_EQ(s.tovikKeepsMemoryKey(), false);
  EXPECT_TRUE(account->memoryCloud());  // sync keeps running
  EXPECT_TRUE(s.settings().memoryKeyChosen);

  // Starting the account's memory anew leads back to the key question.
  ASSERT_TRUE(await([&](auto done) { account->startNewAccountMemory(done); }));
  EXPECT_FALSE(s.settings().memoryKeyChosen);
  EXPECT_FALSE(s.settings().memoryInICloud);
  EXPECT_TRUE(s.accountMemoryNeedsKeyChoice());
  EXPECT_FALSE(account->memoryCloud());
  EXPECT_EQ(logged().find(storedCode()), std::string::npos);
}

TEST_F(AccountMemoryTest, TheCodeIsCheckedInAnyWritingAndRevealedOnlyToTheOwnerNeverToTheLog) {
  thisComputer();
  opening->openMemory();
  const std::string code = storedCode();
  std::string loose = text::lowercased(code);
  std::ranges::replace(loose, '-', ' ');
  const auto opens = [&](const std::string& typed) {
    std::optional<bool> answer;
    account->opensMemory(typed, [&](bool opened) { answer = opened; });
    EXPECT_TRUE(spinUntil([&] { return answer.has_value(); })) << typed;
    return answer.value_or(false);
  };
  EXPECT_TRUE(opens(loose));
  EXPECT_FALSE(opens(MemoryKey().recoveryCode()));
  EXPECT_FALSE(opens(""));

  std::vector<std::string> reasons;
  bool confirms = false;
  account->confirmOwner = [&](const std::string& reason, std::function<void(bool)> done) {
    reasons.push_back(reason);
    done(confirms);
  };
  std::optional<std::optional<std::string>> shown;
  const int reads = secrets->reads;
  account->revealRecoveryCode([&](std::optional<std::string> revealed) { shown = revealed; });
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, std::nullopt);
  EXPECT_EQ(secrets->reads, reads);  // the key is not read without the owner

  confirms = true;
  account->revealRecoveryCode([&](std::optional<std::string> revealed) { shown = revealed; });
  EXPECT_EQ(*shown, code);
  EXPECT_EQ(reasons, (std::vector<std::string>{"show your memory key", "show your memory key"}));
  EXPECT_EQ(logged().find(code), std::string::npos);
}

TEST_F(AccountMemoryTest, AVanishedMemoryFolderIsBroughtBackFromTheAccount) {
  Session& s = thisComputer();
  open();
  keepHere("worth keeping");
  ASSERT_TRUE(await([&](auto done) { account->chooseMemoryKey(false, done); }));
  account->keepMemoryInStep();  // a pass after the item: it is in the account now

  s.setMemories(nullptr);
  std::filesystem::remove_all(folder / "Memory");
  opening->openMemory();
  ASSERT_FALSE(s.memories());
  ASSERT_TRUE(account->canBringMemoryBackFromAccount());

  bool done = false;
  account->bringMemoryBackFromAccount([&] { done = true; });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  ASSERT_TRUE(s.memories());
  EXPECT_TRUE(s.settings().memoryInICloud);
  account->keepMemoryInStep();
  EXPECT_EQ(textsHere(), std::vector<std::string>{"worth keeping"});
}

// A join while a pass is half way: the join stops the sync and waits for the pass, which ends at
// its next object, before the memory is set aside; what the pass fetched lands in the old
// memory, never in the joined one, and the old memory is whole beside it. Later passes wait
// unrun, so whatever of the other device's is in the joined folder came from the old pass.
TEST_F(AccountMemoryTest, AJoinDuringAPassWaitsForItsStopAndLosesNothing) {
  Session& s = thisComputer();
  passesAsTheProgramRunsThem();
  open();
  keepHere("kept on this computer");
  const std::string localCode = storedCode();
  const auto device = holdAPassFetchingFromTheAccount();
  std::set<std::string> fetched;  // the device's own: what the held pass is to bring
  for (const auto& [name, when] : device->memories->vault().objects()) {
    if (!s.memories()->vault().objects().contains(name)) fetched.insert(name);
  }
  ASSERT_EQ(fetched.size(), 3u);

  // The gate opens only once the join has asked the sync to stop.
  Signal stopping;
  const auto stopSync = opening->stopSync;
  opening->stopSync = [&stopping, stopSync] {
    stopping.raise();
    return stopSync();
  };
  std::jthread opener([&] {
    if (stopping.wait()) gate->open();
  });
  // The account's memory opened with its code typed: a join into a new folder.
  ASSERT_TRUE(await([&](auto done) { account->openAccountMemory(localCode, done); }));
  opener.join();
  spin();

  EXPECT_EQ(storedCode(), localCode);
  EXPECT_EQ(storedCode("memory-key-before-account"), localCode);
  const auto joined = memoryIn(folder / "Memory", localCode);
  EXPECT_EQ(joined.first, std::vector<std::string>{"kept on this computer"});
  for (const std::string& name : fetched) EXPECT_FALSE(joined.second.contains(name)) << "the old pass wrote " << name;
  const auto aside = besideMemory("before account ");
  ASSERT_TRUE(aside);
  const auto old = memoryIn(*aside, localCode);
  EXPECT_TRUE(std::ranges::find(old.first, "kept on this computer") != old.first.end());
  EXPECT_FALSE(s.accountMemoryProblem());
}

// A restore while a pass is half way: the same wait, so the copy put back holds only what it
// held, and the memory it replaced is whole beside it.
TEST_F(AccountMemoryTest, ARestoreDuringAPassWaitsForItsStopAndLosesNothing) {
  Session& s = thisComputer();
  passesAsTheProgramRunsThem();
  opening->backups.emplace(folder / "Memory Backups");
  open();
  keepHere("kept before the copy");
  opening->backUpMemory();
  ASSERT_EQ(opening->memoryCopies().size(), 1u);
  keepHere("kept after the copy");
  const std::string code = storedCode();
  const auto device = holdAPassFetchingFromTheAccount();
  std::set<std::string> fetched;  // the device's own: what the held pass is to bring
  for (const auto& [name, when] : device->memories->vault().objects()) {
    if (!s.memories()->vault().objects().contains(name)) fetched.insert(name);
  }
  ASSERT_EQ(fetched.size(), 3u);

  Signal stopping;
  beforeStep = [&stopping] { stopping.raise(); };
  std::jthread opener([&] {
    if (stopping.wait()) gate->open();
  });
  ASSERT_TRUE(restore(opening->memoryCopies().front()));
  opener.join();
  spin();

  ASSERT_TRUE(s.memories());
  const auto restored = memoryIn(folder / "Memory", code);
  EXPECT_EQ(restored.first, std::vector<std::string>{"kept before the copy"});
  for (const std::string& name : fetched) EXPECT_FALSE(restored.second.contains(name)) << "the old pass wrote " << name;
  const auto replaced = besideMemory("(replaced ");
  ASSERT_TRUE(replaced);
  const auto old = memoryIn(*replaced, code);
  EXPECT_TRUE(std::ranges::find(old.first, "kept before the copy") != old.first.end());
  EXPECT_TRUE(std::ranges::find(old.first, "kept after the copy") != old.first.end());
}

// The ways the window stops the sync or replaces the memory, each asked on the main thread while
// a pass is held in a step its stop cannot cut short.
enum class Way { syncOff, accountChanged, lookAgain, restore, move, join };

class HeldPassTest : public AccountMemoryTest, public ::testing::WithParamInterface<Way> {
 protected:
  ~HeldPassTest() override {
    if (gate) gate->open();
    workers.clear();
  }
  std::vector<std::jthread> workers;
};

TEST_P(HeldPassTest, TheWindowNeverWaitsForThePassAndTheWorkEndsOnceThePassHasEnded) {
  Session& s = thisComputer();
  opening->backups.emplace(folder / "Memory Backups");
  passesAsTheProgramRunsThem();
  open();
  keepHere("kept on this computer");
  opening->backUpMemory();
  ASSERT_EQ(opening->memoryCopies().size(), 1u);
  const std::string code = storedCode();
  holdAPassFetchingFromTheAccount();
  const MemoryCloud::Quiet heldPass = account->memoryCloud()->quiet();
  ASSERT_FALSE(heldPass({}, std::chrono::milliseconds(0)));
  // The memory's operations run on threads of their own, as in the program.
  opening->offMain = [this](std::function<void()> job) { workers.emplace_back(std::move(job)); };

  // Should the call wait for the pass, the gate opens only at the deadline and says so.
  Signal returned;
  std::atomic<bool> waitedForThePass = false;
  std::jthread watchdog([&] {
    if (returned.wait()) return;
    waitedForThePass = true;
    gate->open();
  });
  std::optional<MemoryOpening::Outcome> outcome;
  const auto done = [&](MemoryOpening::Outcome o) { outcome = std::move(o); };
  switch (GetParam()) {
    case Way::syncOff: s.setMemoryInICloud(false); break;
    case Way::accountChanged: s.accountChanged(); break;
    case Way::lookAgain: opening->openMemory(std::nullopt, false, [&] { outcome = MemoryOpening::Outcome{}; }); break;
    case Way::restore: opening->restoreMemory(opening->memoryCopies().front(), done); break;
    case Way::move: opening->keepMemory(folder / "Elsewhere", std::nullopt, done); break;
    case Way::join: opening->joinAccountMemory(code, done); break;
  }
  returned.raise();
  watchdog.join();
  ASSERT_FALSE(waitedForThePass) << "the main thread waited for the pass";
  spin();
  const bool replaces = GetParam() == Way::restore || GetParam() == Way::move || GetParam() == Way::join;
  // Nothing replaces the folders under the pass still held.
  EXPECT_FALSE(heldPass({}, std::chrono::milliseconds(0)));
  if (replaces) EXPECT_FALSE(outcome.has_value());

  parking = false;
  gate->open();
  EXPECT_TRUE(heldPass({}, std::chrono::seconds(30)));
  if (GetParam() == Way::syncOff) {
    EXPECT_FALSE(account->memoryCloud());
  } else if (GetParam() == Way::accountChanged) {
    // The new sync's pass waited for the old one, then ran.
    ASSERT_TRUE(account->memoryCloud());
    account->memoryCloud()->sync(false, false);
    EXPECT_TRUE(spinUntil([&] { return account->memoryCloud()->state().kind == MemoryCloud::State::Kind::upToDate; }))
        << account->memoryCloud()->words();
  } else {
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome) << outcome->error().text;
    ASSERT_TRUE(s.memories());
    const std::vector<std::string> texts = textsHere();
    EXPECT_TRUE(std::ranges::find(texts, "kept on this computer") != texts.end());
  }
  EXPECT_FALSE(opening->busy());
  // The last pass's outcome is taken in before the test ends; passes parked never run.
  parked.clear();
  if (account->memoryCloud()) EXPECT_TRUE(account->memoryCloud()->quiet()({}, std::chrono::seconds(30)));
  spin();
}

INSTANTIATE_TEST_SUITE_P(Ways, HeldPassTest,
                         ::testing::Values(Way::syncOff, Way::accountChanged, Way::lookAgain, Way::restore, Way::move,
                                           Way::join),
                         [](const ::testing::TestParamInfo<Way>& info) {
                           switch (info.param) {
                             case Way::syncOff: return "syncOff";
                             case Way::accountChanged: return "accountChanged";
                             case Way::lookAgain: return "lookAgain";
                             case Way::restore: return "restore";
                             case Way::move: return "move";
                             case Way::join: return "join";
                           }
                           return "other";
                         });

}  // namespace
}  // namespace tovik::testing

namespace tovik::testing {
namespace {

// Two devices in one account: a copy of the morning put back on this computer, or the memory
// moved to another folder, is settled afresh with the account rather than sent over it.
class ReplacedFolderTest : public AccountMemoryTest {
 protected:
  // This computer syncs "Door code is 1111" and keeps a copy of the morning; the other device
  // then changes it to "…2222", which reaches this computer.
  std::unique_ptr<test::SyncDevice> changedElsewhereAfterTheMorningCopy() {
    thisComputer();
    opening->backups.emplace(folder / "Memory Backups");
    open();
    keepHere("Door code is 1111");
    [&] { ASSERT_TRUE(await([&](auto done) { account->chooseMemoryKey(false, done); })); }();
    opening->backUpMemory();
    auto device = std::make_unique<test::SyncDevice>(*MemoryKey::fromRecoveryCode(storedCode()), remoteFor());
    EXPECT_TRUE(device->sync());
    const std::string assistant = session->settings().activeAssistant().id;
    auto items = device->memories->list(assistant, std::nullopt, 10, false);
    EXPECT_EQ(items.size(), 1u);
    if (items.empty()) return device;
    MemoryItem changed = items.front();
    changed.text = "Door code is 2222";
    EXPECT_TRUE(device->memories->update(changed, MemoryDate(std::chrono::hours(24 * 365 * 60))));
    EXPECT_TRUE(device->sync());
    account->memoryCloud()->sync(false, false);
    EXPECT_EQ(textsHere(), std::vector<std::string>{"Door code is 2222"});
    return device;
  }
  std::vector<std::string> textsThere(test::SyncDevice& device) {
    std::vector<std::string> out;
    for (const auto& item : device.memories->list(session->settings().activeAssistant().id, std::nullopt, 10, false)) {
      out.push_back(item.text);
    }
    std::ranges::sort(out);
    return out;
  }
};

TEST_F(ReplacedFolderTest, ARestoredCopyKeepsTheNewerTextOnEveryDevice) {
  auto device = changedElsewhereAfterTheMorningCopy();
  ASSERT_TRUE(account->memoryCloud());
  ASSERT_TRUE(restore(opening->memoryCopies().front()));
  ASSERT_TRUE(session->memories());
  ASSERT_TRUE(account->memoryCloud());  // the pass after the restore has run
  account->memoryCloud()->sync(false, false);
  ASSERT_TRUE(device->sync());

  // The newer text is in use on both; the restored one survives as a copy beside it.
  const std::vector<std::string> both{"Door code is 1111", "Door code is 2222"};
  EXPECT_EQ(textsHere(), both);
  EXPECT_EQ(textsThere(*device), both);
  ASSERT_TRUE(device->sync());
  EXPECT_EQ(textsThere(*device), both);
}

// The move keeps what the account and this computer agreed on: nothing is sent or fetched
// again, and a later change made elsewhere arrives as a change, not as a conflict copy.
TEST_F(ReplacedFolderTest, MovingTheMemoryWithNothingChangedSendsNothing) {
  auto device = changedElsewhereAfterTheMorningCopy();
  const size_t sent = service.count("POST", "memory_put");
  const size_t uploads = service.count("POST", "storage/");
  const size_t downloads = service.count("GET", "storage/");
  ASSERT_TRUE(finished([&](MemoryOpening::Done done) { opening->keepMemory(folder / "Elsewhere", std::nullopt, done); }));
  ASSERT_EQ(session->settings().memoryFolder, (folder / "Elsewhere" / "Tovik Memory").string());
  ASSERT_TRUE(account->memoryCloud());
  account->memoryCloud()->sync(false, false);
  EXPECT_EQ(account->memoryCloud()->state().kind, MemoryCloud::State::Kind::upToDate) << account->memoryCloud()->words();
  EXPECT_EQ(service.count("POST", "memory_put"), sent);
  EXPECT_EQ(service.count("POST", "storage/"), uploads);
  EXPECT_EQ(service.count("GET", "storage/"), downloads) << "nothing fetched again";
  EXPECT_EQ(textsHere(), std::vector<std::string>{"Door code is 2222"});
  const auto there = device->sync();
  ASSERT_TRUE(there);
  EXPECT_EQ(there->received, 0);
  EXPECT_EQ(textsThere(*device), std::vector<std::string>{"Door code is 2222"});

  auto items = device->memories->list(session->settings().activeAssistant().id, std::nullopt, 10, false);
  ASSERT_EQ(items.size(), 1u);
  items.front().text = "Door code is 3333";
  ASSERT_TRUE(device->memories->update(items.front(), MemoryDate(std::chrono::hours(24 * 365 * 61))));
  ASSERT_TRUE(device->sync());
  account->memoryCloud()->sync(false, false);
  EXPECT_EQ(textsHere(), std::vector<std::string>{"Door code is 3333"}) << "a change, not a conflict copy";
  ASSERT_TRUE(device->sync());
  EXPECT_EQ(textsThere(*device), std::vector<std::string>{"Door code is 3333"});
}

// A join that cannot go through puts back the memory here with its sync state, whole.
TEST_F(AccountMemoryTest, AFailedJoinPutsTheSyncStateBack) {
  Session& s = thisComputer();
  open();
  keepHere("kept on this computer");
  ASSERT_TRUE(await([&](auto done) { account->chooseMemoryKey(false, done); }));
  const auto agreement = [&] {
    const auto json = JSONValue::parse(readFile(folder / "MemoryCloud" / "agreed.json").value_or(""));
    return json && json->get("agreed") ? json->get("agreed")->serialized() : std::string();
  };
  const std::string before = agreement();
  ASSERT_NE(before.find("item-"), std::string::npos);

  const auto joined =
      finished([&](MemoryOpening::Done done) { opening->joinAccountMemory("not a recovery code", done); });
  ASSERT_FALSE(joined);
  ASSERT_TRUE(s.memories());
  EXPECT_EQ(textsHere(), std::vector<std::string>{"kept on this computer"});
  EXPECT_TRUE(s.settings().memoryInICloud);
  EXPECT_EQ(agreement(), before);
  EXPECT_FALSE(besideMemory("before account "));
}

}  // namespace
}  // namespace tovik::testing
