#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "Accounts/Account.h"
#include "FakeAccountService.h"
#include "support/ProcessThreads.h"
#include "Storage/InMemorySecretStore.h"
#include "AssistantCore/AtomicFile.h"

using namespace tovik;
using namespace std::chrono_literals;
using test::FakeAccountService;

namespace {

const char* kSessionReply =
    R"({"access_token":"acc-1","refresh_token":"ref-1","expires_in":120,"user":{"id":"user-1","email":"a@b.co"}})";

// Wraps the in-memory store so a test can make writes fail, or hold the next write of a
// value at its door until the test lets it through.
class FlakySecrets final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    return m_inner.secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    ++writes;
    // A keyring that does not answer: the call runs out of time, and asking again may land.
    if (failWrites && unanswered) return std::unexpected(KeychainError{24, "g-dbus-error-quark", "timed out"});
    if (failWrites) return std::unexpected(KeychainError::locked());
    if (value) {
      std::unique_lock lock(m_gateLock);
      if (m_holdNext) {
        m_holdNext = false;
        m_held = true;
        m_gateChanged.notify_all();
        m_gateChanged.wait(lock, [&] { return !m_held; });
      }
    }
    return m_inner.setSecret(value, name);
  }
  std::atomic<bool> failWrites = false;
  std::atomic<bool> unanswered = false;  // failed writes run out of time rather than meet a lock
  std::atomic<int> writes = 0;

  void holdNextWrite() {
    std::lock_guard lock(m_gateLock);
    m_holdNext = true;
  }
  // True once the held write waits at the door, false when none came within `limit`.
  bool waitUntilHeld(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_gateLock);
    return m_gateChanged.wait_for(lock, limit, [&] { return m_held; });
  }
  void letThrough() {
    std::lock_guard lock(m_gateLock);
    m_held = false;
    m_gateChanged.notify_all();
  }

 private:
  InMemorySecretStore m_inner;
  std::mutex m_gateLock;
  std::condition_variable m_gateChanged;
  bool m_holdNext = false;  // guarded by m_gateLock
  bool m_held = false;      // guarded by m_gateLock
};

struct AccountFixture : ::testing::Test {
  FakeAccountService service;
  std::shared_ptr<FlakySecrets> secrets = std::make_shared<FlakySecrets>();
  std::atomic<int64_t> clockSeconds = 1'800'000'000;
  // Runs once at the clock's given read from now on (1 = the next), to put another thread's
  // work exactly between two steps of a call.
  std::function<void()> atClockRead;
  std::atomic<int> clockReadsLeft = 0;
  std::unique_ptr<Account> account = make();

  std::unique_ptr<Account> make() {
    return std::make_unique<Account>(AccountService{service.url(), "pub"}, std::make_shared<AccountWeb>(), secrets, [this] {
      if (clockReadsLeft > 0 && --clockReadsLeft == 0) atClockRead();
      return std::chrono::system_clock::time_point(std::chrono::seconds(clockSeconds.load()));
    });
  }
  std::optional<std::string> kept() { return *secrets->secret(Account::secretName); }
  void signInWithCode() {
    account->sendCode("a@b.co");
    service.set("/base/auth/v1/verify", 200, kSessionReply);
    account->signIn("123456");
    ASSERT_TRUE(account->isSignedIn()) << account->state().problem.value_or("");
  }
};

}  // namespace

TEST_F(AccountFixture, SendCodeTrimsLowersAndAwaitsTheCode) {
  account->sendCode("  Someone@Example.COM \n");
  auto s = account->state();
  EXPECT_EQ(s.awaitingCode, "someone@example.com");
  EXPECT_FALSE(s.busy);
  EXPECT_EQ(s.problem, std::nullopt);
  EXPECT_EQ(service.requests().at(0).body, R"({"create_user":true,"email":"someone@example.com"})");
}

