/*
 * Exercises the vault as a store of named, sealed objects that can be carried between devices, and
 * of chats kept apart per device. Objects go by names such as "item-A" or "file-" plus a body id,
 * and pass through objects() and stamp() for listing, sealed() for reading raw bytes, accepts()
 * for testing them and place() for storing them. Each test starts with an empty vault from the
 * fixture and often writes files straight into its folder to imitate foreign, damaged or renamed
 * data. Chats have a separate set of calls and stay out of the object listing.
 */
#include "VaultFixture.h"

using namespace tovik;
using namespace tovik::testing;

using VaultObjects = VaultTest;

TEST_F(VaultObjects, ListsItemsAndBodiesOnly) {
  auto a = vault->write(note("A"));
  auto b = vault->write(note("B"));
  auto body = vault->writeFile("body");
  ASSERT_TRUE(a && b && body);
  ASSERT_TRUE(vault->writeChat("chat", "today.json", "linux-1"));
  // Neither stray file may show up in the listing: the first does not end in ".cwf", and the
  // second has an underscore in its id.
  writeAll(folder() / "files" / "placeholder.cwf.icloud", "x");
  writeAll(folder() / "files" / "BAD_ID.cwf", "x");
  auto objects = vault->objects();
  // write() returns the item's date, while writeFile() returns the body's id, so the body's
  // expected date has to be fetched with stamp(). The exact map compare also proves that the chat
  // is left out.
  EXPECT_EQ(objects, (std::map<std::string, MemoryDate>{
                         {"item-A", *a}, {"item-B", *b}, {"file-" + *body, *vault->stamp("file-" + *body)}}));
  EXPECT_EQ(vault->stamp("item-A"), *a);
  EXPECT_FALSE(vault->stamp("item-GONE"));
}

TEST_F(VaultObjects, SealedBytesMoveToAnotherVaultWithTheSameKey) {
  ASSERT_TRUE(vault->write(note("A")));
  auto body = *vault->writeFile("body bytes");
  TemporaryFolder otherFolder;
  auto other = *MemoryVault::open(otherFolder.path(), key);
  // The bytes go across still sealed. The second vault can check and read them because both were
  // opened with the same key, and its stamp afterwards must be the date that place() returned.
  for (const std::string& name : {std::string("item-A"), "file-" + body}) {
    auto bytes = vault->sealed(name);
    ASSERT_TRUE(bytes) << name;
    EXPECT_TRUE(vault->accepts(*bytes, name));
    EXPECT_TRUE(other.accepts(*bytes, name));
    auto date = other.place(*bytes, name);  // "items" and "files" do not exist there yet
    ASSERT_TRUE(date) << name;
    EXPECT_EQ(other.stamp(name), *date);
    EXPECT_EQ(other.sealed(name), bytes);
  }
  EXPECT_EQ(other.item("A"), vault->item("A"));
  EXPECT_EQ(other.file(body), "body bytes");
}

// Nothing received is stored unless it opens with this vault's key under its own name.
TEST_F(VaultObjects, RefusedBytesLeaveTheStoredObjectAlone) {
  ASSERT_TRUE(vault->write(note("A")));
  ASSERT_TRUE(vault->write(note("B", "b's text")));
  // Kept as raw file bytes, so that the compare in the loop would notice even a rewrite with the
  // same text.
  const std::string storedB = readAll(itemFile("B"));
  TemporaryFolder strangerFolder;
  auto stranger = *MemoryVault::open(strangerFolder.path(), MemoryKey());
  ASSERT_TRUE(stranger.write(note("B", "a stranger's text")));
  std::string damaged = *vault->sealed("item-B");
  damaged[damaged.size() / 2] ^= 1;
  struct Row {
    const char* name;
    std::string bytes;
  };
  // Each row fails for a different reason. The last one has the right key and the right label "B",
  // so its seal opens, and the refusal has to come from the id "A" inside the JSON.
  const std::vector<Row> rows{
      {"item A offered as B", *vault->sealed("item-A")},
      {"sealed by another key", *stranger.sealed("item-B")},
      {"one flipped bit", damaged},
      {"not sealed", note("B").toJSON().serialized()},
      {"item JSON holding another id, sealed as B", *MemoryCipher::seal(note("A").toJSON().serialized(), key, "B")},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(vault->accepts(row.bytes, "item-B")) << row.name;
    EXPECT_EQ(vault->place(row.bytes, "item-B").error(), MemoryError::unreadable()) << row.name;
    EXPECT_EQ(readAll(itemFile("B")), storedB) << row.name;
    // itemFromSealed() takes the bare id "B", where accepts() and place() take the full object
    // name "item-B".
    EXPECT_EQ(vault->itemFromSealed(row.bytes, "B").error(), MemoryError::unreadable()) << row.name;
  }
  // A body is tested under its own id too.
  auto body = *vault->writeFile("x");
  EXPECT_FALSE(vault->accepts(*vault->sealed("file-" + body), "file-" + std::string(36, 'A')));
}

