/*
 * Writes notes and file bodies into a vault folder on the real disk and reads them back, through
 * the vault or from the stored file itself. Damaged and foreign contents are put in place around
 * the vault's own write path, to show that reading refuses them. The tests hold three errors
 * apart: notFound for a bad name or an absent object, unreadable for bytes that do not open or
 * decode, and notSaved for a write that failed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "MemoryKit/VaultFiles.h"
#include "VaultFixture.h"

using namespace tovik;
using namespace tovik::testing;

using VaultItems = VaultTest;

namespace {

// Fills both optional fields, so a round trip covers them as well.
MemoryItem::File pdf(std::string id) {
  return MemoryItem::File{std::move(id), "plan.pdf", "application/pdf", MemoryItem::File::Kind::pdf, "the plan",
                          std::string(64, 'a'), std::string("/home/me/plan.pdf")};
}

}  // namespace

TEST_F(VaultItems, ItemRoundTripsWithEveryField) {
  // The times end in odd microseconds, so storing them in whole milliseconds would make the
  // comparison below fail.
  MemoryItem item("ITEM-1", "ASSISTANT-1", "text with \"quotes\" and \u00E9", at(1'765'000'000'123'456),
                  at(1'765'000'100'000'001), MemoryItem::Source::turn, true, at(1'800'000'000'000'999), {pdf("F1")},
                  true, "Label", "ITEM-0");
  // One version has a file and no label, the other a label and no file, so both states of each are
  // stored.
  item.setHistory({MemoryItem::Version{at(1'700'000'000'000'500), "older", std::nullopt, {pdf("F0")}},
                   MemoryItem::Version{at(1'700'000'000'000'501), "old", "Old label", {}}});
  auto stamp = vault->write(item);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(vault->item("ITEM-1"), item);
  // The date returned by write is the one stamps later lists, so a caller can recognise its own
  // write by comparing the two.
  EXPECT_EQ(vault->stamps(), (std::map<std::string, MemoryDate>{{"ITEM-1", *stamp}}));

  MemoryItem plain = note("ITEM-2");
  ASSERT_TRUE(vault->write(plain));
  EXPECT_EQ(vault->item("ITEM-2"), plain);
  JSONValue json = storedJSON("ITEM-2");
  EXPECT_EQ(*json.get("private"), JSONValue(false));
  // Unset optional fields have no key at all, while private is written even when false.
  for (const char* absent : {"remindAt", "label", "copyOf", "history"}) EXPECT_EQ(json.get(absent), nullptr) << absent;
  // Times are stored as milliseconds with a fraction; the .456 holds the last three digits of the
  // microseconds.
  EXPECT_EQ(*json.get("created"), JSONValue(1'765'000'000'123.456));
}

TEST_F(VaultItems, UnknownKeysSurviveARewrite) {
  MemoryItem item = note("ITEM-1");
  // Two files, so that one can keep its id through the edit while the other gets a new one.
  item.files = {pdf("KEEP"), pdf("CHANGE")};
  item.label = "Title";
  ASSERT_TRUE(vault->write(item));
  // A newer version wrote keys this one does not know.
  JSONValue stored = storedJSON("ITEM-1");
  // Unknown keys are planted at both levels, in the item and in its files, and sealed under the
  // right id so that the next write can open them.
  stored.set("mood", JSONValue::object({{"level", 3}}));
  JSONValue::Array files = *stored.get("files")->arrayValue();
  files[0].set("thumbnail", "T1");
  files[1].set("thumbnail", "T2");
  stored.set("files", JSONValue(files));
  storeRawItem("ITEM-1", stored.serialized(), "ITEM-1");

  item.text = "edited";
  item.label.reset();  // a known key is never carried
  // The file stays at index 1 and only its id changes. Unknown keys follow the id and not the
  // position, so T2 is dropped while T1 stays with KEEP.
  item.files[1].id = "NEW";
  ASSERT_TRUE(vault->write(item));
  JSONValue after = storedJSON("ITEM-1");
  EXPECT_EQ(*after.get("mood"), JSONValue::object({{"level", 3}}));
  EXPECT_EQ(after.get("label"), nullptr);
  EXPECT_EQ(*after.get("text"), JSONValue("edited"));
  EXPECT_EQ(after.get("files")->get(0)->string("thumbnail"), "T1");
  EXPECT_EQ(after.get("files")->get(1)->get("thumbnail"), nullptr);
  // Carried keys live in the stored JSON alone. The record read back does not show them, so it
  // still equals the one written.
  EXPECT_EQ(vault->item("ITEM-1"), item);
}

TEST_F(VaultItems, AStoredCopyThatDoesNotOpenIsSimplyReplaced) {
  // Sealed under another id, so this copy does not open as ITEM-1 and its "mood" key cannot be
  // carried over. The write must still succeed, or a damaged item could not be saved again.
  storeRawItem("ITEM-1", R"({"mood":1})", "OTHER");
  MemoryItem item = note("ITEM-1");
  ASSERT_TRUE(vault->write(item));
  EXPECT_EQ(storedJSON("ITEM-1"), item.toJSON());
}

// Stored items another device (or damage) left behind: each must be refused, never returned.
TEST_F(VaultItems, BadStoredItemsAreUnreadable) {
  const std::string good = note("X").toJSON().serialized();
  // Starts from a valid item for each row, so the one change made is the only reason for a
  // refusal.
  auto edited = [&](auto change) {
    JSONValue json = note("X").toJSON();
    change(json);
    return json.serialized();
  };
  struct Row {
    const char* name;
    std::string json;
    std::string label;
  };
  // The first two rows split the id check in half: one is sealed as X but names Y inside, the
  // other names X inside but is sealed as Y. Both the seal and the content have to agree with the
  // file's name.
  const std::vector<Row> rows{
      {"another id inside", note("Y").toJSON().serialized(), "X"},
      {"sealed under another id", good, "Y"},
      {"not JSON", "{", "X"},
      {"unknown source", edited([](JSONValue& j) { j.set("source", "dream"); }), "X"},
      {"unknown file kind",
       edited([](JSONValue& j) {
         JSONValue f = pdf("F").toJSON();
         f.set("kind", "video");
         j.set("files", JSONValue::array({f}));
       }),
       "X"},
      {"no pinned", edited([](JSONValue& j) { j.mutableObject()->erase("pinned"); }), "X"},
      {"no edited", edited([](JSONValue& j) { j.mutableObject()->erase("edited"); }), "X"},
      {"no files", edited([](JSONValue& j) { j.mutableObject()->erase("files"); }), "X"},
      {"created as text", edited([](JSONValue& j) { j.set("created", "yesterday"); }), "X"},
  };
  for (const Row& row : rows) {
    // The file is X in each row; the label is the id the contents are sealed under.
    storeRawItem("X", row.json, row.label);
    EXPECT_EQ(vault->item("X").error(), MemoryError::unreadable()) << row.name;
  }
  // Replaces the last bad row with a valid item, so the flipped bit is the only damage.
  ASSERT_TRUE(vault->write(note("X")));
  flipBit(itemFile("X"), 40);
  EXPECT_EQ(vault->item("X").error(), MemoryError::unreadable());
  // A file swapped in from another item opens under neither name.
  ASSERT_TRUE(vault->write(note("Y")));
  std::filesystem::copy_file(itemFile("Y"), itemFile("X"), std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(vault->item("X").error(), MemoryError::unreadable());
}

// A stray huge file where an object belongs (a shared folder, a disk error) is refused by its
// size before any of it is read or room is made for it.
TEST_F(VaultItems, AnObjectLargerThanAnyTheVaultWritesIsRefusedBeforeReading) {
  ASSERT_TRUE(vault->write(note("X")));
  // One byte over the limit pins the boundary; 8 GiB shows that a size beyond 32 bits is not cut
  // down to a small one.
  for (const uintmax_t size : {vault::kMaxObjectBytes + 1, uintmax_t{8} << 30}) {
    std::filesystem::resize_file(itemFile("X"), size);  // sparse: no room taken on disk
    // Called directly because the vault's own result does not show that size was the reason.
    const auto read = vault::readObject(itemFile("X"));
    ASSERT_FALSE(read) << size;
    EXPECT_EQ(read.error(), std::errc::file_too_large) << size;
    EXPECT_FALSE(vault->item("X")) << size;
  }
}

TEST_F(VaultItems, OldItemsWithoutOptionalKeysRead) {
  JSONValue json = note("X").toJSON();
  json.mutableObject()->erase("private");
  storeRawItem("X", json.serialized(), "X");
  auto item = vault->item("X");
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->isPrivate);
  EXPECT_FALSE(item->hasHistory());
  // Writing the item back fills in the missing key, so an old item gains "private" with its first
  // rewrite.
  ASSERT_TRUE(vault->write(*item));
  EXPECT_EQ(*storedJSON("X").get("private"), JSONValue(false));
  EXPECT_EQ(storedJSON("X").get("history"), nullptr);
}

// Names that break the rule never reach the file system.
TEST_F(VaultItems, BadIdsNeverTouchTheDisk) {
  // This first write creates the "items" folder. Without it, a path such as items/../secret.cwm
  // would fail to resolve and the test would prove nothing.
  ASSERT_TRUE(vault->write(note("GOOD")));
  // This is where "../secret" would lead if the id were joined to a path unchecked; the removals
  // below would then delete it.
  writeAll(folder() / "secret.cwm", "x");
  // 65 characters is one over the limit. The 64-character id at the end of the test keeps the rule
  // and is merely missing.
  for (std::string bad : {std::string(""), std::string("../secret"), std::string("a/b"), std::string(65, 'A'),
                          std::string("A_B"), std::string("A B"), std::string("\u00C9")}) {
    SCOPED_TRACE(bad);
    // Even a write answers notFound for a bad id, not notSaved.
    EXPECT_EQ(vault->write(note(bad)).error(), MemoryError::notFound());
    EXPECT_EQ(vault->item(bad).error(), MemoryError::notFound());
    EXPECT_EQ(vault->file(bad).error(), MemoryError::notFound());
    EXPECT_EQ(vault->itemSize(bad), 0u);
    EXPECT_EQ(vault->fileSize(bad), 0u);
    vault->removeItem(bad);
    vault->removeFile(bad);
  }
  EXPECT_TRUE(std::filesystem::exists(folder() / "secret.cwm"));
  EXPECT_EQ(vault->item("MISSING").error(), MemoryError::notFound());
  // Entries that are not files are missing objects, and never block a read.
  ASSERT_EQ(::mkfifo(itemFile("PIPE").c_str(), 0600), 0);
  EXPECT_EQ(vault->item("PIPE").error(), MemoryError::notFound());
  EXPECT_EQ(vault->sealed("item-PIPE").error(), MemoryError::notFound());
  std::filesystem::create_directory(itemFile("DIR"));
  EXPECT_EQ(vault->item("DIR").error(), MemoryError::notFound());
  EXPECT_EQ(vault->item(std::string(64, 'a')).error(), MemoryError::notFound());
}

TEST_F(VaultItems, FileBodies) {
  const std::string body(5000, 'b');
  auto id = vault->writeFile(body);
  ASSERT_TRUE(id);
  EXPECT_TRUE(isUUID(*id));
  EXPECT_EQ(*id, text::uppercased(*id));
  // Sealing adds 32 bytes, so 5000 bytes of body take 5032 on disk, and fileSize reports the
  // stored size.
  EXPECT_EQ(vault->fileSize(*id), body.size() + 32);
  EXPECT_EQ(vault->file(*id), body);
  auto again = vault->writeFile(body);
  // Equal bodies are not shared: each write gets a new id, so removing one file cannot take away
  // another's body.
  EXPECT_NE(*again, *id);
  ASSERT_TRUE(vault->writeFile(""));

  flipBit(bodyFile(*again), 20);
  EXPECT_EQ(vault->file(*again).error(), MemoryError::unreadable());
  // A whole, undamaged body under another id is refused too, because the seal is bound to the id
  // it was written with.
  std::filesystem::copy_file(bodyFile(*id), bodyFile(*again), std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(vault->file(*again).error(), MemoryError::unreadable());

  vault->removeFile(*id);
  EXPECT_EQ(vault->file(*id).error(), MemoryError::notFound());
  EXPECT_EQ(vault->fileSize(*id), 0u);
  vault->removeFile(*id);  // already gone: nothing happens
}

TEST_F(VaultItems, RemoveAndSize) {
  ASSERT_TRUE(vault->write(note("X")));
  // The size on disk, sealing included, and not the length of the text.
  EXPECT_EQ(vault->itemSize("X"), std::filesystem::file_size(itemFile("X")));
  vault->removeItem("X");
  EXPECT_EQ(vault->item("X").error(), MemoryError::notFound());
  EXPECT_EQ(vault->itemSize("X"), 0u);
  // Removing an item that is already gone does nothing.
  vault->removeItem("X");
}

TEST_F(VaultItems, StampsListOnlyStoredItems) {
  EXPECT_TRUE(vault->stamps().empty());  // no "items" folder yet
  auto stamp = vault->write(note("ONE"));
  ASSERT_TRUE(stamp);
  // None of these may be listed: a hidden placeholder, another extension, an id with an underscore
  // and an empty id. Names are judged without opening the files, since only ONE holds a sealed
  // item.
  writeAll(folder() / "items" / ".TWO.cwm.icloud", "placeholder");
  writeAll(folder() / "items" / "notes.txt", "text");
  writeAll(folder() / "items" / "BAD_NAME.cwm", "x");
  writeAll(folder() / "items" / ".cwm", "x");
  auto stamps = vault->stamps();
  EXPECT_EQ(stamps, (std::map<std::string, MemoryDate>{{"ONE", *stamp}}));
  // The stamp is the file's own modification date.
  struct stat st {};
  ::stat(itemFile("ONE").c_str(), &st);
  // Integer division cuts nanoseconds down to microseconds: 123'456'789 becomes 123'456. Rounding
  // up instead would make stamps differ from the one returned by write.
  EXPECT_EQ(stamp->time_since_epoch().count(), st.st_mtim.tv_sec * 1'000'000LL + st.st_mtim.tv_nsec / 1000);
}

// Every write replaces the file in one step: a reader holding the old file still sees all of
// it, and a failed write leaves the old file and no stray temporary file.
TEST_F(VaultItems, WritesAreAtomic) {
  ASSERT_TRUE(vault->write(note("X", "first")));
  // Holding the old file open keeps its inode in use, so the new file cannot be given the same
  // number and the comparison below is reliable.
  int oldFile = ::open(itemFile("X").c_str(), O_RDONLY);
  ASSERT_GE(oldFile, 0);
  struct stat before {};
  ::fstat(oldFile, &before);

  // Much longer than the first text, so writing in place would visibly change what the open
  // descriptor reads.
  ASSERT_TRUE(vault->write(note("X", std::string(100'000, 'z'))));
  struct stat after {};
  ::stat(itemFile("X").c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);
  std::string oldBytes(static_cast<size_t>(before.st_size), '\0');
  // Reads through the old descriptor; the path already leads to the new file.
  ASSERT_EQ(::pread(oldFile, oldBytes.data(), oldBytes.size(), 0), before.st_size);
  ::close(oldFile);
  EXPECT_EQ(vault->itemFromSealed(oldBytes, "X")->text, "first");
  EXPECT_EQ(vault->item("X")->text, std::string(100'000, 'z'));
  // Readable and writable by the owner alone, also after a replacement.
  EXPECT_EQ(std::filesystem::status(itemFile("X")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A target that cannot be replaced: the write fails and leaves nothing behind.
  std::filesystem::create_directories(itemFile("Y") / "inside");
  EXPECT_EQ(vault->write(note("Y")).error(), MemoryError::notSaved());
  EXPECT_EQ(listTree(folder() / "items"), (std::vector<std::string>{"X.cwm", "Y.cwm", "Y.cwm/inside"}));
}

TEST(VaultFolders, ItemsAndFilesFoldersAppearWithTheirFirstObject) {
  TemporaryFolder temp;
  auto vault = *MemoryVault::open(temp.path(), MemoryKey());
  EXPECT_EQ(listTree(temp.path()), std::vector<std::string>{"vault.json"});
  // A plain file with the folder's name keeps the folder from being made. Once it is removed, the
  // same open vault can write, so the earlier failure leaves no lasting state.
  writeAll(temp.path() / "files", "in the way");
  EXPECT_EQ(vault.writeFile("x").error(), MemoryError::notSaved());
  std::filesystem::remove(temp.path() / "files");
  ASSERT_TRUE(vault.writeFile("x"));
  ASSERT_TRUE(vault.write(MemoryItem("I", "A", "t", MemoryDate{}, std::nullopt, MemoryItem::Source::typed)));
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "files"));
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "items"));
}

// A memory moved away while open is written nowhere: no stub folder takes the place the user
// must put it back in, and each write says it was not saved.
TEST_F(VaultItems, AFolderMovedAwayWhileOpenIsNeverMadeAgain) {
  ASSERT_TRUE(vault->write(note("X")));
  const auto away = temp.path() / "Trash" / "Memory";
  // A rename needs the parent of its target to exist. Staying inside the temporary folder keeps
  // both paths on one file system, which a rename also needs.
  std::filesystem::create_directories(away.parent_path());
  std::filesystem::rename(folder(), away);
  // Notes, file bodies and chats are each tried, since any one of them creating its missing parent
  // folders would leave a stub behind.
  EXPECT_EQ(vault->write(note("Y")).error(), MemoryError::notSaved());
  EXPECT_EQ(vault->writeFile("body").error(), MemoryError::notSaved());
  EXPECT_EQ(vault->writeChat("words", "current.json", "DEVICE-1").error(), MemoryError::notSaved());
  EXPECT_FALSE(std::filesystem::exists(folder())) << "a stub folder was made in the memory's place";
  // The same vault object works again once the folder is back, with no reopening, and X is still
  // there.
  std::filesystem::rename(away, folder());
  EXPECT_TRUE(vault->write(note("Y")));
  EXPECT_EQ(vault->item("X")->text, "buy milk");
}