TEST_F(AccountFixture, SendCodeFailures) {
  account->sendCode("someone@example");
  EXPECT_EQ(account->state().problem, "That doesn't look like an email address.");
  EXPECT_TRUE(service.requests().empty());

  service.set("/base/auth/v1/otp", 400, R"({"msg":"Signups not allowed"})");
  account->sendCode("x@y.io");
  EXPECT_EQ(account->state().problem,
            "A code could not be sent to x@y.io. Check the address is right, or try another one.");
  EXPECT_EQ(account->state().awaitingCode, std::nullopt);
}

TEST_F(AccountFixture, SignInWithCodeSendsDigitsAndKeepsTheSession) {
  account->signIn("123456");  // nothing awaited: no request
  EXPECT_TRUE(service.requests().empty());

  account->sendCode("a@b.co");
  service.set("/base/auth/v1/verify", 200, kSessionReply);
  account->signIn("12 34-56");
  EXPECT_EQ(service.requests().back().body, R"({"email":"a@b.co","token":"123456","type":"email"})");
  auto s = account->state();
  ASSERT_TRUE(s.session);
  EXPECT_EQ(s.session->userID, "user-1");
  EXPECT_EQ(s.awaitingCode, std::nullopt);
  auto restored = AccountSession::fromJSON(*kept());
  EXPECT_EQ(restored, s.session);
  // A new account restores it.
  EXPECT_EQ(make()->state().session, s.session);
}

// Whoever hears of a new session may end the process at once (the first sign-in restarts the
// program in the user's folder): by then the session must be in the keyring.
TEST_F(AccountFixture, ANewSessionIsKeptBeforeAnyoneHearsOfIt) {
  std::vector<std::optional<std::string>> keptWhenTold;
  account->setObserver([&] {
    if (account->state().session) keptWhenTold.push_back(kept());
  });
  signInWithCode();
  ASSERT_FALSE(keptWhenTold.empty());
  for (const auto& held : keptWhenTold) {
    ASSERT_TRUE(held);
    EXPECT_EQ(AccountSession::fromJSON(*held), account->state().session);
  }
}

TEST_F(AccountFixture, RefusedCodeAndBadReply) {
  account->sendCode("a@b.co");
  service.set("/base/auth/v1/verify", 403, R"({"msg":"Token has expired"})");
  account->signIn("111111");
  EXPECT_EQ(account->state().problem, "That code is wrong or has run out. Ask for a new one.");
  service.set("/base/auth/v1/verify", 200, R"({"access_token":"a","user":{"id":"u"}})");
  account->signIn("111111");
  EXPECT_EQ(account->state().problem, "The account service answered in a way the app does not understand.");
  EXPECT_FALSE(account->isSignedIn());
}

TEST_F(AccountFixture, TokenIsRenewedAtSixtySecondsLeft) {
  signInWithCode();  // expires in 120 s
  clockSeconds += 59;  // 61 s left
  EXPECT_EQ(account->token(), "acc-1");
  EXPECT_EQ(service.count("/base/auth/v1/token?grant_type=refresh_token"), 0u);
  clockSeconds += 1;  // 60 s left
  service.set("/base/auth/v1/token?grant_type=refresh_token", 200,
              R"({"access_token":"acc-2","refresh_token":"ref-2","user":{"id":"user-1"}})");
  EXPECT_EQ(account->token(), "acc-2");
  EXPECT_EQ(service.requests().back().body, R"({"refresh_token":"ref-1"})");
  EXPECT_EQ(account->state().session->email, "a@b.co");  // kept from the old session
}

TEST_F(AccountFixture, ParallelCallersShareOneRenewal) {
  signInWithCode();
  clockSeconds += 100;
  const std::string renewal = "/base/auth/v1/token?grant_type=refresh_token";
  service.set(renewal, 200, R"({"access_token":"acc-2","refresh_token":"ref-2","user":{"id":"user-1"}})");
  // The first renewal is held at the service until every caller waits: the one renewing for
  // its reply, the others for that renewal.
  service.hold(renewal);
  std::vector<std::future<std::expected<std::string, AccountProblem>>> callers;
  std::vector<std::string> threads;
  for (int i = 0; i < 8; ++i) {
    auto [answer, thread] = test::callOnThread([&] { return account->token(); });
    callers.push_back(std::move(answer));
    threads.push_back(thread);
  }
  EXPECT_TRUE(service.waitUntilHeld(20s));
  for (const auto& thread : threads) EXPECT_TRUE(test::waitUntilAsleep(thread));
  service.letThrough();
  for (auto& caller : callers) EXPECT_EQ(caller.get(), "acc-2");
  EXPECT_EQ(service.count(renewal), 1u);
}

