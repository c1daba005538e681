/*
 * Tests how the vault keeps a connection's pasted token, client secret and OAuth tokens in one
 * stored item, and how it turns them into an authorization value. The vault runs on a store that
 * can be made to fail, a clock that stands still, and a real sign-in object whose refreshes go to
 * a local token endpoint. That endpoint accepts a refresh token once and can hold a request at a
 * gate, so tests can overlap callers or end a connection while a refresh is under way. Results are
 * checked through the vault and, around the switches, in the raw stored item.
 */
#include "Connectors/ConnectionVault.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Connectors/WebSender.h"
#include "Storage/InMemorySecretStore.h"
#include "support/TestHTTPServer.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

// The app's store double with switches that make every write, or every read, fail like a
// locked keyring.
class SwitchableStore final : public SecretStore {
 public:
  std::atomic<bool> failWrites{false};
  std::atomic<bool> failReads{false};
  // Counted before the failure switch is looked at, so failed reads count too. The overlap test
  // polls it to learn that the other callers have got as far as reading the item.
  std::atomic<int> reads{0};
  // Tests reach this directly to see or plant an item without touching the switches or the read
  // count.
  InMemorySecretStore inner;

  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    ++reads;
    if (failReads) return std::unexpected(KeychainError::locked("test"));
    return inner.secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    if (failWrites) return std::unexpected(KeychainError::locked("test"));
    return inner.setSecret(value, name);
  }
};

// Fills the sign-in's need for a receiver. A refresh involves no browser redirect, so a wait here
// ends at once as cancelled.
class NoReceiver final : public RedirectReceiver {
 public:
  std::string redirectURI() const override { return "http://localhost:1/callback"; }
  std::expected<Query, OAuthError> waitForRedirect(const std::string&, const Opener&, std::stop_token,
                                                   const Answer&) override {
    return std::unexpected(OAuthError::cancelled());
  }
};

// A token endpoint that rotates refresh tokens: each one works once, and a reused one is
// refused, as careful authorization servers do.
class ConnectionVaultTest : public ::testing::Test {
 protected:
  // Guards liveRefreshToken and generation, which the endpoint's handler changes while tests reset
  // or use them from their own thread.
  std::mutex lock;
  // Matches the default refresh token in tokens(), so the first refresh of a freshly saved sign-in
  // is accepted.
  std::string liveRefreshToken = "R0";
  int generation = 0;
  std::atomic<int> refreshes{0};
  std::atomic<bool> refuse{false};
  // A gate that holds the next refresh at the token endpoint until the test opens it.
  std::mutex gateLock;
  std::condition_variable_any gateChanged;
  bool holdRefresh = false;  // guarded by gateLock
  bool refreshHeld = false;  // guarded by gateLock
  // Declared after the locks and counters its handler uses, so it is destroyed before them.
  test::TestHTTPServer server{[this](const test::HTTPRequest& r, test::HTTPResponder& out) {
    {
      std::unique_lock gate(gateLock);
      if (holdRefresh) {
        refreshHeld = true;
        gateChanged.notify_all();
        // The wait also ends on the server's stop token, so a test that fails with the gate closed
        // does not leave the handler waiting for good. The gate comes before the count and before
        // lock is taken: a held refresh is not counted yet and blocks nobody who needs lock.
        gateChanged.wait(gate, out.stopToken(), [&] { return !holdRefresh; });
      }
    }
    ++refreshes;
    std::lock_guard guard(lock);
    // The closing "&" makes the match exact: without it a live token R1 would also be found in a
    // request that carries R10.
    if (refuse || r.body.find("refresh_token=" + liveRefreshToken + "&") == std::string::npos) {
      return out.respondJSON(400, R"({"error":"invalid_grant"})");
    }
    ++generation;
    // The old token stops working here. Starting from R0, the first accepted refresh hands out A1
    // and R1, and a second request with R0 gets the 400 above.
    liveRefreshToken = "R" + std::to_string(generation);
    out.respondJSON(200, R"({"access_token":"A)" + std::to_string(generation) + R"(","refresh_token":")" +
                             liveRefreshToken + R"(","expires_in":3600})");
  }};
  // A fixed time read by both the sign-in and the vault, so "59 seconds left" stays exact however
  // slowly the test runs.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(2000000000);
  std::shared_ptr<SwitchableStore> store = std::make_shared<SwitchableStore>();
  std::shared_ptr<OAuthSignIn> signIn = std::make_shared<OAuthSignIn>(std::make_shared<WebSender>(),
                                                                      std::make_shared<NoReceiver>(), [this] { return now; });
  ConnectionVault vault{store, signIn, [this] { return now; }};

  // Builds a sign-in that expires the given time from now; a negative value makes it already
  // expired. Passing no refresh token makes it impossible to renew.
  OAuthTokens tokens(std::chrono::seconds left, std::optional<std::string> refresh = "R0") {
    return OAuthTokens{"A0", refresh, now + left, "cid", std::nullopt, server.url() + "/token", "https://mcp.example/mcp"};
  }
  std::optional<std::string> raw(const std::string& id) { return store->inner.secret(ConnectionVault::itemName(id)).value(); }
};

