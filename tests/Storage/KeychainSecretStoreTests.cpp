// The Secret Service store against a real gnome-keyring on the test's private bus,
// cross-checked with secret-tool. Each test uses a service of its own, so the cases stay
// apart even when the program is run by hand on one desktop.
#include <algorithm>
#include <chrono>
#include <thread>

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "Storage/CachingSecretStore.h"
#include "Storage/DefaultKeyring.h"
#include "Storage/KeychainSecretStore.h"
#include "Storage/ScopedSecrets.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

using testing::TestDesktop;

class StorageKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVIK_REQUIRE_TEST_DESKTOP();
    ASSERT_TRUE(TestDesktop::hasName("org.freedesktop.secrets")) << "run with --keyring";
    m_service = std::string("com.tovik.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    m_store = std::make_shared<KeychainSecretStore>(m_service);
  }
  void TearDown() override {
    // Leave the desktop as the next case expects it.
    if (!TestDesktop::isRunning()) return;
    if (!TestDesktop::hasName("org.freedesktop.secrets") || TestDesktop::isKeyringLocked()) {
      TestDesktop::stopKeyring();
      TestDesktop::startKeyring();
    }
    if (m_store) m_store->removeAll();
  }

  // What secret-tool finds for a name of our service: its value, or none.
  std::optional<std::string> lookedUp(const std::string& account) const {
    auto r = TestDesktop::run({"secret-tool", "lookup", "service", m_service, "account", account});
    if (r.exitCode != 0) return std::nullopt;
    return r.out;
  }
  // How many items secret-tool sees for a name.
  size_t itemCount(const std::string& account) const {
    auto r = TestDesktop::run({"secret-tool", "search", "--all", "service", m_service, "account", account});
    size_t count = 0;
    for (size_t at = r.out.find("[/"); at != std::string::npos; at = r.out.find("[/", at + 1)) ++count;
    return count;
  }

  std::string m_service;
  std::shared_ptr<KeychainSecretStore> m_store;
};

TEST_F(StorageKeychain, NeverStoredReadsAsNone) {
  auto read = m_store->secret("nothing-here");
  ASSERT_TRUE(read.has_value()) << read.error().detail;
  EXPECT_EQ(*read, std::nullopt);
}

TEST_F(StorageKeychain, StoredValueIsTheItemOthersSee) {
  const std::string value = "sk-ant-ÄÖ ✓ with spaces";
  ASSERT_TRUE(m_store->setSecret(value, "anthropic-api-key").has_value());
  EXPECT_EQ(m_store->secret("anthropic-api-key").value(), value);
  EXPECT_EQ(lookedUp("anthropic-api-key"), value);

  // And what others remove is gone for us too.
  auto cleared = TestDesktop::run({"secret-tool", "clear", "service", m_service, "account", "anthropic-api-key"});
  ASSERT_EQ(cleared.exitCode, 0) << cleared.err;
  EXPECT_EQ(m_store->secret("anthropic-api-key").value(), std::nullopt);
}

TEST_F(StorageKeychain, StoringTwiceLeavesOneItemWithTheSecondValue) {
  ASSERT_TRUE(m_store->setSecret("first", "k").has_value());
  ASSERT_TRUE(m_store->setSecret("second", "k").has_value());
  EXPECT_EQ(itemCount("k"), 1u);
  EXPECT_EQ(lookedUp("k"), "second");
  EXPECT_EQ(m_store->accounts(), std::vector<std::string>{"k"});
}

TEST_F(StorageKeychain, EmptyOrNoneRemovesTheItem) {
  for (std::optional<std::string_view> removal : {std::optional<std::string_view>(""), std::optional<std::string_view>()}) {
    ASSERT_TRUE(m_store->setSecret("v", "k").has_value());
    ASSERT_TRUE(m_store->setSecret(removal, "k").has_value());
    EXPECT_EQ(lookedUp("k"), std::nullopt);
    EXPECT_EQ(itemCount("k"), 0u);
    EXPECT_EQ(m_store->secret("k").value(), std::nullopt);
  }
  EXPECT_TRUE(m_store->setSecret("", "never-stored").has_value());
}

TEST_F(StorageKeychain, ScopedNamesCarryTheUser) {
  ScopedSecrets scoped(m_store, "USER-1");
  ASSERT_TRUE(scoped.setSecret("code", "memory-key").has_value());
  EXPECT_EQ(lookedUp("memory-key@USER-1"), "code");
  EXPECT_EQ(lookedUp("memory-key"), std::nullopt);
  EXPECT_EQ(m_store->accounts(), std::vector<std::string>{"memory-key@USER-1"});
  EXPECT_EQ(scoped.secret("memory-key").value(), "code");
}

TEST_F(StorageKeychain, AccountsAndRemoveAllStayWithinTheService) {
  EXPECT_TRUE(m_store->accounts().empty());
  EXPECT_TRUE(m_store->removeAll());

  KeychainSecretStore other(m_service + ".other");
  ASSERT_TRUE(other.setSecret("keep", "x").has_value());
  for (const char* name : {"a", "connection:jira", "account-session"}) {
    ASSERT_TRUE(m_store->setSecret(std::string("v-") + name, name).has_value());
  }
  auto names = m_store->accounts();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "account-session", "connection:jira"}));

  EXPECT_TRUE(m_store->removeAll());
  EXPECT_TRUE(m_store->accounts().empty());
  EXPECT_EQ(other.secret("x").value(), "keep");
  EXPECT_TRUE(other.removeAll());
}

