// The quick picker's steps over a real Session: a key the keyring refuses stays in the field
// and is told, looking again for the chosen card, and the local model's download as it
// feeds the card.

#include <gtest/gtest.h>

#include <atomic>

#include "SessionFixture.h"
#include "TovikKit/setup/QuickAIPicker.h"
#include "support/TestHTTPServer.h"

namespace tovik::testing {
namespace {

class PickerStepsTest : public SessionTest {
 protected:
  Session& startWith(std::string backend, std::string address) {
    AppSettings settings;
    settings.backend = std::move(backend);
    settings.ollamaBaseURL = address;
    store->save(settings);
    return start();
  }

  // Uses a key as the card does, and waits for the keyring's answer (it comes back later).
  bool acceptAndWait(QuickAIPicker& picker, const std::string& key) {
    bool settled = false;
    picker.accept(key, [&settled] { settled = true; });
    return spinUntil([&settled] { return settled; });
  }
};

const std::string kAnthropicKey = "sk-ant-" + std::string(60, 'a');


TEST_F(PickerStepsTest, AKeyTheKeyringRefusesStaysInTheFieldAndIsTold) {
  Session& s = startWith("claude", "");
  QuickAIPicker picker(s);
  secrets->failWrites = true;
  picker.setKeyDraft("  " + kAnthropicKey);
  ASSERT_TRUE(acceptAndWait(picker, "  " + kAnthropicKey));
  EXPECT_EQ(picker.state().keyDraft, kAnthropicKey);
  EXPECT_EQ(picker.state().problem, QuickAIPicker::keyNotStored);
  EXPECT_TRUE(s.storedKeys().empty());

  // A refused write that leaves an older key behind is still a refusal.
  secrets->failWrites = false;
  s.setAPIKey("sk-ant-old" + std::string(40, 'b'), "claude");
  secrets->failWrites = true;
  ASSERT_TRUE(acceptAndWait(picker, kAnthropicKey));
  EXPECT_EQ(picker.state().keyDraft, kAnthropicKey);
  EXPECT_EQ(picker.state().problem, QuickAIPicker::keyNotStored);

  secrets->failWrites = false;
  ASSERT_TRUE(acceptAndWait(picker, kAnthropicKey));
  EXPECT_EQ(picker.state().keyDraft, "");
  EXPECT_EQ(secrets->secret("claude").value(), kAnthropicKey);
}

TEST_F(PickerStepsTest, LookingChecksOnlyWhatCanBeChecked) {
  test::TestHTTPServer server([](const test::HTTPRequest&, test::HTTPResponder& r) {
    r.respondJSON(200, R"({"models":[{"name":"llama3"}]})");
  });
  Session& s = startWith("claude", server.url());
  QuickAIPicker picker(s);
  std::optional<bool> told;
  picker.look([&](bool ready) { told = ready; });
  EXPECT_EQ(told, false);  // no key: nothing to check
  picker.select(QuickAI::local);
  told.reset();
  picker.look([&](bool ready) { told = ready; });
  ASSERT_TRUE(spinUntil([&] { return told.has_value(); }));
  EXPECT_EQ(told, true);
  EXPECT_TRUE(picker.state().ready);
  EXPECT_EQ(s.settings().model, "llama3");
}

TEST_F(PickerStepsTest, TheDownloadFeedsTheCardAndEndsWithACheck) {
  std::atomic<bool> listed = false;
  test::TestHTTPServer server([&](const test::HTTPRequest&, test::HTTPResponder& r) {
    r.respondJSON(200, listed ? R"({"models":[{"name":"qwen3:4b"}]})" : R"({"models":[]})");
  });
  Session& s = startWith("ollama", server.url());
  QuickAIPicker picker(s);
  std::optional<bool> told;
  picker.look([&](bool ready) { told = ready; });
  ASSERT_TRUE(spinUntil([&] { return told.has_value(); }));
  EXPECT_EQ(picker.state().ollamaRunning, true);
  EXPECT_FALSE(picker.state().ollamaHasModels);

  picker.downloadStarted();
  EXPECT_EQ(picker.state().downloading, std::optional<std::optional<double>>(std::optional<double>()));
  picker.downloadProgress(0.25);
  EXPECT_EQ(picker.state().downloading, std::optional<std::optional<double>>(0.25));
  picker.downloadEnded("Ollama could not download the model: disk full.");
  EXPECT_FALSE(picker.state().downloading);
  EXPECT_EQ(picker.state().problem, "Ollama could not download the model: disk full.");
  picker.downloadProgress(0.5);  // a late report of an ended download is dropped
  EXPECT_FALSE(picker.state().downloading);

  picker.downloadStarted();
  EXPECT_EQ(picker.state().problem, "");
  listed = true;
  told.reset();
  picker.downloadEnded(std::nullopt, [&](bool ready) { told = ready; });
  ASSERT_TRUE(spinUntil([&] { return told.has_value(); }));
  EXPECT_EQ(told, true);
  EXPECT_TRUE(picker.state().ready);
  EXPECT_EQ(s.settings().model, "qwen3:4b");
}

}  // namespace
}  // namespace tovik::testing
