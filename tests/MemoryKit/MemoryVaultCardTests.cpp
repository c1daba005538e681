#include <atomic>
#include <functional>
#include <thread>

#include <sys/stat.h>

#include "AssistantCore/Attachment.h"
#include "AssistantCore/KeptRecord.h"
#include "AssistantCore/WriteFaults.h"
#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "VaultFixture.h"

using namespace tovik;
using namespace tovik::testing;

using VaultCard = VaultTest;

TEST_F(VaultCard, NewVaultHasACardWithVersionAndCheck) {
  EXPECT_TRUE(MemoryVault::exists(folder()));
  auto json = JSONValue::parse(readAll(card()));
  ASSERT_TRUE(json);
  EXPECT_EQ(json->get("version")->intValue(), 1);
  ASSERT_TRUE(json->string("check"));
  EXPECT_EQ(json->string("check")->size(), 68u);
  EXPECT_EQ(json->get("id"), nullptr);
  EXPECT_EQ(json->objectValue()->size(), 2u);
  EXPECT_EQ(listTree(folder()), std::vector<std::string>{"vault.json"});
  EXPECT_EQ(vault->check()->size(), 50u);
  EXPECT_TRUE(vault->opens(*vault->check()));
  EXPECT_FALSE(vault->identity());
}

TEST_F(VaultCard, ReopeningWritesNothingAndAnotherKeyIsRefused) {
  const std::string before = readAll(card());
  struct stat st1 {};
  ::stat(card().c_str(), &st1);
  auto again = MemoryVault::open(folder(), key);
  ASSERT_TRUE(again);
  auto other = MemoryVault::open(folder(), MemoryKey());
  EXPECT_EQ(other.error(), MemoryError::wrongKey());
  struct stat st2 {};
  ::stat(card().c_str(), &st2);
  EXPECT_EQ(readAll(card()), before);
  EXPECT_EQ(st1.st_ino, st2.st_ino);
  EXPECT_EQ(st1.st_mtim.tv_nsec, st2.st_mtim.tv_nsec);
}

TEST(VaultOpening, MissingOrEmptyFolderBecomesANewVault) {
  TemporaryFolder temp;
  const MemoryKey key;
  EXPECT_FALSE(MemoryVault::exists(temp.path()));
  ASSERT_TRUE(MemoryVault::open(temp.path(), key));  // empty, existing folder
  EXPECT_TRUE(MemoryVault::exists(temp.path()));
  ASSERT_TRUE(MemoryVault::open(temp.path() / "a" / "b" / "c", key));  // missing folders
  EXPECT_TRUE(MemoryVault::exists(temp.path() / "a" / "b" / "c"));
}

// A card that does not decode is damaged (no key can open it, the right one included); one
// whose check does not open is another key's. Either is refused and kept as it was.
TEST(VaultOpening, DamagedCardIsUnreadableAnotherKeysCardIsWrongKeyAndNeitherIsReplaced) {
  const MemoryKey key;
  const std::string goodCheck = base64Encode(*MemoryCipher::seal("tovik-memory-check", key, "check"));
  struct Row {
    const char* name;
    std::string card;
    MemoryError::Code error;
  };
  const std::vector<Row> rows{
      {"not JSON", "not json at all", MemoryError::Code::unreadable},
      {"cut short", R"({"version":1,"check":")" + goodCheck.substr(0, 10), MemoryError::Code::unreadable},
      {"empty file", "", MemoryError::Code::unreadable},
      {"an array", "[]", MemoryError::Code::unreadable},
      {"no check", R"({"version":1})", MemoryError::Code::unreadable},
      {"no version", R"({"check":")" + goodCheck + R"("})", MemoryError::Code::unreadable},
      {"check not Base64", R"({"version":1,"check":"%%%"})", MemoryError::Code::unreadable},
      {"check with a line break", R"({"version":1,"check":")" + goodCheck.substr(0, 8) + "\\n" + goodCheck.substr(8) + R"("})", MemoryError::Code::unreadable},
      {"id not a string", R"({"version":1,"check":")" + goodCheck + R"(","id":7})", MemoryError::Code::unreadable},
      {"check of another key", R"({"version":1,"check":")" + base64Encode(*MemoryCipher::seal("tovik-memory-check", MemoryKey(), "check")) + R"("})", MemoryError::Code::wrongKey},
      {"check of another phrase", R"({"version":1,"check":")" + base64Encode(*MemoryCipher::seal("tovik-memory-chec!", key, "check")) + R"("})", MemoryError::Code::wrongKey},
      {"check under another label", R"({"version":1,"check":")" + base64Encode(*MemoryCipher::seal("tovik-memory-check", key, "chec")) + R"("})", MemoryError::Code::wrongKey},
  };
  for (const Row& row : rows) {
    TemporaryFolder temp;
    writeAll(temp.path() / "vault.json", row.card);
    EXPECT_EQ(memoryErrorName(MemoryVault::open(temp.path(), key).error().code), memoryErrorName(row.error))
        << row.name;
    EXPECT_EQ(MemoryVault::damaged(temp.path()), row.error == MemoryError::Code::unreadable) << row.name;
    EXPECT_EQ(readAll(temp.path() / "vault.json"), row.card) << row.name;
    EXPECT_EQ(listTree(temp.path()), std::vector<std::string>{"vault.json"}) << row.name;
  }
  // The version is read but not compared with anything.
  TemporaryFolder temp;
  writeAll(temp.path() / "vault.json", R"({"version":7,"check":")" + goodCheck + R"(","extra":true})");
  EXPECT_TRUE(MemoryVault::open(temp.path(), key));
}