TEST_F(StorageKeychain, BytesThatAreNotUTF8ReadWithReplacementCharacters) {
  static const SecretSchema schema = {"com.tovik.app.Secret",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  const char bytes[] = "ok\xff\xfe-end";
  SecretValue* value = secret_value_new(bytes, sizeof bytes - 1, "application/octet-stream");
  GError* error = nullptr;
  secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error, "service",
                                    m_service.c_str(), "account", "raw", nullptr);
  secret_value_unref(value);
  ASSERT_EQ(error, nullptr) << error->message;
  auto read = m_store->secret("raw");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->value(), "ok\xEF\xBF\xBD\xEF\xBF\xBD-end");
}

// A locked keyring is an error, never "nothing stored"; a write that fails there loses
// nothing.
TEST_F(StorageKeychain, LockedKeyringFailsAndKeepsTheOldValue) {
  ASSERT_TRUE(m_store->setSecret("old", "k").has_value());
  ASSERT_TRUE(TestDesktop::lockKeyring());

  auto read = m_store->secret("k");
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().isLocked()) << read.error().domain << " " << read.error().status << " "
                                       << read.error().detail;
  auto absent = m_store->secret("never-stored");
  EXPECT_TRUE(absent.has_value() && !*absent) << "a name with no item is still just absent";

  auto written = m_store->setSecret("new", "k");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().isLocked()) << written.error().detail;
  auto removed = m_store->setSecret("", "k");
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(removed.error().isLocked());
  EXPECT_FALSE(m_store->removeAll());

  CachingSecretStore cache(m_store);
  EXPECT_FALSE(cache.secret("k").has_value());

  // Unlocked again (the desktop restarts the keyring with the login password).
  ASSERT_TRUE(TestDesktop::stopKeyring());
  ASSERT_TRUE(TestDesktop::startKeyring());
  ASSERT_FALSE(TestDesktop::isKeyringLocked());
  EXPECT_EQ(m_store->secret("k").value(), "old");
  EXPECT_EQ(cache.secret("k").value(), "old") << "the failed read was not cached";
}

TEST_F(StorageKeychain, MissingSecretServiceIsAnError) {
  ASSERT_TRUE(m_store->setSecret("kept", "k").has_value());
  ASSERT_TRUE(TestDesktop::stopKeyring());

  auto read = m_store->secret("k");
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().isServiceMissing()) << read.error().domain << " " << read.error().detail;
  auto written = m_store->setSecret("v", "k");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().isServiceMissing()) << written.error().detail;
  EXPECT_FALSE(m_store->setSecret(std::nullopt, "k").has_value());
  EXPECT_TRUE(m_store->accounts().empty());
  EXPECT_FALSE(m_store->removeAll());

  ASSERT_TRUE(TestDesktop::startKeyring());
  EXPECT_EQ(m_store->secret("k").value(), "kept");
}

// A keyring whose daemon hangs keeps its name on the bus and answers nothing: asking to unlock
// it says it failed once the reach limit has passed, not after the bus's limit for each call.
TEST_F(StorageKeychain, AKeyringThatDoesNotAnswerFailsWithinTheReachLimit) {
  ASSERT_TRUE(TestDesktop::pauseKeyring(true));
  struct Resume {
    ~Resume() { TestDesktop::pauseKeyring(false); }
  } resume;
  const auto started = std::chrono::steady_clock::now();
  const DefaultKeyring::Unlocking answer = DefaultKeyring::unlock({}, std::chrono::milliseconds(500));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(answer.answer, DefaultKeyring::Unlocking::Answer::failed) << answer.detail;
  // Generous: the bus's own limit is 25 s a call.
  EXPECT_LT(took, std::chrono::seconds(10)) << answer.detail;
}

TEST_F(StorageKeychain, CallsFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      const std::string name = "thread-" + std::to_string(t);
      for (int i = 0; i < 5; ++i) {
        const std::string value = name + "-" + std::to_string(i);
        EXPECT_TRUE(m_store->setSecret(value, name).has_value());
        auto read = m_store->secret(name);
        ASSERT_TRUE(read.has_value()) << read.error().detail;
        EXPECT_EQ(*read, value);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(m_store->accounts().size(), 4u);
}

TEST_F(StorageKeychain, CacheOverTheKeychainAsksOncePerName) {
  CachingSecretStore cache(m_store);
  ASSERT_TRUE(cache.setSecret("v1", "k").has_value());
  EXPECT_EQ(lookedUp("k"), "v1");
  EXPECT_EQ(cache.secret("missing").value(), std::nullopt);
  // Changes made past the cache are not seen for cached names.
  ASSERT_TRUE(m_store->setSecret("behind", "k").has_value());
  ASSERT_TRUE(m_store->setSecret("appeared", "missing").has_value());
  EXPECT_EQ(cache.secret("k").value(), "v1");
  EXPECT_EQ(cache.secret("missing").value(), std::nullopt);
}

}  // namespace
}  // namespace tovik
