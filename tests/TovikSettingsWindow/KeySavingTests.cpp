// The key field's save and remove: a key is only let go of once the store holds it.
#include "TovikKit/sections/KeySaving.h"

#include <thread>

#include <gtest/gtest.h>

#include "SessionFixture.h"

namespace tovik::testing {
namespace {

// Drives saving and removing an API key through a live session and checks the outcome against both
// the session's view and the secret store. Two helpers turn the callback-based calls into plain
// return values by spinning until the callback has filled in an outcome. Tests then flip the
// store's write failure on and off to see which outcome comes back and whether the old key
// survives. A separate store that records calling threads covers the rule that the main thread
// stays out of the keyring.
class KeySavingTest : public SessionTest {
 protected:
  // Saves or removes as the key field does, and waits for the outcome (it comes back later).
  KeySaving::Outcome save(Session& s, std::string_view draft, const std::string& account) {
    std::optional<KeySaving::Outcome> outcome;
    KeySaving::save(s, draft, account, [&](KeySaving::Outcome o) { outcome = std::move(o); });
    EXPECT_TRUE(spinUntil([&] { return outcome.has_value(); }));
    // If the wait gave up, the expectation above has already failed the test; the default outcome
    // only keeps this from reading an empty optional.
    return outcome.value_or(KeySaving::Outcome{});
  }
  KeySaving::Outcome remove(Session& s, const std::string& account) {
    std::optional<KeySaving::Outcome> outcome;
    KeySaving::remove(s, account, [&](KeySaving::Outcome o) { outcome = std::move(o); });
    EXPECT_TRUE(spinUntil([&] { return outcome.has_value(); }));
    return outcome.value_or(KeySaving::Outcome{});
  }
};

// A keyring call may wait on an unlock prompt: the field never makes one on the main thread.
class ThreadNotingSecretStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    // Noted before forwarding, so a call counts even when the inner store returns an error.
    note();
    return m_inner.secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    note();
    return m_inner.setSecret(value, name);
  }
  bool calledOn(std::thread::id thread) {
    std::lock_guard lock(m_mutex);
    return std::ranges::find(m_callers, thread) != m_callers.end();
  }

 private:
  void note() {
    std::lock_guard lock(m_mutex);
    m_callers.push_back(std::this_thread::get_id());
  }
  // Guards the list of callers, since notes come from worker threads while the test thread may
  // ask; it is released before the inner store is called.
  std::mutex m_mutex;
  std::vector<std::thread::id> m_callers;
  InMemorySecretStore m_inner;
};

TEST_F(KeySavingTest, SavingAndRemovingNeverCallTheKeyringOnTheMainThread) {
  auto noting = std::make_shared<ThreadNotingSecretStore>();
  std::vector<std::jthread> workers;
  auto made = parts();
  made.secrets = noting;
  // Each piece of key work gets its own thread, so a call recorded under the test's thread id
  // can't have come through here.
  made.readKeysOff = [&workers](std::function<void()> work) { workers.emplace_back(std::move(work)); };
  session = std::make_unique<Session>(std::move(made));
  Session& s = *session;
  EXPECT_TRUE(save(s, "sk-1", "claude").clearField);
  EXPECT_TRUE(s.hasAPIKey("claude"));
  EXPECT_FALSE(remove(s, "claude").problem);
  EXPECT_FALSE(s.hasAPIKey("claude"));
  // The session holds a callback that refers to the local workers, so it has to go before they do.
  session.reset();
  // Destroying a jthread joins it, so every worker's calls are in the list before it is searched.
  workers.clear();
  EXPECT_FALSE(noting->calledOn(std::this_thread::get_id()));
}

TEST_F(KeySavingTest, SavedKeyIsTrimmedStoredAndLetsTheFieldClear) {
  Session& s = start();
  const auto outcome = save(s, "  sk-test-1\n", "claude");
  EXPECT_TRUE(outcome.clearField);
  EXPECT_FALSE(outcome.problem);
  EXPECT_EQ(*secrets->secret("claude"), std::optional<std::string>("sk-test-1"));
  EXPECT_TRUE(s.hasAPIKey("claude"));
}

TEST_F(KeySavingTest, RefusedWriteKeepsTheFieldAndSaysSo) {
  Session& s = start();
  secrets->failWrites = true;
  const auto outcome = save(s, "sk-test-2", "claude");
  EXPECT_FALSE(outcome.clearField);
  EXPECT_EQ(outcome.problem, std::optional<std::string>(KeySaving::notSaved));
  EXPECT_FALSE(s.hasAPIKey("claude"));
}

TEST_F(KeySavingTest, RefusedWriteOverAStoredKeyIsNotTakenForSuccess) {
  Session& s = start();
  ASSERT_TRUE(save(s, "old-key", "claude").clearField);
  secrets->failWrites = true;
  const auto outcome = save(s, "new-key", "claude");
  EXPECT_FALSE(outcome.clearField);
  EXPECT_TRUE(outcome.problem);
  // The session would report a key here either way, as the old one is still stored; only the value
  // tells a refused overwrite from a successful one.
  EXPECT_EQ(*secrets->secret("claude"), std::optional<std::string>("old-key"));
}

TEST_F(KeySavingTest, BlankFieldNeverDeletesTheStoredKey) {
  Session& s = start();
  ASSERT_TRUE(save(s, "kept", "claude").clearField);
  for (const char* blank : {"", "   ", "\t\n "}) {
    EXPECT_FALSE(KeySaving::canSave(blank)) << '"' << blank << '"';
    const auto outcome = save(s, blank, "claude");
    EXPECT_FALSE(outcome.clearField);
    // A blank draft is neither a success nor an error: nothing to clear, nothing to report.
    EXPECT_FALSE(outcome.problem);
  }
  EXPECT_EQ(*secrets->secret("claude"), std::optional<std::string>("kept"));
  EXPECT_TRUE(s.hasAPIKey("claude"));
}

TEST_F(KeySavingTest, RemoveDeletesOrSaysItCouldNot) {
  Session& s = start();
  ASSERT_TRUE(save(s, "to-go", "openai:api.example.com").clearField);
  secrets->failWrites = true;
  EXPECT_EQ(remove(s, "openai:api.example.com").problem, std::optional<std::string>(KeySaving::notRemoved));
  // A refused removal must leave the session still reporting the key, matching what the store
  // holds.
  EXPECT_TRUE(s.hasAPIKey("openai:api.example.com"));
  secrets->failWrites = false;
  EXPECT_FALSE(remove(s, "openai:api.example.com").problem);
  EXPECT_FALSE(s.hasAPIKey("openai:api.example.com"));
  // The outer value says the read worked, the inner nullopt that no key is stored under that name.
  EXPECT_EQ(*secrets->secret("openai:api.example.com"), std::nullopt);
}

}  // namespace
}  // namespace tovik::testing
