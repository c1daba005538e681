/*
 * Checks how stored settings turn into a working model client: which backend a name resolves to,
 * which models are offered, which account holds the key, and what goes over the wire. The first
 * three tests call the resolving functions directly with settings built by withBackend. The
 * fixture tests then pass such settings to a BrainFactory, let the client call a local HTTP
 * server, and read the recorded request to see the path and key header. The factory and the tests
 * share one in-memory secret store, so a key set in a test reaches clients that already exist.
 */
#include <gtest/gtest.h>

#include "Storage/InMemorySecretStore.h"
#include "TovikKit/session/BackendKind.h"
#include "TovikKit/session/BrainFactory.h"
#include "support/TestHTTPServer.h"

namespace tovik {
namespace {

// The default arguments come from a fresh AppSettings, so a test that names only a backend keeps
// the standard addresses for both servers.
AppSettings withBackend(std::string backend, std::string openAI = AppSettings{}.openAIBaseURL,
                        std::string ollama = AppSettings{}.ollamaBaseURL) {
  AppSettings settings;
  settings.backend = std::move(backend);
  settings.openAIBaseURL = std::move(openAI);
  settings.ollamaBaseURL = std::move(ollama);
  return settings;
}

// The name is matched exactly and then checked against the personal flag; whatever fails either
// step becomes claude. So "claudeCode" gives claude when personal is false and claudeCode when it
// is true, while "Ollama" misses on its capital letter even with personal set.
TEST(BackendKind, InUseFallsBackToTheMessagesAPI) {
  struct Row {
    std::string backend;
    bool personal;
    BackendKind expected;
  };
  for (const Row& row : std::vector<Row>{{"ollama", false, BackendKind::ollama},
                                         {"openai", false, BackendKind::openai},
                                         {"claudeCode", false, BackendKind::claude},
                                         {"antigravity", false, BackendKind::claude},
                                         {"claudeCode", true, BackendKind::claudeCode},
                                         {"Ollama", true, BackendKind::claude},
                                         {"", false, BackendKind::claude}}) {
    EXPECT_EQ(Backends::inUse(withBackend(row.backend), row.personal), row.expected) << row.backend;
  }
  // The order matters here as well as the content, because vectors compare element by element.
  EXPECT_EQ(Backends::offered(false),
            (std::vector<BackendKind>{BackendKind::claude, BackendKind::ollama, BackendKind::openai}));
  EXPECT_EQ(Backends::offered(true).size(), 5u);
}

TEST(ModelChoices, UsableLabelPickOptions) {
  // When filtering would leave nothing, the whole list comes back, so a server that has only
  // embedding models still shows them.
  EXPECT_EQ(ModelChoices::usable({"text-embedding-3", "nomic-embed-text"}),
            (std::vector<std::string>{"text-embedding-3", "nomic-embed-text"}));
  // Speech, image and embedding models are dropped and the second "gpt-4o" is merged into the
  // first. "mattsson" contains the letters "tts" but stays, so the match must not be a plain
  // substring search.
  EXPECT_EQ(ModelChoices::usable({"gpt-4o", "gpt-4o-mini-tts", "dall-e-3", "mattsson", "gpt-4o", "text-embedding-3"}),
            (std::vector<std::string>{"gpt-4o", "mattsson"}));

  // The prefix is removed only if something remains after it; a bare "models/" would otherwise
  // give an empty label.
  EXPECT_EQ(ModelChoices::label("models/"), "models/");
  EXPECT_EQ(ModelChoices::label("models/gemini-2.5-pro"), "gemini-2.5-pro");

  const AppSettings local = withBackend("openai", "http://localhost:1234/v1");
  // A model is picked unasked only when the current choice is blank, the list has an entry and the
  // openai backend points at this machine. The blank may be whitespace, as here. Each of the next
  // four lines breaks one of those conditions and expects no pick.
  EXPECT_EQ(ModelChoices::pick({"a", "b"}, " \t", local, false), "a");
  EXPECT_FALSE(ModelChoices::pick({"a"}, "z", local, false));
  EXPECT_FALSE(ModelChoices::pick({"a"}, "", withBackend("claude"), false));
  EXPECT_FALSE(ModelChoices::pick({"a"}, "", withBackend("openai", "https://api.openai.com/v1"), false));
  EXPECT_FALSE(ModelChoices::pick({}, "", local, false));

  EXPECT_EQ(ModelChoices::options({}, "", BackendKind::claude), ModelChoices::claude());
  // A model of the user's own that is missing from the known list is put in front of it, so it can
  // still be shown as selected.
  auto options = ModelChoices::options({}, "my-model", BackendKind::claude);
  ASSERT_EQ(options.size(), 5u);
  EXPECT_EQ(options.front(), "my-model");
}

TEST(KeyAccount, OneAccountPerServer) {
  struct Row {
    AppSettings settings;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows{
      {withBackend("claude"), "claude"},
      {withBackend("mystery"), "claude"},
      {withBackend("ollama"), std::nullopt},
      {withBackend("openai", " https://API.OpenAI.com/v1 \n"), "openai:api.openai.com"},
      {withBackend("openai", "http://api.openai.com/other"), "openai:api.openai.com"},
      {withBackend("openai", "http://127.0.0.1:1234/v1"), "openai:127.0.0.1:1234"},
      {withBackend("openai", "http://[::1]:8080"), "openai:::1:8080"},
      {withBackend("openai", "no host here"), std::nullopt},
      {withBackend("openai", ""), std::nullopt},
      {withBackend("openai", "localhost:1234"), std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(KeyAccount::name(row.settings, false), row.expected) << row.settings.openAIBaseURL;
}

// Makes clients against a local server and records what reached it.
class BrainFactoryTest : public ::testing::Test {
 protected:
  BrainFactoryTest()
      : server([](const test::HTTPRequest& request, test::HTTPResponder& responder) {
          // Ollama lists its models under this path; any other path gets the list format of an
          // OpenAI-compatible server.
          if (request.path.ends_with("/api/tags")) {
            responder.respondJSON(200, R"({"models":[{"name":"llama3:8b"}]})");
          } else {
            responder.respondJSON(200, R"({"object":"list","data":[{"id":"m1","object":"model"}]})");
          }
        }) {}

  // Turns personal off whatever the caller passed, so tests that need it on construct BrainFactory
  // themselves. The options are taken by value, which leaves the caller's copy unchanged.
  BrainFactory factory(BrainFactory::Options options = {}) {
    options.personal = false;
    return BrainFactory(secrets, std::move(options));
  }

  std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
  test::TestHTTPServer server;
};

TEST_F(BrainFactoryTest, OpenAICompatibleClientReadsItsKeyWhenItAsks) {
  const AppSettings settings = withBackend("openai", "  " + server.url() + "/v1  ");
  // The factory is a temporary that ends with this statement, so the client has to work without
  // it.
  const auto brain = factory().make(settings);
  ASSERT_TRUE(brain->checkConnection());
  // With no key stored the header reads as empty, not as "Bearer" with nothing after it.
  EXPECT_EQ(server.requests().back().header("authorization"), "");

  // A key stored after the client was made is used on its next request.
  const std::string account = *KeyAccount::name(settings, false);
  ASSERT_TRUE(secrets->setSecret("sk-local", account));
  ASSERT_TRUE(brain->checkConnection());
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-local");
  EXPECT_EQ(server.requests().back().path, "/v1/models");
}

TEST_F(BrainFactoryTest, OllamaAddressFallsBackToTheLoopbackDefault) {
  // The tab and the space around the address have to be trimmed before the request path is added,
  // or the server would not be reached.
  const auto models = factory().make(withBackend("ollama", "", "\t" + server.url() + " "))->checkConnection();
  ASSERT_TRUE(models);
  EXPECT_EQ(*models, std::vector<std::string>{"llama3:8b"});
}

TEST_F(BrainFactoryTest, KeyRules) {
  const AppSettings remotePlain = withBackend("openai", "http://models.example.com/v1");
  ASSERT_TRUE(secrets->setSecret("sk-remote", *KeyAccount::name(remotePlain, false)));
  // Never handed to a client that would send it in the clear to another machine.
  EXPECT_FALSE(BrainFactory::key(remotePlain, *secrets, false));
  // The scheme is not part of the account name, so this finds the key stored above for the http
  // address. Only the encrypted address gets it.
  const AppSettings remoteTLS = withBackend("openai", "https://models.example.com/v1");
  EXPECT_EQ(BrainFactory::key(remoteTLS, *secrets, false), "sk-remote");

  // An empty secret counts as no key, so callers need not tell the two apart.
  ASSERT_TRUE(secrets->setSecret("", "claude"));
  EXPECT_FALSE(BrainFactory::key(withBackend("claudeCode"), *secrets, false));
  ASSERT_TRUE(secrets->setSecret("sk-ant", "claude"));
  EXPECT_EQ(BrainFactory::key(withBackend("unknown"), *secrets, false), "sk-ant");
  // An address without a host has no account, so there is nothing to look up.
  EXPECT_FALSE(BrainFactory::key(withBackend("openai", "has a space"), *secrets, false));
}

TEST_F(BrainFactoryTest, AgentProgramsUseTheirMakerOnlyWhenOffered) {
  int made = 0;
  // This client is only compared by identity and is never asked anything; any client would do.
  auto shared = factory().make(withBackend("ollama", server.url()));
  BrainFactory::Options options;
  options.claudeCode = [&] {
    ++made;
    return shared;
  };
  options.claudeBaseURL = server.url();
  BrainFactory notOffered = factory(options);
  // With personal off the maker must not even be called, which the counter confirms.
  EXPECT_NE(notOffered.make(withBackend("claudeCode")), shared);
  EXPECT_EQ(made, 0);

  // An agent program without its maker falls back to the messages API and its key.
  BrainFactory::Options noMaker;
  noMaker.personal = true;
  noMaker.claudeBaseURL = server.url();
  ASSERT_TRUE(secrets->setSecret("sk-ant", "claude"));
  (void)BrainFactory(secrets, noMaker).make(withBackend("claudeCode"))->checkConnection();
  // Only the recorded request matters here, so the result of the check is dropped.
  EXPECT_EQ(server.requests().back().header("x-api-key"), "sk-ant");

  options.personal = true;
  BrainFactory offered(secrets, options);
  EXPECT_EQ(offered.make(withBackend("claudeCode")), shared);
  EXPECT_EQ(offered.make(withBackend("claudeCode")), shared);
  // The maker runs once for each make call; the factory keeps no earlier client.
  EXPECT_EQ(made, 2);
}

}  // namespace
}  // namespace tovik