TEST_F(ConnectionVaultTest, TokensSecretsAndSignOutShareOneItem) {
  // A token of blanks is trimmed to nothing and creates no item at all.
  ASSERT_TRUE(vault.setToken("   ", "c").has_value());
  EXPECT_FALSE(raw("c").has_value());
  EXPECT_FALSE(vault.hasToken("c"));

  ASSERT_TRUE(vault.setClientSecret("  s3 ", "c").has_value());
  ASSERT_TRUE(vault.save(tokens(3600s), "c").has_value());
  EXPECT_EQ(vault.authorization("c").value(), "Bearer A0");
  ASSERT_TRUE(vault.setToken(" pasted\n", "c").has_value());
  EXPECT_EQ(vault.authorization("c").value(), "Bearer pasted");  // a pasted token wins
  // An empty token clears the pasted one, so the sign-out below is tested without it masking the
  // result.
  ASSERT_TRUE(vault.setToken("", "c").has_value());

  ASSERT_TRUE(vault.signOut("c").has_value());
  EXPECT_FALSE(vault.isSignedIn("c"));
  EXPECT_EQ(vault.clientSecret("c"), "s3");
  // With neither token left the call still succeeds and holds no value, which callers must tell
  // apart from an error.
  EXPECT_EQ(vault.authorization("c").value(), std::nullopt);
  ASSERT_TRUE(vault.forget("c").has_value());
  EXPECT_FALSE(raw("c").has_value());
}

TEST_F(ConnectionVaultTest, AnUnreadableItemLooksEmptyAndIsReplaced) {
  ASSERT_TRUE(store->inner.setSecret(std::string_view("{not json"), ConnectionVault::itemName("c")).has_value());
  EXPECT_FALSE(vault.isSignedIn("c"));
  EXPECT_FALSE(vault.hasToken("c"));
  EXPECT_EQ(vault.authorization("c").value(), std::nullopt);
  ASSERT_TRUE(vault.setToken("t", "c").has_value());
  // The whole text is compared to show that nothing of the broken item survives beside the new
  // token.
  EXPECT_EQ(*raw("c"), R"({"token":"t"})");
}

TEST_F(ConnectionVaultTest, RefreshesOnlyInsideTheLastMinute) {
  // The limit is strict: with exactly 60 seconds left the token is used as it is, with 59 it is
  // renewed.
  ASSERT_TRUE(vault.save(tokens(60s), "c").has_value());
  EXPECT_EQ(vault.authorization("c").value(), "Bearer A0");
  EXPECT_EQ(refreshes, 0);

  ASSERT_TRUE(vault.save(tokens(-10s, std::nullopt), "c").has_value());
  EXPECT_EQ(vault.authorization("c").value(), "Bearer A0");  // expired, nothing to refresh with
  EXPECT_EQ(refreshes, 0);

  // Stored ahead of the refresh to show that writing the new tokens back keeps the other fields of
  // the item.
  ASSERT_TRUE(vault.setClientSecret("kept", "c").has_value());
  ASSERT_TRUE(vault.save(tokens(59s), "c").has_value());
  EXPECT_EQ(vault.authorization("c").value(), "Bearer A1");
  EXPECT_EQ(refreshes, 1);
  const JSONValue item = JSONValue::parse(*raw("c")).value();
  auto stored = OAuthTokens::fromJSON(*item.get("oauth")).value();
  EXPECT_EQ(stored.refreshToken, "R1");
  // The endpoint's expires_in of 3600 is counted from the fixed clock.
  EXPECT_EQ(stored.expiresAt, now + 3600s);
  EXPECT_EQ(vault.clientSecret("c"), "kept");
}