TEST_F(VaultObjects, BadNames) {
  ASSERT_TRUE(vault->write(note("A")));
  const std::string bytes = *vault->sealed("item-A");
  // These cover an unknown prefix, an empty id, wrong case, a character outside the id rule, a
  // path step and a missing prefix. The bytes are a validly sealed item, so the name alone causes
  // each refusal.
  for (std::string bad : {"note-A", "item-", "file-", "ITEM-A", "Item-A", "item-A_B", "item-../A", "A", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(vault->stamp(bad));
    EXPECT_EQ(vault->sealed(bad).error(), MemoryError::notFound());
    EXPECT_FALSE(vault->accepts(bytes, bad));
    EXPECT_EQ(vault->place(bytes, bad).error(), MemoryError::unreadable());
    vault->discard(bad);
  }
  // None of the discards under bad names, "ITEM-A" and "item-../A" included, may have touched the
  // real item.
  EXPECT_TRUE(vault->item("A"));
  vault->discard("item-A");
  EXPECT_EQ(vault->item("A").error(), MemoryError::notFound());
  vault->discard("item-A");  // already gone
  EXPECT_EQ(vault->sealed("item-A").error(), MemoryError::notFound());
}

using VaultChats = VaultTest;

TEST_F(VaultChats, ChatOpensOnlyUnderItsName) {
  ASSERT_TRUE(vault->writeChat("{\"turns\":[]}", "2026-12-13.json", "linux-1"));
  EXPECT_EQ(vault->readChat("2026-12-13.json", "linux-1"), "{\"turns\":[]}");
  EXPECT_EQ(vault->readChat("2026-12-13.json", "linux-2").error(), MemoryError::notFound());
  EXPECT_EQ(vault->readChat("other.json", "linux-1").error(), MemoryError::notFound());

  const auto file = folder() / "chats" / "linux-1" / "2026-12-13.json.cwc";
  // The label holds the name only: the same file in another device's folder still opens ...
  writeAll(folder() / "chats" / "linux-2" / "2026-12-13.json.cwc", readAll(file));
  EXPECT_EQ(vault->readChat("2026-12-13.json", "linux-2"), "{\"turns\":[]}");
  // ... while under another name it is refused.
  writeAll(folder() / "chats" / "linux-1" / "renamed.cwc", readAll(file));
  EXPECT_EQ(vault->readChat("renamed", "linux-1").error(), MemoryError::unreadable());
  // The damage is done to the original file, which opened before, so the error now comes from the
  // changed byte and not from the name.
  flipBit(file, 30);
  EXPECT_EQ(vault->readChat("2026-12-13.json", "linux-1").error(), MemoryError::unreadable());
}

TEST_F(VaultChats, NameRule) {
  struct Row {
    std::string name;
    bool ok;
  };
  // The length limit lies between 120 and 121 characters. Dots are allowed, so "..." passes, but
  // "." and ".." are refused because they would mean a folder in a path.
  const std::vector<Row> rows{
      {std::string(120, 'a'), true}, {std::string(121, 'a'), false}, {"a", true},
      {"chat_1.json", true},         {"A-b.C_9", true},              {"...", true},
      {".", false},                  {"..", false},                  {"", false},
      {"a/b", false},                {"a b", false},                 {"caf\u00E9", false},
      {"abc\n", false},              {"a\\b", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MemoryVault::isChatName(row.name), row.ok) << row.name;
    EXPECT_EQ(vault->writeChat("x", row.name, "dev").has_value(), row.ok) << row.name;
    // The device name becomes a folder name, so it must obey the same rule as the chat name.
    EXPECT_EQ(vault->writeChat("x", "chat", row.name).has_value(), row.ok) << row.name;
    if (!row.ok) {
      // A refused name reports notFound, just like a chat that does not exist, and listing such a
      // device gives an empty result instead of an error.
      EXPECT_EQ(vault->writeChat("x", row.name, "dev").error(), MemoryError::notFound());
      EXPECT_EQ(vault->readChat(row.name, "dev").error(), MemoryError::notFound());
      EXPECT_TRUE(vault->chatNames(row.name).empty());
    }
  }
  // Nothing escaped the device folders.
  for (const auto& entry : listTree(folder())) EXPECT_TRUE(entry == "vault.json" || entry.starts_with("chats")) << entry;
}

TEST_F(VaultChats, ListingAndRemoving) {
  EXPECT_TRUE(vault->chatNames("linux-1").empty());
  ASSERT_TRUE(vault->writeChat("2", "b-chat", "linux-1"));
  ASSERT_TRUE(vault->writeChat("1", "a-chat", "linux-1"));
  ASSERT_TRUE(vault->writeChat("3", "other", "linux-2"));
  writeAll(folder() / "chats" / "linux-1" / "notes.txt", "x");
  // Names come back sorted although "b-chat" was written first, without the file suffix, and
  // without the stray text file or the other device's chat.
  EXPECT_EQ(vault->chatNames("linux-1"), (std::vector<std::string>{"a-chat", "b-chat"}));
  vault->removeChat("a-chat", "linux-1");
  vault->removeChat("never-there", "linux-1");
  EXPECT_EQ(vault->chatNames("linux-1"), std::vector<std::string>{"b-chat"});
  EXPECT_TRUE(vault->objects().empty());  // chat files are not sync objects
}
