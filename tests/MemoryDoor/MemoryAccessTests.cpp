#include "MemoryDoor/MemoryAccess.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <fstream>

#include "Storage/InMemorySecretStore.h"
#include "TempFolder.h"

using namespace tovik;
using Kind = MemoryAccess::Problem::Kind;

namespace {

class RefusingSecrets final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view) override {
    return std::optional<std::string>();
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view>, std::string_view) override {
    return std::unexpected(KeychainError::locked());
  }
};

// A keyring whose reads fail while `unreadable` is set; writes go through.
class UnreadableSecrets final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    if (unreadable) return std::unexpected(KeychainError::locked());
    return inner.secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    ++writes;
    return inner.setSecret(value, name);
  }
  InMemorySecretStore inner;
  bool unreadable = false;
  int writes = 0;
};

struct AccessFixture : ::testing::Test {
  test::TempFolder temp;
  InMemorySecretStore secrets;
  std::filesystem::path folder = temp.path / "Memory";
  std::filesystem::path index = temp.path / "MemoryIndex.sqlite";

  std::expected<std::unique_ptr<Memories>, MemoryAccess::Problem> open(std::optional<std::string> code = std::nullopt,
                                                                      bool anew = false) {
    return MemoryAccess::open(folder, index, secrets, code, anew);
  }
  std::optional<std::string> stored() { return *secrets.secret("memory-key"); }
};

}  // namespace

TEST_F(AccessFixture, AnEmptyFolderGetsANewVaultAndItsKeyIsKept) {
  auto memories = open();
  ASSERT_TRUE(memories);
  auto key = MemoryAccess::key(secrets);
  ASSERT_TRUE(key);
  EXPECT_EQ(stored(), key->recoveryCode());
  EXPECT_TRUE(MemoryVault::open(folder, *key));
  // Opening again uses the kept key.
  memories->reset();
  EXPECT_TRUE(open());
}

TEST_F(AccessFixture, KeptKeyWithoutAVaultIsMissingUnlessStartingAnew) {
  MemoryKey known;
  ASSERT_TRUE(secrets.setSecret(known.recoveryCode(), "memory-key"));
  EXPECT_EQ(open().error().kind, Kind::missing);
  ASSERT_TRUE(open(std::nullopt, true));
  EXPECT_TRUE(MemoryVault::open(folder, known));  // made with the kept key, not a new one
}

TEST_F(AccessFixture, AVaultTheKeptKeyDoesNotOpenNeedsTheCode) {
  MemoryKey real;
  ASSERT_TRUE(MemoryVault::open(folder, real));
  EXPECT_EQ(open().error().kind, Kind::needsRecoveryCode);  // no key kept
  ASSERT_TRUE(secrets.setSecret(MemoryKey().recoveryCode(), "memory-key"));
  EXPECT_EQ(open().error().kind, Kind::needsRecoveryCode);  // a key that does not open it
}

TEST_F(AccessFixture, TypedCodes) {
  MemoryKey real;
  ASSERT_TRUE(MemoryVault::open(folder, real));
  EXPECT_EQ(open("not a code!").error().kind, Kind::wrongCode);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(open(MemoryKey().recoveryCode()).error().kind, Kind::wrongCode);
  EXPECT_EQ(stored(), std::nullopt);

  std::string sloppy;
  for (char c : real.recoveryCode()) {
    if (c == '-') sloppy += "  ";
    else sloppy.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  ASSERT_TRUE(open(sloppy));
  EXPECT_EQ(stored(), real.recoveryCode());  // the canonical form
}

// A card cut short is damaged, whichever key is at hand: no key is asked for, the right one
// typed is not called wrong, and neither the card nor the keyring is written.
TEST_F(AccessFixture, ACardCutShortIsDamagedNotAnotherDevicesMemory) {
  MemoryKey real;
  ASSERT_TRUE(MemoryVault::open(folder, real));
  const auto card = folder / "vault.json";
  std::string whole;
  {
    std::ifstream in(card, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string cut = whole.substr(0, whole.size() / 2);
  std::ofstream(card, std::ios::binary | std::ios::trunc) << cut;

  EXPECT_EQ(open().error().kind, Kind::damaged);  // no key kept
  EXPECT_EQ(open(real.recoveryCode()).error().kind, Kind::damaged);
  EXPECT_EQ(stored(), std::nullopt);
  ASSERT_TRUE(secrets.setSecret(real.recoveryCode(), "memory-key"));
  EXPECT_EQ(open().error().kind, Kind::damaged);  // the right key kept
  std::ifstream in(card, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), cut);
}

// The key kept before may be the only copy of another memory's key: it goes aside, and the
// next launch opens this memory without asking again.
TEST_F(AccessFixture, ATypedCodeIsKeptAndADifferentKeptKeyGoesAside) {
  MemoryKey other;  // opens some other memory of this user
  ASSERT_TRUE(secrets.setSecret(other.recoveryCode(), "memory-key"));
  MemoryKey real;
  ASSERT_TRUE(MemoryVault::open(folder, real));
  ASSERT_TRUE(open(real.recoveryCode()));
  EXPECT_EQ(stored(), real.recoveryCode());
  EXPECT_EQ(*secrets.secret("memory-key-aside"), other.recoveryCode());
  ASSERT_TRUE(open()) << "the next launch asks nothing";

  // Another time, with a third key kept: the first one aside stays where it is.
  MemoryKey third;
  ASSERT_TRUE(secrets.setSecret(third.recoveryCode(), "memory-key"));
  ASSERT_TRUE(open(real.recoveryCode()));
  EXPECT_EQ(stored(), real.recoveryCode());
  EXPECT_EQ(*secrets.secret("memory-key-aside"), other.recoveryCode());
  EXPECT_EQ(*secrets.secret("memory-key-aside-2"), third.recoveryCode());
}

TEST_F(AccessFixture, AKeyThatCannotBeKeptMakesNoVault) {
  RefusingSecrets refusing;
  auto opened = MemoryAccess::open(folder, index, refusing, std::nullopt, false);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), MemoryAccess::Problem::failed("The key could not be kept in the keyring."));
  EXPECT_FALSE(MemoryVault::exists(folder));
}