// A sign-out on another thread, just before the renewal reads the session or while the renewal
// is on its way, leaves the account signed out.
TEST_F(AccountFixture, ASignOutRacingARenewalStaysSignedOut) {
  const std::string renewed = R"({"access_token":"acc-2","refresh_token":"ref-2","user":{"id":"user-1"}})";
  signInWithCode();
  clockSeconds += 100;
  service.set("/base/auth/v1/token?grant_type=refresh_token", 200, renewed);
  // The second clock read is the renewing caller's look at the session under the renewal lock.
  atClockRead = [&] { std::thread([&] { account->signInWasRefused(); }).join(); };
  clockReadsLeft = 2;
  auto t = account->token();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "Not signed in.");
  EXPECT_FALSE(account->isSignedIn());
  EXPECT_EQ(kept(), std::nullopt);

  // While the renewal request is on its way.
  signInWithCode();
  clockSeconds += 100;
  const std::string renewal = "/base/auth/v1/token?grant_type=refresh_token";
  service.set(renewal, 200, renewed);
  service.hold(renewal);
  std::thread renewing([&] { t = account->token(); });
  ASSERT_TRUE(service.waitUntilHeld(10s));
  account->signInWasRefused();
  service.letThrough();
  renewing.join();
  ASSERT_FALSE(t);
  EXPECT_FALSE(account->isSignedIn());
  EXPECT_EQ(kept(), std::nullopt);

  // While the renewed session is on its way into the secret store.
  signInWithCode();
  clockSeconds += 100;
  secrets->holdNextWrite();
  renewing = std::thread([&] { t = account->token(); });
  ASSERT_TRUE(secrets->waitUntilHeld(10s));
  account->signInWasRefused();
  secrets->letThrough();
  renewing.join();
  ASSERT_FALSE(t);
  EXPECT_FALSE(account->isSignedIn());
  EXPECT_EQ(kept(), std::nullopt);
}

TEST_F(AccountFixture, RefusedRenewalSignsOutButAPassingFailureKeepsTheSession) {
  signInWithCode();
  clockSeconds += 100;
  service.set("/base/auth/v1/token?grant_type=refresh_token", 503, "{}");
  auto t = account->token();
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().mayBeRenewedLater());
  EXPECT_EQ(t.error().message(),
            "Your sign-in could not be renewed just now. You are still signed in: try again in a moment. (The account "
            "service is having trouble (503). Try again in a moment.)");
  EXPECT_TRUE(account->isSignedIn());

  service.set("/base/auth/v1/token?grant_type=refresh_token", 400, R"({"msg":"Invalid Refresh Token"})");
  t = account->token();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "You have been signed out. Sign in again.");
  EXPECT_FALSE(account->isSignedIn());
  EXPECT_EQ(kept(), std::nullopt);
}

TEST_F(AccountFixture, SignInLinks) {
  account->sendCode("a@b.co");
  struct Row {
    const char* link;
    bool isLink;
  } notLinks[] = {{"https://signin?email=a@b.co&code=123456", false},
                  {"tovik://other?email=a@b.co&code=123456", false},
                  {"tovik://signin", false},
                  {"tovik:signin?code=1", false}};
  for (auto& row : notLinks) EXPECT_EQ(account->signInWithLink(row.link), row.isLink) << row.link;

  const char* wrong = "That sign-in link is not for a code asked for here. Type your email address and ask for a new code.";
  for (const char* link : {"tovik://signin?email=a%40b.co&code=12345", "tovik://signin?email=c@d.co&code=123456",
                           "tovik://signin?Email=a@b.co&code=123456", "tovik://signin?"}) {
    account->startOver();
    account->sendCode("a@b.co");
    EXPECT_TRUE(account->signInWithLink(link)) << link;
    EXPECT_EQ(account->state().problem, wrong) << link;
  }
  service.set("/base/auth/v1/verify", 200, kSessionReply);
  EXPECT_TRUE(account->signInWithLink("CrestWarden://SIGNIN?email=A%40B.co&code=123456"));
  EXPECT_TRUE(account->isSignedIn());
  size_t before = service.requests().size();
  EXPECT_TRUE(account->signInWithLink("tovik://signin?email=a@b.co&code=654321"));
  EXPECT_EQ(service.requests().size(), before);
}

