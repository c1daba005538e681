// Back-end keys and the connection check.

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <QSignalSpy>

#include "SessionFixture.h"
#include "TovikKit/session/KeySafety.h"
#include "support/TestHTTPServer.h"

namespace tovik::testing {
namespace {

class KeysTest : public SessionTest {
 protected:
  void storeBackend(std::string backend, std::string openAI = AppSettings{}.openAIBaseURL) {
    AppSettings settings;
    settings.backend = std::move(backend);
    settings.openAIBaseURL = std::move(openAI);
    store->save(settings);
  }

  ConnectionCheck check(Session& s) {
    std::optional<ConnectionCheck> result;
    s.checkConnection([&](ConnectionCheck value) { result = std::move(value); });
    EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
    return result.value_or(ConnectionCheck::failed("no answer"));
  }
};

TEST_F(KeysTest, StoringAndRemovingAKey) {
  Session& s = start();
  EXPECT_EQ(s.keyAccount(), "claude");
  s.setAPIKey("  sk-ant-123 \n", "claude");
  EXPECT_TRUE(s.hasAPIKey("claude"));
  EXPECT_EQ(**secrets->secret("claude"), "sk-ant-123");

  s.setAPIKey(" \t", "claude");
  EXPECT_FALSE(s.hasAPIKey("claude"));
  EXPECT_FALSE(*secrets->secret("claude"));

  secrets->failWrites = true;
  s.setAPIKey("sk-new", "claude");
  EXPECT_FALSE(s.hasAPIKey("claude"));
}

TEST_F(KeysTest, PresenceIsLookedUpOncePerAccount) {
  ASSERT_TRUE(secrets->setSecret("sk", "openai:192.168.1.5:1234"));
  storeBackend("openai", "http://192.168.1.5:1234/v1");
  Session& s = start();
  EXPECT_TRUE(s.hasAPIKey("openai:192.168.1.5:1234"));
  const int reads = secrets->reads;
  s.loadKeyPresence();
  s.updateSettings([](AppSettings& settings) { settings.model = "other"; });
  EXPECT_EQ(secrets->reads, reads);

  // A key removed behind the app's back stays shown until the next run.
  ASSERT_TRUE(secrets->setSecret(std::nullopt, "openai:192.168.1.5:1234"));
  s.loadKeyPresence();
  EXPECT_TRUE(s.hasAPIKey("openai:192.168.1.5:1234"));

  s.updateSettings([](AppSettings& settings) { settings.backend = "ollama"; });
  EXPECT_FALSE(s.keyAccount());
}

TEST_F(KeysTest, ThePlainOpenAIKeyMovesOnceAtStartToTheStoredServer) {
  ASSERT_TRUE(secrets->setSecret("sk-plain", "openai"));
  storeBackend("openai", "http://127.0.0.1:1234/v1");
  Session& s = start();
  EXPECT_TRUE(s.hasAPIKey("openai:127.0.0.1:1234"));
  EXPECT_EQ(**secrets->secret("openai:127.0.0.1:1234"), "sk-plain");
  EXPECT_FALSE(*secrets->secret("openai"));
}

// Holds every read until let go; tells which threads read.
class HeldSecretStore final : public SecretStore {
 public:
  explicit HeldSecretStore(std::shared_ptr<SecretStore> inner) : m_inner(std::move(inner)) {}
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    std::unique_lock lock(m_mutex);
    readers.insert(std::this_thread::get_id());
    m_released.wait_for(lock, std::chrono::seconds(30), [this] { return m_open; });
    return m_inner->secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    return m_inner->setSecret(value, name);
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_released.notify_all();
  }
  std::set<std::thread::id> readers;  // guarded by the mutex; read once released

