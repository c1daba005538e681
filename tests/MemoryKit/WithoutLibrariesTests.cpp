// The memory with libcrypto and SQLite missing: this program links neither, and runs with a
// library path where both sonames name an empty library. Every call must fail through its
// own error path: nothing crashes, nothing passes for done.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "AssistantCore/CryptoLibrary.h"
#include "AssistantCore/Digest.h"
#include "MemoryKit/MemoryCipher.h"
#include "MemoryKit/MemoryIndex.h"
#include "MemoryKit/MemoryVault.h"
#include "TestSupport.h"

using namespace tovik;
using tovik::testing::TemporaryFolder;

namespace {

MemoryKey fixedKey() {
  MemoryKey::Bytes bytes{};
  bytes.fill(7);
  return MemoryKey(bytes);
}

TEST(WithoutLibraries, TheEmptyLibrariesStandInForTheRealOnes) {
  // Otherwise the rows below would pass against the real libraries' successes.
  EXPECT_EQ(crypto(), nullptr);
  EXPECT_NE(cryptoFailure().find("RAND_bytes"), std::string::npos) << cryptoFailure();
  void* loaded = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(dlsym(loaded, "EVP_Digest"), nullptr);
}

TEST(WithoutLibraries, SealingAndOpeningFailAsTheirOwnErrors) {
  const MemoryKey key = fixedKey();
  auto sealed = MemoryCipher::seal("buy milk", key, "item");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().code, MemoryError::Code::notSaved);

  // A well-formed sealed object (mark, nonce, tag) still cannot be opened.
  std::string object(MemoryCipher::mark);
  object.append(MemoryCipher::kNonceSize + MemoryCipher::kTagSize + 8, '\x01');
  auto opened = MemoryCipher::open(object, key, "item");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, MemoryError::Code::unreadable);
}

TEST(WithoutLibraries, AVaultIsNeitherMadeNorTakenAsOpen) {
  TemporaryFolder temp;
  const MemoryKey key = fixedKey();
  auto made = MemoryVault::open(temp.path() / "Memory", key);
  EXPECT_FALSE(made);
  // A check sealed by anyone is never taken as opening: the compare itself needs libcrypto.
  EXPECT_FALSE(MemoryVault::opens("anything", key));
  EXPECT_FALSE(key == fixedKey());
}

TEST(WithoutLibraries, DigestsAreEmptyNotMadeUp) {
  EXPECT_EQ(sha256Hex("abc"), "");
}

TEST(WithoutLibraries, NewKeysStillComeFromASecureSource) {
  // The kernel's generator stands in; two fresh keys differ, and nothing aborts.
  const MemoryKey a, b;
  EXPECT_NE(a.recoveryCode(), b.recoveryCode());
  std::array<unsigned char, 32> bytes{};
  EXPECT_TRUE(secureRandom(bytes));
  EXPECT_NE(bytes, (std::array<unsigned char, 32>{}));
}

TEST(WithoutLibraries, TheIndexIsNotOpenedAndSaysWhy) {
  TemporaryFolder temp;
  auto index = MemoryIndex::open(temp.path() / "index.sqlite");
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().code, MemoryError::Code::index);
  EXPECT_NE(index.error().message.find("The index could not be opened."), std::string::npos) << index.error().message;
  EXPECT_NE(index.error().message.find("sqlite3_open_v2"), std::string::npos) << index.error().message;
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "index.sqlite"));
}

}  // namespace