// A damaged card, where the key still opens what the vault holds, is not another device's
// memory: the right key must not be refused. The card is made again from that key, its id kept,
// the damaged bytes moved aside whole with their notice due; nothing the vault holds is lost.
TEST_F(VaultCard, ADamagedCardIsMadeAgainFromTheKeyThatOpensWhatTheVaultHolds) {
  ASSERT_TRUE(vault->name("VAULT-1"));
  const std::string whole = readAll(card());
  const auto flippedBit = [&] {
    auto json = *JSONValue::parse(whole);
    std::string check = *base64Decode(*json.string("check"));
    check[check.size() / 2] ^= 0x01;
    json.set("check", base64Encode(check));
    return json.serialized();
  };
  struct Damage {
    const char* name;
    std::string card;
    std::optional<std::string> id;  // what the card made again is named
  };
  const std::vector<Damage> damages{
      {"one bit of the check flipped", flippedBit(), "VAULT-1"},
      {"cut short", whole.substr(0, whole.size() / 2), std::nullopt},
  };
  struct Holding {
    const char* name;
    std::function<void()> fill;
    std::function<void(const MemoryVault&)> stillThere;
  };
  const std::vector<Holding> holdings{
      {"a note", [&] { ASSERT_TRUE(vault->write(note("ITEM-1"))); },
       [](const MemoryVault& v) { EXPECT_EQ(v.item("ITEM-1")->text, "buy milk"); }},
      {"a chat", [&] { ASSERT_TRUE(vault->writeChat("[]", "C.json", "DEVICE")); },
       [](const MemoryVault& v) { EXPECT_EQ(v.readChat("C.json", "DEVICE").value(), "[]"); }},
  };
  for (const Damage& damage : damages) {
    for (const Holding& holding : holdings) {
      SCOPED_TRACE(std::string(damage.name) + ", holding " + holding.name);
      std::filesystem::remove_all(folder());
      vault = *MemoryVault::open(folder(), key);
      holding.fill();
      writeAll(card(), damage.card);

      // Another memory's key opens nothing here: nothing is told by it, and nothing written.
      EXPECT_FALSE(MemoryVault::open(folder(), MemoryKey()));
      EXPECT_EQ(readAll(card()), damage.card);
      EXPECT_FALSE(KeptRecord::noticeDue(card()));

      auto opened = MemoryVault::open(folder(), key);
      ASSERT_TRUE(opened) << memoryErrorName(opened.error().code);
      holding.stillThere(*opened);
      const auto aside = KeptRecord::noticeDue(card());
      ASSERT_TRUE(aside) << "the damaged card is kept and its notice due";
      EXPECT_EQ(readAll(*aside), damage.card);
      EXPECT_TRUE(opened->opens(*opened->check()));
      EXPECT_EQ(opened->identity(), damage.id);

      // Made once: opening again writes nothing, and another key is refused as another memory's.
      const std::string remade = readAll(card());
      ASSERT_TRUE(MemoryVault::open(folder(), key));
      EXPECT_EQ(MemoryVault::open(folder(), MemoryKey()).error(), MemoryError::wrongKey());
      EXPECT_EQ(readAll(card()), remade);
      EXPECT_EQ(KeptRecord::noticeDue(card()), aside);
    }
  }
}