TEST_F(ConnectionVaultTest, AFailedRefreshAsksForSignInAndKeepsTheTokens) {
  ASSERT_TRUE(vault.save(tokens(5s), "c").has_value());
  const auto before = raw("c");
  refuse = true;
  EXPECT_EQ(vault.authorization("c").error(), MCPError::unauthorized(""));
  // The item is compared byte for byte: a refused refresh must not erase or alter the saved
  // sign-in.
  EXPECT_EQ(raw("c"), before);
}

TEST_F(ConnectionVaultTest, StoreFailuresAreReportedNotTakenForSuccess) {
  store->failWrites = true;
  auto saved = vault.save(tokens(3600s), "c");
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().isLocked());
  EXPECT_FALSE(vault.isSignedIn("c"));
  EXPECT_FALSE(vault.setToken("t", "c").has_value());
  EXPECT_FALSE(vault.forget("c").has_value());

  // Refreshed tokens that cannot be kept would be lost with the rotated refresh token.
  store->failWrites = false;
  // No refresh has run yet, so R0 is still live. The endpoint will accept it and the failure comes
  // from storing the answer.
  ASSERT_TRUE(vault.save(tokens(5s), "c").has_value());
  store->failWrites = true;
  EXPECT_EQ(vault.authorization("c").error(), MCPError::unauthorized(""));
}

