// The in-memory store, the user scope and the cache, each on its own.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Storage/CachingSecretStore.h"
#include "Storage/InMemorySecretStore.h"
#include "Storage/ScopedSecrets.h"

namespace tovik {
namespace {

// Stands in for the Secret Service: counts the calls and fails them on demand.
class CountingStore final : public SecretStore {
 public:
  // The count goes up before the failure check, so a refused call counts as well.
  // FailedReadIsPassedOnAndNotCached relies on this when it expects 2 reads, one of them failed.
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    ++reads;
    if (failWith) return std::unexpected(*failWith);
    return m_inner.secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value,
                                               std::string_view name) override {
    ++writes;
    if (failWith) return std::unexpected(*failWith);
    return m_inner.setSecret(value, name);
  }

  // Atomic because the thread test reaches this store from eight threads through one cache.
  // failWith is a plain optional, so set or reset it only while no other thread is calling.
  std::atomic<int> reads = 0;
  std::atomic<int> writes = 0;
  // While this holds an error, both methods return it without touching m_inner, so values stored
  // earlier survive a failure and can be read again after reset().
  std::optional<KeychainError> failWith;

 private:
  InMemorySecretStore m_inner;
};

const KeychainError kLocked = KeychainError::locked();
const KeychainError kNoService{2, "g-dbus-error-quark", "The name org.freedesktop.secrets was not provided"};

TEST(StorageInMemorySecrets, StoresReplacesAndRemoves) {
  InMemorySecretStore store;
  // A name never stored is a success holding nullopt, not an error. value() throws on an error, so
  // the line checks both.
  EXPECT_EQ(store.secret("k").value(), std::nullopt);
  ASSERT_TRUE(store.setSecret("one", "k").has_value());
  ASSERT_TRUE(store.setSecret("two", "k").has_value());
  EXPECT_EQ(store.secret("k").value(), "two");
  // Writing an empty string removes the entry: the next read gives nullopt rather than "". Callers
  // therefore can't store an empty secret.
  ASSERT_TRUE(store.setSecret("", "k").has_value());
  EXPECT_EQ(store.secret("k").value(), std::nullopt);
  ASSERT_TRUE(store.setSecret("three", "k").has_value());
  ASSERT_TRUE(store.setSecret(std::nullopt, "k").has_value());
  EXPECT_EQ(store.secret("k").value(), std::nullopt);
}

TEST(StorageKeychainError, EqualByCodeNotByWords) {
  // Code and domain match and only the message differs, so the two compare equal.
  EXPECT_EQ(kNoService, (KeychainError{2, "g-dbus-error-quark", "other words"}));
  EXPECT_NE(kNoService, kLocked);
  EXPECT_TRUE(kLocked.isLocked());
  EXPECT_FALSE(kLocked.isServiceMissing());
  EXPECT_TRUE(kNoService.isServiceMissing());
}

TEST(StorageScopedSecrets, PutsTheUserBehindEveryName) {
  EXPECT_EQ(ScopedSecrets::name("memory-key", "U1"), "memory-key@U1");
  auto base = std::make_shared<InMemorySecretStore>();
  ScopedSecrets alice(base, "alice");
  ScopedSecrets bob(base, "bob");
  ASSERT_TRUE(alice.setSecret("a-key", "memory-key").has_value());
  EXPECT_EQ(base->secret("memory-key@alice").value(), "a-key");
  // The bare name stays absent in the base store, so a scoped write can't be picked up by code
  // that reads without a user.
  EXPECT_EQ(base->secret("memory-key").value(), std::nullopt);
  EXPECT_EQ(bob.secret("memory-key").value(), std::nullopt);
  EXPECT_EQ(alice.secret("memory-key").value(), "a-key");
  ASSERT_TRUE(alice.setSecret("", "memory-key").has_value());
  EXPECT_EQ(base->secret("memory-key@alice").value(), std::nullopt);
}

class StorageCachingSecrets : public ::testing::Test {
 protected:
  // Must stay declared above m_cache: members are initialised in declaration order, and m_cache is
  // built from this pointer.
  std::shared_ptr<CountingStore> m_backing = std::make_shared<CountingStore>();
  CachingSecretStore m_cache{m_backing};
};

TEST_F(StorageCachingSecrets, AbsenceIsCachedToo) {
  EXPECT_EQ(m_cache.secret("never").value(), std::nullopt);
  EXPECT_EQ(m_cache.secret("never").value(), std::nullopt);
  EXPECT_EQ(m_backing->reads, 1);
}

TEST_F(StorageCachingSecrets, WritesAreServedFromMemory) {
  ASSERT_TRUE(m_cache.setSecret("v1", "k").has_value());
  EXPECT_EQ(m_cache.secret("k").value(), "v1");
  ASSERT_TRUE(m_cache.setSecret("", "k").has_value());
  EXPECT_EQ(m_cache.secret("k").value(), std::nullopt);
  ASSERT_TRUE(m_cache.setSecret("v2", "k").has_value());
  ASSERT_TRUE(m_cache.setSecret(std::nullopt, "k").has_value());
  EXPECT_EQ(m_cache.secret("k").value(), std::nullopt);
  // Each write, removals included, leaves its outcome in the cache, so none of the three lookups
  // reaches the backing store.
  EXPECT_EQ(m_backing->reads, 0);
  EXPECT_EQ(m_backing->writes, 4);
}

TEST_F(StorageCachingSecrets, FailedReadIsPassedOnAndNotCached) {
  // Written straight to the backing store, past the cache, so that the cache has no entry for "k"
  // and its first lookup must go through to the failing store.
  ASSERT_TRUE(m_backing->setSecret("stored", "k").has_value());
  m_backing->failWith = kLocked;
  auto failed = m_cache.secret("k");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), kLocked);

  m_backing->failWith.reset();
  EXPECT_EQ(m_cache.secret("k").value(), "stored");
  EXPECT_EQ(m_backing->reads, 2);
}