 private:
  std::shared_ptr<SecretStore> m_inner;
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_open = false;
};

// The shell reads the key at start off the main thread, so a slow keyring does not hold the
// launch; the answer lands when it comes, or when the launch asks for it.
TEST_F(KeysTest, TheFirstLookUpOffTheMainThreadLandsWhenItComes) {
  struct Case {
    std::string name;
    std::string backend;
    std::string address;
    std::string storedUnder;  // where the key is kept before the start
    std::string account;      // where the session finds it
    bool settle;              // the caller waits for the answer instead of the event loop
  };
  const std::vector<Case> cases = {
      {"a stored key", "claude", AppSettings{}.openAIBaseURL, "claude", "claude", false},
      {"a stored key, waited for", "claude", AppSettings{}.openAIBaseURL, "claude", "claude", true},
      {"the plain OpenAI key moves once", "openai", "http://127.0.0.1:1234/v1", "openai", "openai:127.0.0.1:1234",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    secrets = std::make_shared<CountingSecretStore>();
    ASSERT_TRUE(secrets->setSecret("sk-1", c.storedUnder));
    storeBackend(c.backend, c.address);
    auto held = std::make_shared<HeldSecretStore>(secrets);
    std::vector<std::jthread> threads;
    SessionParts made = parts();
    made.secrets = held;
    made.readKeysOff = [&threads](std::function<void()> work) { threads.emplace_back(std::move(work)); };
    session = std::make_unique<Session>(std::move(made));
    QSignalSpy told(session.get(), &Session::storedKeysChanged);
    // The constructor did not wait for the held keyring.
    EXPECT_FALSE(session->hasAPIKey(c.account));
    if (c.settle) {
      EXPECT_FALSE(session->settleFirstKeyRead(std::chrono::milliseconds(20)));
    }

    held->release();
    if (c.settle) {
      EXPECT_TRUE(session->settleFirstKeyRead(std::chrono::seconds(30)));
      EXPECT_TRUE(session->hasAPIKey(c.account)) << "taken without the event loop";
    }
    EXPECT_TRUE(spinUntil([&] { return session->hasAPIKey(c.account) && told.count() > 0; }));
    EXPECT_EQ(**secrets->secret(c.account), "sk-1");
    if (c.storedUnder != c.account) {
      EXPECT_FALSE(*secrets->secret(c.storedUnder));
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(held->readers.contains(std::this_thread::get_id()));
    session.reset();
  }
}

TEST_F(KeysTest, AFirstLookUpThatComesLateChangesNothingThatHappenedMeanwhile) {
  ASSERT_TRUE(secrets->setSecret("sk-1", "claude"));
  auto held = std::make_shared<HeldSecretStore>(secrets);
  std::vector<std::jthread> threads;
  SessionParts made = parts();
  made.secrets = held;
  made.readKeysOff = [&threads](std::function<void()> work) { threads.emplace_back(std::move(work)); };

  // The user removes the key before the look-up answers: it stays removed.
  session = std::make_unique<Session>(made);
  session->setAPIKey("", "claude");
  held->release();
  for (auto& thread : threads) thread.join();
  threads.clear();
  spin();
  EXPECT_TRUE(session->settleFirstKeyRead(std::chrono::seconds(1)));
  EXPECT_FALSE(session->hasAPIKey("claude"));

  // A session gone before its look-up answers is not told.
  ASSERT_TRUE(secrets->setSecret("sk-1", "claude"));
  held = std::make_shared<HeldSecretStore>(secrets);
  made.secrets = held;
  session = std::make_unique<Session>(made);
  session.reset();
  held->release();
  for (auto& thread : threads) thread.join();
  spin();
}

TEST_F(KeysTest, AnAddressBeingTypedNeverReceivesThePlainKey) {
  ASSERT_TRUE(secrets->setSecret("sk-plain", "openai"));
  Session& s = start();  // the messages API is in use at start
  s.updateSettings([](AppSettings& settings) { settings.backend = "openai"; });
  for (const char* typed : {"http://1", "http://12", "http://127.0.0.1:1234/v1"}) {
    s.updateSettings([&](AppSettings& settings) { settings.openAIBaseURL = typed; });
  }
  EXPECT_EQ(**secrets->secret("openai"), "sk-plain");
  EXPECT_FALSE(*secrets->secret("openai:1"));
  EXPECT_FALSE(*secrets->secret("openai:12"));
  EXPECT_FALSE(s.hasAPIKey("openai:127.0.0.1:1234"));
}

// A keyring that refuses every read (locked, its unlock prompt dismissed), counting the asks.
class RefusingSecretStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view) override {
    ++reads;
    return std::unexpected(KeychainError::locked());
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view>, std::string_view) override {
    return std::unexpected(KeychainError::locked());
  }
  std::atomic<int> reads = 0;
};

// Typing an address asks the keyring off this thread once the typing rests, not per keystroke;
// and a read that failed once is not asked again this run, whatever address is typed next.
TEST_F(KeysTest, TypingAnAddressAsksTheKeyringOnceAndAFailedReadIsNotAskedAgain) {
  storeBackend("openai", "http://127.0.0.1:1234/v1");
  auto refusing = std::make_shared<RefusingSecretStore>();
  auto made = parts();
  made.secrets = refusing;
  session = std::make_unique<Session>(std::move(made));
  Session& s = *session;
  const int atStart = refusing->reads;
  auto type = [&](const std::string& address) {
    std::string typed;
    for (const char c : address) {
      typed += c;
      s.updateSettings([typed](AppSettings& settings) { settings.openAIBaseURL = typed; });
    }
    // The pause that writes the record is the one that looks the key up.
    EXPECT_TRUE(spinUntil([&] {
      s.settleSaves();
      return SettingsStore(std::make_shared<Preferences>(folder / "Preferences.json"), "settings").load().openAIBaseURL ==
             address;
    }));
  };
  type("http://10.0.0.7:1234/v1");
  EXPECT_TRUE(spinUntil([&] { return refusing->reads == atStart + 1; }));
  // Its answer has landed once the next pause passes with no new ask.
  type("http://10.0.0.8:8080/v1");
  type("http://10.0.0.9:8080/v1");
  session.reset();  // joins any look-up still out
  EXPECT_EQ(refusing->reads, atStart + 1);
}

TEST_F(KeysTest, AServerWithItsOwnKeyLeavesThePlainOneAlone) {
  ASSERT_TRUE(secrets->setSecret("sk-plain", "openai"));
  ASSERT_TRUE(secrets->setSecret("sk-own", "openai:127.0.0.1:1234"));
  storeBackend("openai", "http://127.0.0.1:1234/v1");
  Session& s = start();
  EXPECT_TRUE(s.hasAPIKey("openai:127.0.0.1:1234"));
  EXPECT_EQ(**secrets->secret("openai:127.0.0.1:1234"), "sk-own");
  EXPECT_EQ(**secrets->secret("openai"), "sk-plain");
}

TEST_F(KeysTest, ConnectionCheckListsTheServersModels) {
  test::TestHTTPServer server([](const test::HTTPRequest&, test::HTTPResponder& responder) {
    responder.respondJSON(200, R"({"models":[{"name":"qwen3:4b"},{"name":"nomic-embed-text"}]})");
  });
  AppSettings settings;
  settings.backend = "ollama";
  settings.ollamaBaseURL = server.url();
  store->save(settings);
  Session& s = start();
  EXPECT_EQ(check(s), ConnectionCheck::ok({"qwen3:4b", "nomic-embed-text"}));

  server.stop();
  const auto failed = check(s);
  ASSERT_TRUE(failed.failedValue());
  EXPECT_TRUE(failed.failedValue()->sentence.starts_with("Can't reach Ollama at ")) << failed.failedValue()->sentence;
}

TEST_F(KeysTest, ConnectionCheckRefusesUnusableAddressesWithoutAsking) {
  test::TestHTTPServer server([](const test::HTTPRequest&, test::HTTPResponder& responder) {
    responder.respondJSON(200, R"({"data":[]})");
  });
  Session& s = start();
  s.updateSettings([](AppSettings& settings) {
    settings.backend = "openai";
    settings.openAIBaseURL = "127.0.0.1:1234";
  });
  EXPECT_EQ(check(s), ConnectionCheck::failed(
                          "The base URL isn't a web address. It should look like http://127.0.0.1:1234/v1.",
                          ConnectionCheck::Reach::nothing));

  // A stored key is never sent over plain http to another machine.
  s.updateSettings([](AppSettings& settings) { settings.openAIBaseURL = "http://models.example.com/v1"; });
  s.setAPIKey("sk-remote", *s.keyAccount());
  EXPECT_EQ(check(s), ConnectionCheck::failed(KeySafety::plainHTTPKey, ConnectionCheck::Reach::nothing));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(KeysTest, ConnectionFailuresAreWorded) {
  test::TestHTTPServer server([](const test::HTTPRequest&, test::HTTPResponder& responder) {
    responder.respondJSON(401, R"({"error":{"message":"bad key"}})");
  });
  Session& s = start();
  s.updateSettings([&](AppSettings& settings) {
    settings.backend = "openai";
    settings.openAIBaseURL = server.url() + "/v1";
  });
  s.setAPIKey("sk-wrong", *s.keyAccount());
  EXPECT_EQ(check(s), ConnectionCheck::failed("The API key was rejected. Check it in Settings."));
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-wrong");
}

}  // namespace
}  // namespace tovik::testing

namespace tovik::testing {
namespace {

TEST_F(KeysTest, ACheckStillRunningWhenTheSessionGoesIsStoppedAndNeverAnswers) {
  std::atomic<bool> asked = false;
  test::TestHTTPServer server([&](const test::HTTPRequest&, test::HTTPResponder& responder) {
    asked = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!responder.stopToken().stop_requested() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  AppSettings settings;
  settings.backend = "ollama";
  settings.ollamaBaseURL = server.url();
  store->save(settings);
  Session& s = start();
  bool answered = false;
  s.checkConnection([&](ConnectionCheck) { answered = true; });
  ASSERT_TRUE(spinUntil([&] { return asked.load(); }));

  const auto before = std::chrono::steady_clock::now();
  session.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  for (int i = 0; i < 10; ++i) spin();
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace tovik::testing