// Each change rewrites the whole item; one whose read failed writes nothing, so the other
// fields (a sign-in, a client secret) are not dropped.
TEST_F(ConnectionVaultTest, AChangeWhoseReadFailedLeavesTheItemAsItWas) {
  const std::vector<std::pair<std::string, std::function<std::expected<void, KeychainError>()>>> changes{
      {"token", [&] { return vault.setToken("pasted", "c"); }},
      {"client secret", [&] { return vault.setClientSecret("other", "c"); }},
      {"sign-in", [&] { return vault.save(tokens(7200s), "c"); }},
      {"sign-out", [&] { return vault.signOut("c"); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    store->failReads = false;
    // Both fields are filled in on each round, so a change that wrongly started from an empty item
    // would visibly drop one of them.
    ASSERT_TRUE(vault.setClientSecret("s3", "c").has_value());
    ASSERT_TRUE(vault.save(tokens(3600s), "c").has_value());
    const auto before = raw("c");
    store->failReads = true;
    const auto changed = change();
    ASSERT_FALSE(changed.has_value()) << "a change made on an item that could not be read";
    EXPECT_TRUE(changed.error().isLocked());
    store->failReads = false;
    EXPECT_EQ(raw("c"), before);
  }
}

TEST_F(ConnectionVaultTest, OverlappingCallersShareOneRefresh) {
  ASSERT_TRUE(vault.save(tokens(5s), "c").has_value());
  // The first caller's refresh is held at the token endpoint until every other caller has
  // read the item and found it due: they all overlap it.
  {
    std::lock_guard gate(gateLock);
    holdRefresh = true;
  }
  std::vector<std::thread> callers;
  // Sized before the threads start, so each writes its own slot and the vector does not move
  // underneath them.
  std::vector<std::expected<std::optional<std::string>, MCPError>> results(8);
  callers.emplace_back([&] { results[0] = vault.authorization("c"); });
  {
    std::unique_lock gate(gateLock);
    ASSERT_TRUE(gateChanged.wait_for(gate, 30s, [&] { return refreshHeld; }));
  }
  // Taken while the first caller is held at the endpoint, so its earlier reads are not mistaken
  // for those of the others.
  const int readsBefore = store->reads;
  for (size_t i = 1; i < results.size(); ++i) {
    callers.emplace_back([&, i] { results[i] = vault.authorization("c"); });
  }
  const int others = static_cast<int>(results.size()) - 1;
  // Waits for seven more reads, one for each remaining caller. The time limit turns a caller that
  // never reads into a failed check below instead of a hang.
  for (auto until = std::chrono::steady_clock::now() + 30s;
       store->reads < readsBefore + others && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
  }
  EXPECT_GE(store->reads, readsBefore + others);
  {
    std::lock_guard gate(gateLock);
    // Changed under gateLock and before the notify, so the handler cannot miss the wake-up between
    // testing the flag and going to sleep.
    holdRefresh = false;
  }
  gateChanged.notify_all();
  for (auto& caller : callers) caller.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << "a caller was signed out by a reused refresh token";
    EXPECT_EQ(**result, "Bearer A1");
  }
  // A second refresh would have sent the spent R0 and been refused, so one count and eight equal
  // answers belong together.
  EXPECT_EQ(refreshes, 1);
}

// Removing a connection, or signing it out, while its refresh is on its way: the refreshed
// tokens are dropped, so "Its sign-in is deleted" holds; a pasted token and the client secret
// outlive a sign-out.
TEST_F(ConnectionVaultTest, ARefreshEndingAfterItsConnectionWasForgottenOrSignedOutKeepsNothing) {
  struct Case {
    const char* name;
    std::function<std::expected<void, KeychainError>(ConnectionVault&)> end;
    // The client secret expected afterwards: removal deletes it, signing out keeps it.
    std::optional<std::string> secretLeft;
  };
  const std::vector<Case> cases{
      {"Remove", [](ConnectionVault& v) { return v.forget("c"); }, std::nullopt},
      {"Sign Out", [](ConnectionVault& v) { return v.signOut("c"); }, "own-secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refreshes = 0;
    {
      std::lock_guard guard(lock);
      // The fixture is shared by both rows, and the first row's refresh has rotated the token. It
      // goes back to R0 to match tokens(); generation may keep counting because no row checks the
      // access token.
      liveRefreshToken = "R0";
    }
    ASSERT_TRUE(vault.save(tokens(5s), "c").has_value());
    ASSERT_TRUE(vault.setClientSecret("own-secret", "c").has_value());
    {
      std::lock_guard gate(gateLock);
      holdRefresh = true;
      // Left true from the first row, this would let the second row's wait pass before its refresh
      // had arrived.
      refreshHeld = false;
    }
    std::expected<std::optional<std::string>, MCPError> result;
    std::thread caller([&] { result = vault.authorization("c"); });
    bool held;
    {
      std::unique_lock gate(gateLock);
      // The outcome is kept and checked without leaving the test, because returning with the
      // caller still joinable would end the process.
      held = gateChanged.wait_for(gate, 10s, [&] { return refreshHeld; });
    }
    EXPECT_TRUE(held);
    // Runs while the refresh is held, and the gate opens only after it returns. Ending a
    // connection must therefore not wait for its refresh, or both would be stuck.
    EXPECT_TRUE(c.end(vault).has_value());
    {
      std::lock_guard gate(gateLock);
      holdRefresh = false;
    }
    gateChanged.notify_all();
    caller.join();
    EXPECT_EQ(refreshes, 1);
    ASSERT_FALSE(result.has_value());
    // The endpoint did grant new tokens, as the count shows, yet the caller is told to sign in
    // because the connection they belonged to has ended.
    EXPECT_EQ(result.error(), MCPError::unauthorized(""));
    EXPECT_FALSE(vault.isSignedIn("c"));
    EXPECT_EQ(vault.clientSecret("c"), c.secretLeft);
    ASSERT_TRUE(vault.forget("c").has_value());
  }
}

}  // namespace
}  // namespace tovik