TEST_F(AccountFixture, StorageFigures) {
  signInWithCode();
  struct Row {
    const char* reply;
    std::optional<int64_t> used, room;
    bool nearlyFull;
  } rows[] = {{"[]", std::nullopt, std::nullopt, false},
              {R"([{"used":1,"room":"x"}])", std::nullopt, std::nullopt, false},
              {R"([{"used":90.7,"room":100}])", 90, 100, true},
              {R"([{"used":89,"room":100}])", 89, 100, false},
              {R"([{"used":5,"room":0}])", 5, 0, false}};
  for (auto& row : rows) {
    service.set("/base/rest/v1/rpc/memory_room", 200, row.reply);
    account->loadRoom();
    auto s = account->state();
    if (row.used) {
      EXPECT_EQ(s.storageUsed, row.used) << row.reply;
      EXPECT_EQ(s.storageRoom, row.room) << row.reply;
    }
    EXPECT_EQ(s.storageNearlyFull(), row.nearlyFull) << row.reply;
  }
}

// Numbers beyond what the figures can hold are refused, not wrapped; lifetimes are kept to
// what the clock can reach.
TEST_F(AccountFixture, NumbersOutOfRangeAreRefusedOrClamped) {
  signInWithCode();
  const std::string room = "/base/rest/v1/rpc/memory_room";
  service.set(room, 200, R"([{"used":50,"room":100}])");
  account->loadRoom();
  for (const char* reply : {R"([{"used":1e300,"room":100}])", R"([{"used":50,"room":-9.3e18}])"}) {
    service.set(room, 200, reply);
    account->loadRoom();
    EXPECT_EQ(account->state().storageUsed, 50) << reply;
    EXPECT_EQ(account->state().storageRoom, 100) << reply;
  }
  service.set(room, 200, R"([{"used":9.5e17,"room":1e18}])");
  account->loadRoom();
  EXPECT_TRUE(account->state().storageNearlyFull());

  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(clockSeconds.load()));
  struct Row {
    const char* lifetime;
    std::chrono::seconds left;
  } rows[] = {{"1e300", 24h}, {"-1e300", 0s}, {"7200", 2h}, {"\"soon\"", 1h}};
  for (const auto& row : rows) {
    account->signOut();
    account->sendCode("a@b.co");
    service.set("/base/auth/v1/verify", 200,
                std::string(R"({"access_token":"acc","refresh_token":"ref","user":{"id":"u"},"expires_in":)") +
                    row.lifetime + "}");
    account->signIn("123456");
    ASSERT_TRUE(account->isSignedIn()) << row.lifetime;
    EXPECT_EQ(account->state().session->expires - now, row.left) << row.lifetime;
  }

  auto kept = AccountSession::fromJSON(
      R"({"userID":"u","email":"","accessToken":"a","refreshToken":"r","expires":1e300})");
  ASSERT_TRUE(kept);
  EXPECT_GT(kept->expires, now + std::chrono::hours(24 * 365 * 100));
}

TEST_F(AccountFixture, SignOutDeleteAndUnreadableKeptSession) {
  signInWithCode();
  service.set("/base/functions/v1/delete-account", 500, R"({"message":"Try later."})");
  account->deleteAccount();
  EXPECT_EQ(account->state().problem, "Try later.");
  EXPECT_TRUE(account->isSignedIn());

  service.set("/base/auth/v1/logout", 500, "{}");
  account->signOut();
  EXPECT_FALSE(account->isSignedIn());
  EXPECT_EQ(kept(), std::nullopt);

  ASSERT_TRUE(secrets->setSecret("{not json", Account::secretName));
  EXPECT_FALSE(make()->isSignedIn());
  EXPECT_EQ(kept(), "{not json");
}