TEST_F(AccessFixture, AKeyringThatCannotBeReadKeepsTheKeyItHoldsWhenACodeIsTyped) {
  MemoryKey other;  // perhaps the only copy of another memory's key
  UnreadableSecrets flaky;
  ASSERT_TRUE(flaky.setSecret(other.recoveryCode(), "memory-key"));
  MemoryKey real;
  ASSERT_TRUE(MemoryVault::open(folder, real));
  flaky.unreadable = true;
  EXPECT_TRUE(MemoryAccess::open(folder, index, flaky, real.recoveryCode(), false)) << "opens for this run";
  EXPECT_EQ(*flaky.inner.secret("memory-key"), other.recoveryCode());
}

TEST_F(AccessFixture, KeyFromUnreadableTextIsNone) {
  ASSERT_TRUE(secrets.setSecret("hello", "memory-key"));
  EXPECT_EQ(MemoryAccess::key(secrets), std::nullopt);
}

// A keyring that cannot answer may hold the only copy of the key: whatever the folder holds
// (nothing yet, a memory, a memory not mounted yet), the open stops and says so, and nothing is
// written, so no new key ever takes the kept one's place.
TEST_F(AccessFixture, AKeyringReadThatFailsStopsTheOpeningAndWritesNothing) {
  MemoryKey kept;
  for (const bool anew : {false, true}) {
    for (const bool withVault : {false, true}) {
      SCOPED_TRACE(testing::Message() << "anew " << anew << ", vault " << withVault);
      std::filesystem::remove_all(folder);
      if (withVault) {
        ASSERT_TRUE(MemoryVault::open(folder, kept));
      }
      UnreadableSecrets flaky;
      ASSERT_TRUE(flaky.setSecret(kept.recoveryCode(), "memory-key"));
      flaky.unreadable = true;
      flaky.writes = 0;
      const auto opened = MemoryAccess::open(folder, index, flaky, std::nullopt, anew);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), MemoryAccess::Problem::failed("The key could not be read from the keyring."));
      EXPECT_EQ(flaky.writes, 0);
      EXPECT_EQ(*flaky.inner.secret("memory-key"), kept.recoveryCode());
      EXPECT_EQ(MemoryVault::exists(folder), withVault);
    }
  }
}

// Opening with the kept key, or its code typed, leaves the keyring alone; a key kept in a loose writing is put in
// its own form once.
TEST_F(AccessFixture, OpeningWritesTheKeyBackOnlyWhenItsTextChanges) {
  UnreadableSecrets counted;
  ASSERT_TRUE(MemoryAccess::open(folder, index, counted, std::nullopt, false));
  const std::optional<MemoryKey> key = MemoryAccess::key(counted);
  ASSERT_TRUE(key);
  EXPECT_EQ(counted.writes, 1);  // the new key
  for (const bool anew : {false, true}) {
    ASSERT_TRUE(MemoryAccess::open(folder, index, counted, std::nullopt, anew));
  }
  // Typing the code of the key kept here (a join into this memory) leaves it alone too.
  ASSERT_TRUE(MemoryAccess::open(folder, index, counted, key->recoveryCode(), false));
  EXPECT_EQ(counted.writes, 1);

  std::string loose;
  for (char c : key->recoveryCode()) loose.push_back(c == '-' ? ' ' : static_cast<char>(std::tolower(c)));
  ASSERT_TRUE(counted.setSecret(loose, "memory-key"));
  counted.writes = 0;
  ASSERT_TRUE(MemoryAccess::open(folder, index, counted, std::nullopt, false));
  EXPECT_EQ(counted.writes, 1);
  EXPECT_EQ(*counted.inner.secret("memory-key"), key->recoveryCode());
}

// A first start on a disk with no room: the key made for the new memory must not stay behind,
// or every later start reads it as a memory moved away and never makes one.
TEST_F(AccessFixture, AMemoryTheFullDiskCouldNotMakeIsMadeOnceThereIsRoom) {
  const std::filesystem::path disk = temp.path / "small";
  std::filesystem::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  folder = disk / "Memory";
  index = disk / "MemoryIndex.sqlite";
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {}
  }
  const auto refused = open();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MemoryAccess::Problem::failed("notSaved"));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(MemoryVault::exists(folder));
  // Still full: refused the same way, not as a memory gone.
  ASSERT_FALSE(open());
  EXPECT_EQ(open().error().kind, Kind::failed);

  std::filesystem::remove(disk / "filler");
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error().text;
  const auto key = MemoryAccess::key(secrets);
  ASSERT_TRUE(key);
  EXPECT_TRUE(MemoryVault::open(folder, *key));
}
