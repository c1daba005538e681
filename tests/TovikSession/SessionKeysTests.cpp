// Back-end keys and the connection check.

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
                          "The base URL isn't a web address. It should look like http://127.0.0.1:1234/v1."));

  // A stored key is never sent over plain http to another machine.
  s.updateSettings([](AppSettings& settings) { settings.openAIBaseURL = "http://models.example.com/v1"; });
  s.setAPIKey("sk-remote", *s.keyAccount());
  EXPECT_EQ(check(s), ConnectionCheck::failed(KeySafety::plainHTTPKey));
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
