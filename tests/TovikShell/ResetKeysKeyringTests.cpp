// The keys a factory reset removes, over a real gnome-keyring on the test's private bus,
// cross-checked with secret-tool. The daemon is stopped (SIGSTOP, as a hung keyring) while the
// reset asks for its keys; the next start's readers get none of them while it stays stopped,
// and once it answers the removal lands and the mark goes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "Storage/KeychainSecretStore.h"
#include "TovikKit/shell/ResetKeys.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

using testing::TestDesktop;

class ResetKeysKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVIK_REQUIRE_TEST_DESKTOP();
    ASSERT_TRUE(TestDesktop::hasName("org.freedesktop.secrets")) << "run with --keyring";
    service = std::string("com.tovik.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    keychain = std::make_shared<KeychainSecretStore>(service);
    char pattern[] = "/tmp/tovik-reset-keyring-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    mark = folder / "reset-keys-due.json";
  }
  void TearDown() override {
    if (m_paused) TestDesktop::pauseKeyring(false);
    if (keychain) keychain->removeAll();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  // The item as another program sees it in the keyring.
  std::optional<std::string> lookedUp(const std::string& name) const {
    auto r = TestDesktop::run({"secret-tool", "lookup", "service", service, "account", name});
    if (r.exitCode != 0) return std::nullopt;
    return r.out;
  }
  void pause(bool paused) {
    ASSERT_TRUE(TestDesktop::pauseKeyring(paused));
    m_paused = paused;
  }

  std::string service;
  std::shared_ptr<KeychainSecretStore> keychain;
  std::filesystem::path folder;
  std::filesystem::path mark;

 private:
  bool m_paused = false;
};

TEST_F(ResetKeysKeyring, KeysAHungKeyringDidNotRemoveAreNeverReadAndGoOnceItAnswers) {
  ASSERT_TRUE(keychain->setSecret("the erased memory's key", "memory-key@u1"));
  ASSERT_TRUE(keychain->setSecret("sk-erased", "openai-api-key@u1"));
  ASSERT_TRUE(keychain->setSecret("another user's key", "memory-key@u2"));
  const std::vector<ResetKeys::Batch> batches = {{service, "@u1"}};

  // The reset: marked first, then given up on at its limit, not the bus's 25 s.
  pause(true);
  ASSERT_TRUE(ResetKeys::mark(mark, batches));
  const auto asked = std::chrono::steady_clock::now();
  const auto outcome = ResetKeys::removeWithin(ResetKeys::desktop(), batches, std::chrono::seconds(2), {});
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_FALSE(outcome.removed);
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->isUnanswered()) << outcome.error->detail;
  std::printf("the reset waited %lld ms for the stopped keyring\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
  EXPECT_LT(waited, std::chrono::seconds(20)) << "the reset waited for the bus's own limit";

  // The next start, the keyring still stopped: nothing of the reset's is read.
  ResetKeys next;
  std::jthread worker;
  next.start(ResetKeys::Due{.mark = mark,
                            .keyring = ResetKeys::desktop(),
                            .readersDeadline = ResetKeys::Clock::now() + std::chrono::milliseconds(500),
                            .every = std::chrono::milliseconds(200)},
             [&](std::function<void(std::stop_token)> work) { worker = std::jthread(std::move(work)); });
  auto reader = next.awaited(service, keychain);
  const auto reading = std::chrono::steady_clock::now();
  const auto read = reader->secret("memory-key@u1");
  ASSERT_FALSE(read) << "the erased memory's key was read: " << read->value_or("none");
  // Refused by the mark, not left to the stopped keyring's bus.
  EXPECT_LT(std::chrono::steady_clock::now() - reading, std::chrono::seconds(20)) << "the reader asked the keyring";
  EXPECT_TRUE(next.isDue());
  EXPECT_TRUE(std::filesystem::exists(mark));

  // It answers: the queued calls run, the removal lands and the mark goes.
  pause(false);
  for (int i = 0; i < 600 && next.isDue(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(next.isDue()) << "the removal never landed";
  EXPECT_FALSE(std::filesystem::exists(mark));
  EXPECT_EQ(lookedUp("memory-key@u1"), std::nullopt);
  EXPECT_EQ(lookedUp("openai-api-key@u1"), std::nullopt);
  EXPECT_TRUE(lookedUp("memory-key@u2").value_or("").starts_with("another user's key")) << "a key outside the reset went";
  EXPECT_EQ(reader->secret("memory-key@u1").value_or("unread"), std::nullopt);
}

}  // namespace
}  // namespace tovik