// A memory that holds nothing the key opens gives nothing to tell a damaged card by: the card
// stays as it was, a flipped check read as another key's.
TEST_F(VaultCard, ADamagedCheckWithNothingToTellItByIsLeftAsItWas) {
  auto json = *JSONValue::parse(readAll(card()));
  std::string check = *base64Decode(*json.string("check"));
  check[check.size() / 2] ^= 0x01;
  json.set("check", base64Encode(check));
  writeAll(card(), json.serialized());
  EXPECT_EQ(MemoryVault::open(folder(), key).error(), MemoryError::wrongKey());
  EXPECT_EQ(readAll(card()), json.serialized());
  EXPECT_EQ(listTree(folder()), std::vector<std::string>{"vault.json"});
}

// A damaged card on a disk that refuses writes (read-only) is never replaced: it stays as it was.
TEST_F(VaultCard, ADamagedCardThatCannotGoAsideStaysAsItWas) {
  ASSERT_TRUE(vault->write(note("ITEM-1")));
  writeAll(card(), "{\"version\":1,\"che");
  WriteFaults::set([](const std::filesystem::path&) -> std::optional<std::error_code> {
    return std::make_error_code(std::errc::read_only_file_system);
  });
  const auto opened = MemoryVault::open(folder(), key);
  WriteFaults::set({});
  EXPECT_EQ(opened.error(), MemoryError::unreadable());
  EXPECT_EQ(readAll(card()), "{\"version\":1,\"che");
  EXPECT_FALSE(std::filesystem::exists(folder() / "vault.json.damaged"));
}

// Only a missing card makes a new vault. A card that exists but cannot be read is an error
// and is never written over (we run as root, so these use entries that root cannot read
// as a file either).
TEST(VaultOpening, UnreadableCardIsNeverReplaced) {
  const MemoryKey key;
  struct Row {
    const char* name;
    void (*make)(const std::filesystem::path& card);
    MemoryError expected;
  };
  const std::vector<Row> rows{
      {"card is a folder", [](const std::filesystem::path& c) { std::filesystem::create_directory(c); },
       MemoryError::unreadable()},
      {"card is a symbolic link loop", [](const std::filesystem::path& c) { std::filesystem::create_symlink(c.filename(), c); },
       MemoryError::unreadable()},
      // A pipe would block a plain read forever.
      {"card is a named pipe", [](const std::filesystem::path& c) { ::mkfifo(c.c_str(), 0600); },
       MemoryError::unreadable()},
      // The card's entry is there but leads nowhere: a new card must not replace the link.
      {"card is a dangling link", [](const std::filesystem::path& c) { std::filesystem::create_symlink("gone.json", c); },
       MemoryError::notSaved()},
  };
  for (const Row& row : rows) {
    TemporaryFolder temp;
    const auto card = temp.path() / "vault.json";
    row.make(card);
    const auto before = listTree(temp.path());
    EXPECT_TRUE(MemoryVault::exists(temp.path())) << row.name;
    EXPECT_EQ(MemoryVault::open(temp.path(), key).error(), row.expected) << row.name;
    EXPECT_EQ(listTree(temp.path()), before) << row.name;
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(card))) << row.name;
    std::error_code ec;
    std::filesystem::remove(card, ec);  // so the folder can be cleared
  }
}

TEST(VaultOpening, FolderThatCannotBeMadeIsNotSaved) {
  TemporaryFolder temp;
  writeAll(temp.path() / "file", "x");
  EXPECT_EQ(MemoryVault::open(temp.path() / "file" / "Memory", MemoryKey()).error(), MemoryError::notSaved());
}