TEST_F(AccountFixture, ASessionThatCannotBeKeptStaysForTheRun) {
  secrets->failWrites = true;
  signInWithCode();
  EXPECT_EQ(kept(), std::nullopt);
  EXPECT_FALSE(make()->isSignedIn());
}

TEST_F(AccountFixture, ObserverHearsOnlyRealChanges) {
  int changes = 0;
  account->setObserver([&] { ++changes; });
  account->startOver();  // nothing to change
  EXPECT_EQ(changes, 0);
  account->report("x");
  account->report("x");
  EXPECT_EQ(changes, 1);
}

TEST_F(AccountFixture, AppleTokenSignInAndLinkRequest) {
  service.set("/base/auth/v1/token?grant_type=id_token", 400, R"({"msg":"Bad ID token"})");
  account->signIn("id-tok", "n", std::nullopt);
  EXPECT_EQ(account->state().problem, "Signing in with Apple did not work (Bad ID token). Use your email address instead.");
  service.set("/base/auth/v1/token?grant_type=id_token", 200, kSessionReply);
  service.set("/base/functions/v1/apple-link", 500, "{}");  // ignored
  account->signIn("id-tok", "n", std::string("code-1"));
  EXPECT_TRUE(account->isSignedIn());
  EXPECT_EQ(account->state().problem, std::nullopt);
  auto last = service.requests().back();
  EXPECT_EQ(last.target, "/base/functions/v1/apple-link");
  EXPECT_EQ(last.header("authorization"), "Bearer acc-1");
}

// A sign-out whose removal the secret store did not take is not undone at the next start: the
// mark beside the data says so until the removal lands, and the next sign-in clears it.
TEST_F(AccountFixture, ASignOutTheStoreDidNotTakeHoldsAtTheNextStart) {
  char pattern[] = "/tmp/tovik-signout-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  const std::filesystem::path mark = folder / "account-signed-out.json";
  auto started = [&] {
    return std::make_unique<Account>(AccountService{service.url(), "pub"}, std::make_shared<AccountWeb>(), secrets,
                                     [] { return std::chrono::system_clock::now(); }, mark);
  };
  account = started();
  signInWithCode();
  service.set("/base/auth/v1/logout", 204, "");

  struct Row {
    const char* what;
    std::function<void(Account&)> end;
  } rows[] = {{"sign out", [](Account& a) { a.signOut(); }},
              {"delete account", [&](Account& a) {
                 service.set("/base/functions/v1/delete-account", 200, "{}");
                 a.deleteAccount();
               }}};
  for (const Row& row : rows) {
    ASSERT_TRUE(account->isSignedIn()) << row.what;
    secrets->failWrites = true;
    row.end(*account);
    EXPECT_FALSE(account->isSignedIn()) << row.what;
    ASSERT_TRUE(kept()) << row.what << ": the store kept the session";
    EXPECT_TRUE(std::filesystem::exists(mark)) << row.what;

    // Still failing: signed out all the same, and the mark stays for the next start.
    EXPECT_FALSE(started()->isSignedIn()) << row.what;
    EXPECT_TRUE(kept()) << row.what;
    EXPECT_TRUE(std::filesystem::exists(mark)) << row.what;
    // A read once the keyring answers brings nothing back either.
    account = started();
    account->reloadKept();
    EXPECT_FALSE(account->isSignedIn()) << row.what;

    // The store answers: the start removes the session and then the mark.
    secrets->failWrites = false;
    EXPECT_FALSE(started()->isSignedIn()) << row.what;
    EXPECT_EQ(kept(), std::nullopt) << row.what;
    EXPECT_FALSE(std::filesystem::exists(mark)) << row.what;

    // A sign-in whose write fails leaves the mark; the next one that lands clears it.
    ASSERT_TRUE(writeFileAtomically(mark, "x"));
    ASSERT_TRUE(secrets->setSecret("stale", Account::secretName));
    secrets->failWrites = true;
    account = started();
    EXPECT_TRUE(std::filesystem::exists(mark)) << row.what;
    signInWithCode();
    EXPECT_TRUE(std::filesystem::exists(mark)) << row.what;
    secrets->failWrites = false;
    account->signOut();
    signInWithCode();
    EXPECT_FALSE(std::filesystem::exists(mark)) << row.what;
    EXPECT_TRUE(started()->isSignedIn()) << row.what;
  }
  // Something in the mark's place that cannot be read as it is counts as the mark.
  account->signOut();
  std::filesystem::create_directory(mark);
  ASSERT_TRUE(secrets->setSecret(kSessionReply, Account::secretName));
  EXPECT_FALSE(started()->isSignedIn());
  std::filesystem::remove_all(folder);
}