TEST_F(StorageCachingSecrets, FailedWriteLeavesTheCacheAsItWas) {
  ASSERT_TRUE(m_cache.setSecret("old", "k").has_value());
  m_backing->failWith = kNoService;
  auto failed = m_cache.setSecret("new", "k");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), kNoService);
  // A failed removal must not drop the entry either. The backing store still fails here, so "old"
  // can only come from memory, which the zero read count confirms.
  ASSERT_FALSE(m_cache.setSecret("", "k").has_value());
  EXPECT_EQ(m_cache.secret("k").value(), "old");
  EXPECT_EQ(m_backing->reads, 0);
}

TEST_F(StorageCachingSecrets, ManyThreadsReadAndWriteAtOnce) {
  std::vector<std::thread> threads;
  // Eight threads share four names, so each name has two rivals: threads 1 and 5 both use "name1"
  // and write "v1" and "v5".
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      const std::string name = "name" + std::to_string(t % 4);
      for (int i = 0; i < 200; ++i) {
        // True at i = 0, so a thread writes its name before its first read, then again on every
        // tenth round, 20 writes in all.
        if (i % 10 == 0) {
          EXPECT_TRUE(m_cache.setSecret("v" + std::to_string(t), name).has_value());
        }
        auto read = m_cache.secret(name);
        // A fatal assertion returns only from this lambda: it ends this thread's loop while the
        // others run on.
        ASSERT_TRUE(read.has_value());
        if (*read) {
          EXPECT_EQ(read->value()[0], 'v');
        }
      }
    });
  }
  // Joining comes before the final check so no writer is still running, and because destroying a
  // joinable std::thread terminates the program.
  for (auto& thread : threads) thread.join();
  // Writers racing on one name may leave cache and backing with different winners; the
  // cache never holds a value nobody wrote.
  for (int n = 0; n < 4; ++n) {
    auto cached = m_cache.secret("name" + std::to_string(n)).value();
    ASSERT_TRUE(cached);
    EXPECT_TRUE(*cached == "v" + std::to_string(n) || *cached == "v" + std::to_string(n + 4)) << *cached;
  }
}

}  // namespace
}  // namespace tovik