TEST_F(VaultCard, NamingHappensOnceAndKeepsOtherKeys) {
  // Another version's key in the card survives naming.
  auto json = *JSONValue::parse(readAll(card()));
  json.set("zzz", JSONValue::object({{"b", 1}, {"a", 2}}));
  json.set("aaa", "first");
  writeAll(card(), json.serialized());

  auto id = vault->name();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 36u);
  EXPECT_TRUE(isUUID(*id));
  EXPECT_EQ(*id, text::uppercased(*id));
  EXPECT_EQ(vault->identity(), *id);
  const std::string named = readAll(card());
  json.set("id", *id);
  EXPECT_EQ(named, json.serialized());  // sorted keys, every other key kept
  EXPECT_TRUE(MemoryVault::open(folder(), key));

  EXPECT_EQ(vault->name("OTHER-ID"), *id);
  EXPECT_EQ(readAll(card()), named);
}

TEST_F(VaultCard, NamingRefusesBadIdsAndCardsWithoutCheck) {
  for (std::string bad : {std::string(""), std::string(65, 'A'), std::string("a_b"), std::string("caf\u00E9"), std::string("a/b")})
    EXPECT_EQ(vault->name(bad).error(), MemoryError::notSaved()) << bad;
  EXPECT_EQ(vault->name("MY-VAULT-1"), "MY-VAULT-1");

  TemporaryFolder temp;
  auto other = *MemoryVault::open(temp.path(), key);
  writeAll(temp.path() / "vault.json", R"({"version":1})");
  EXPECT_EQ(other.name().error(), MemoryError::notSaved());
}

TEST_F(VaultCard, IdentityReadsOnlyIdsThatKeepTheRule) {
  auto json = *JSONValue::parse(readAll(card()));
  struct Row {
    const char* name;
    JSONValue id;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows{
      {"64 characters", std::string(64, 'a'), std::string(64, 'a')},
      {"65 characters", std::string(65, 'a'), std::nullopt},
      {"underscore", "a_b", std::nullopt},
      {"non-ASCII letter", "\u00E9t\u00E9", std::nullopt},
      {"number", 12, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Row& row : rows) {
    json.set("id", row.id);
    writeAll(card(), json.serialized());
    EXPECT_EQ(vault->identity(), row.expected) << row.name;
  }
  writeAll(card(), "garbage");
  EXPECT_FALSE(vault->identity());
  EXPECT_FALSE(vault->check());
}

TEST_F(VaultCard, CheckTestsWithAnyKey) {
  const std::string check = *vault->check();
  EXPECT_TRUE(MemoryVault::opens(check, key));
  EXPECT_FALSE(MemoryVault::opens(check, MemoryKey()));
  EXPECT_FALSE(MemoryVault::opens("not a sealed object", key));
  EXPECT_FALSE(MemoryVault::opens(*MemoryCipher::seal("something else", key, "check"), key));
  EXPECT_FALSE(MemoryVault::opens(*MemoryCipher::seal("tovik-memory-check", key, "item"), key));
  // A recovery code read back opens the check, as a person typing it would.
  EXPECT_TRUE(MemoryVault::opens(check, *MemoryKey::fromRecoveryCode(text::lowercased(key.recoveryCode()))));
}

// Devices racing to start a memory in one folder: exactly one card is made, and every other
// opener reads it (and, holding another key, is refused) instead of writing over it.
TEST(VaultOpening, RacingCreatorsNeverReplaceACard) {
  for (int round = 0; round < 5; ++round) {
    TemporaryFolder temp;
    const auto folder = temp.path() / "Shared";
    constexpr int kOpeners = 8;
    std::vector<MemoryKey> keys(kOpeners);
    std::vector<std::optional<MemoryError>> results(kOpeners);
    std::atomic<bool> go{false};
    {
      std::vector<std::jthread> threads;
      for (int i = 0; i < kOpeners; ++i)
        threads.emplace_back([&, i] {
          while (!go) std::this_thread::yield();
          auto opened = MemoryVault::open(folder, keys[i]);
          if (!opened) results[i] = opened.error();
        });
      go = true;
    }
    int winners = 0;
    for (int i = 0; i < kOpeners; ++i) {
      if (!results[i]) {
        ++winners;
        EXPECT_TRUE(MemoryVault::open(folder, keys[i])) << "the card holds the winner's check";
      } else {
        EXPECT_EQ(*results[i], MemoryError::wrongKey());
      }
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(listTree(folder), std::vector<std::string>{"vault.json"});  // no temporary file left
  }
}