namespace tovik {
namespace {

// A sign-out whose removal the keyring did not answer is asked again in the same run, and
// lands as soon as the keyring answers: the user is signed out in it without a restart. A
// locked keyring is not asked again (that would prompt again), and a stop ends the asking.
TEST_F(AccountFixture, ASignOutTheStoreDidNotAnswerIsFinishedOnceItAnswers) {
  char pattern[] = "/tmp/tovik-signout-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  const std::filesystem::path mark = folder / "account-signed-out.json";
  account = std::make_unique<Account>(AccountService{service.url(), "pub"}, std::make_shared<AccountWeb>(), secrets,
                                      [] { return std::chrono::system_clock::now(); }, mark);
  std::atomic<int> told = 0;
  account->setOnSignOutUnfinished([&] { ++told; });
  service.set("/base/auth/v1/logout", 204, "");
  const auto within = [](std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };

  signInWithCode();
  secrets->failWrites = true;
  secrets->unanswered = true;
  account->signOut();
  EXPECT_FALSE(account->isSignedIn());
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(account->signOutUnfinished());
  std::jthread finishing([&](std::stop_token stop) { account->finishSignOut(stop, std::chrono::milliseconds(20)); });
  const int before = secrets->writes;
  ASSERT_TRUE(within(10s, [&] { return secrets->writes >= before + 3; })) << "not asked again";
  EXPECT_TRUE(kept());
  // A second asker while one asks returns at once.
  account->finishSignOut({}, std::chrono::hours(1));
  secrets->failWrites = false;
  ASSERT_TRUE(within(10s, [&] { return !kept() && !std::filesystem::exists(mark); }))
      << "the removal did not land once the store answered";
  EXPECT_FALSE(account->signOutUnfinished());
  finishing.join();  // ended by itself
  EXPECT_FALSE(Account(AccountService{service.url(), "pub"}, std::make_shared<AccountWeb>(), secrets,
                       [] { return std::chrono::system_clock::now(); }, mark)
                   .isSignedIn());

  // Locked: left for the next start, not asked again now.
  signInWithCode();
  secrets->unanswered = false;
  secrets->failWrites = true;
  told = 0;
  account->signOut();
  EXPECT_EQ(told, 0);
  EXPECT_FALSE(account->signOutUnfinished());
  const int locked = secrets->writes;
  account->finishSignOut({}, std::chrono::milliseconds(1));
  EXPECT_EQ(secrets->writes, locked);
  EXPECT_TRUE(std::filesystem::exists(mark));

  // Still unanswered at the stop: the asking ends, the mark stays for the next start.
  secrets->unanswered = true;
  account->signOut();
  ASSERT_TRUE(account->signOutUnfinished());
  std::stop_source stop;
  std::promise<std::string> asker;
  auto asking = std::async(std::launch::async, [&] {
    asker.set_value(test::currentThreadID());
    account->finishSignOut(stop.get_token(), std::chrono::hours(1));
  });
  // Stopped once it waits to ask again.
  EXPECT_TRUE(test::waitUntilAsleep(asker.get_future().get()));
  stop.request_stop();
  EXPECT_EQ(asking.wait_for(10s), std::future_status::ready) << "the stop did not end the asking";
  EXPECT_TRUE(std::filesystem::exists(mark));
  secrets->failWrites = false;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tovik
