#include "MemoryDoor/ChatPlace.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/JSONValue.h"
#include "MemoryDoor/ChatMove.h"
#include "Storage/ConversationStore.h"
#include "TempFolder.h"

using namespace tovik;

namespace {
// Folder reads that succeed this many more times, then fail with an I/O error; -1 for never.
std::atomic<int> gReadsBeforeFailure = -1;
}  // namespace

// Stands in for the C library's folder read, so a listing can fail half-way as a failing disk makes it.
extern "C" dirent* readdir(DIR* folder) {
  static auto real = reinterpret_cast<dirent* (*)(DIR*)>(::dlsym(RTLD_NEXT, "readdir"));
  int left = gReadsBeforeFailure.load();
  if (left == 0) {
    errno = EIO;
    return nullptr;
  }
  if (left > 0) gReadsBeforeFailure = left - 1;
  return real(folder);
}

namespace {

void write(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

struct PlaceFixture : ::testing::Test {
  test::TempFolder temp;
  MemoryKey key;
  MemoryVault vault = *MemoryVault::open(temp.path / "Memory", key);
  std::shared_ptr<ChatPlace> place = ChatPlace::make("DEVICE-1");
  std::shared_ptr<ChatShelf> shelf = place->shelf();
  std::filesystem::path old = temp.path / "Conversations";
  std::filesystem::path readable = temp.path / "Readable";
};

}  // namespace

TEST(ChatDevice, KeptIdFitsOnlyItsMachine) {
  test::TempFolder temp;
  auto file = temp.path / "u" / "chat-device.json";
  std::string first = ChatPlace::device(file, std::string("m1"));
  EXPECT_EQ(ChatPlace::device(file, std::string("m1")), first);
  EXPECT_EQ(JSONValue::parse(*readFile(file))->string("machine"), "m1");

  std::string second = ChatPlace::device(file, std::string("m2"));  // another machine
  EXPECT_NE(second, first);
  EXPECT_NE(ChatPlace::device(file, std::nullopt), second);  // a kept machine id, none given

  write(file, R"({"device":"KEPT-ID"})");
  EXPECT_EQ(ChatPlace::device(file, std::nullopt), "KEPT-ID");
  write(file, R"({"device":"has space"})");
  EXPECT_NE(ChatPlace::device(file, std::nullopt), "has space");
}

// The id names the folder of every chat this device keeps: a device file damaged or lost
// must not cut the user off from them.
TEST(ChatDevice, ADamagedOrLostFileTakesItsIdBackFromTheSpare) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> harm;
  };
  const std::vector<Case> cases = {
      {"garbage", [](const std::filesystem::path& f) { write(f, "\x01\x02garbage\xff"); }},
      {"cut short", [](const std::filesystem::path& f) { write(f, R"({"device":"AB)"); }},
      {"an unusable id", [](const std::filesystem::path& f) { write(f, R"({"device":"../x","machine":"m1"})"); }},
      {"gone", [](const std::filesystem::path& f) { std::filesystem::remove(f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder temp;
    auto file = temp.path / "u" / "chat-device.json";
    const std::string first = ChatPlace::device(file, std::string("m1"));
    c.harm(file);
    EXPECT_EQ(ChatPlace::device(file, std::string("m1")), first);
    EXPECT_EQ(JSONValue::parse(*readFile(file))->string("device"), first) << "the file is whole again";
    EXPECT_EQ(ChatPlace::device(file, std::string("m1")), first);
  }

  // What was damaged is put aside as it was, not written over.
  test::TempFolder temp;
  auto file = temp.path / "chat-device.json";
  const std::string first = ChatPlace::device(file, std::string("m1"));
  write(file, "damaged");
  EXPECT_EQ(ChatPlace::device(file, std::string("m1")), first);
  EXPECT_EQ(*readFile(temp.path / "chat-device.json.damaged"), "damaged");

  // A file kept before there was a spare gets one at the next start.
  write(file, R"({"device":"OLD-ID","machine":"m1"})");
  std::filesystem::remove(ChatPlace::spareDeviceFile(file));
  EXPECT_EQ(ChatPlace::device(file, std::string("m1")), "OLD-ID");
  write(file, "damaged again");
  EXPECT_EQ(ChatPlace::device(file, std::string("m1")), "OLD-ID");

  // Another machine still starts afresh, spare or not, as a copied data home should.
  const std::string other = ChatPlace::device(file, std::string("m2"));
  EXPECT_NE(other, "OLD-ID");
  write(file, "damaged");
  EXPECT_EQ(ChatPlace::device(file, std::string("m2")), other);
  EXPECT_NE(ChatPlace::device(file, std::string("m1")), other);
}

// Whatever happened to the device file, its spare or the machine id, the id whose chats are on
// disk is the one given back, and no bytes either copy held are written over.
TEST(ChatDevice, EveryChatStaysReachableWhateverHappensToTheFile) {
  // One bit of a digit in `within` flipped: still a digit, so still a valid id or machine.
  const auto flipOne = [](std::string text, std::string_view within) {
    const size_t at = text.find(within);
    text[text.find_first_of("0123456789", at)] ^= 0x01;
    return text;
  };
  const std::string m1 = "abc0" + std::string(60, 'a');
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& spare, const std::string& id)>
        harm;
    std::string machineNow;
    bool otherDevice = true;  // another device's chats in the memory too
  };
  const std::vector<Case> cases = {
      {"a flipped byte in the machine",
       [&](const auto& file, const auto&, const auto&) { write(file, flipOne(*readFile(file), m1)); }, m1},
      {"a fitting wrong id",
       [&](const auto& file, const auto&, const auto& id) { write(file, flipOne(*readFile(file), id)); }, m1},
      {"a fitting wrong id in the spare",
       [&](const auto&, const auto& spare, const auto& id) { write(spare, flipOne(*readFile(spare), id)); }, m1},
      {"another machine while chats exist", [](const auto&, const auto&, const auto&) {}, std::string(64, 'b')},
      {"another machine and a damaged file",
       [](const auto& file, const auto&, const auto&) { write(file, "{\"dev"); }, std::string(64, 'b')},
      {"both copies damaged", [](const auto& file, const auto& spare, const auto&) {
         write(file, "\x01garbage");
         write(spare, "");
       },
       m1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder temp;
    const auto file = temp.path / "chat-device.json";
    const auto spare = ChatPlace::spareDeviceFile(file);
    const std::string id = ChatPlace::device(file, m1);
    // Chats of this device, and of another one the memory also keeps.
    std::vector<std::string> present{id};
    if (c.otherDevice) present.push_back("0THER-DEVICE");
    c.harm(file, spare, id);
    std::vector<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path)) before.push_back(*readFile(entry.path()));

    EXPECT_EQ(ChatPlace::device(file, c.machineNow, present), id);
    EXPECT_EQ(ChatPlace::device(file, c.machineNow, present), id) << "and at the start after";
    EXPECT_EQ(JSONValue::parse(*readFile(file))->string("device"), id);
    EXPECT_EQ(JSONValue::parse(*readFile(spare))->string("device"), id);
    std::vector<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path)) after.push_back(*readFile(entry.path()));
    for (const std::string& held : before) {
      if (JSONValue::parse(held) && JSONValue::parse(held)->string("device") == id) continue;  // the same id again
      EXPECT_NE(std::ranges::find(after, held), after.end()) << "written over: " << held;
    }
  }

  // Both copies lost with several devices' chats present: which is this one's cannot be told.
  test::TempFolder temp;
  const auto file = temp.path / "chat-device.json";
  write(file, "garbage");
  EXPECT_NE(ChatPlace::device(file, m1, {"A", "B"}), "A");
  // Nor is a fresh data home joining a memory another device fills one of its own.
  EXPECT_NE(ChatPlace::device(temp.path / "fresh.json", m1, {"A"}), "A");
}

// The place works its id out with the chats of the vault it first serves in view.
TEST(ChatDevice, APlaceFindsItsChatsAfterTheMachineChanged) {
  test::TempFolder temp;
  MemoryKey key;
  MemoryVault vault = *MemoryVault::open(temp.path / "Memory", key);
  const auto file = temp.path / "chat-device.json";
  const std::string id = ChatPlace::device(file, std::string("old machine"));
  ASSERT_TRUE(vault.writeChat("[]", "CHAT.json", id));

  auto place = ChatPlace::make([&](const std::vector<std::string>& present) {
    return ChatPlace::device(file, std::string("new machine"), present);
  });
  place->setVault(vault);
  EXPECT_EQ(place->shelf()->names(), std::vector<std::string>{"CHAT.json"});
}

TEST(ChatDevice, MachineIdIsHashedNeverKeptRaw) {
  test::TempFolder temp;
  write(temp.path / "machine-id", "0123456789abcdef0123456789abcdef\n");
  auto id = ChatPlace::machineID(temp.path / "machine-id");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 64u);
  EXPECT_EQ(id->find("0123456789abcdef0123"), std::string::npos);
  EXPECT_EQ(ChatPlace::machineID(temp.path / "missing"), std::nullopt);
}

TEST_F(PlaceFixture, ClosedShelfDropsWritesAndFindsNothing) {
  EXPECT_TRUE(shelf->write("x", "a.json"));
  EXPECT_EQ(shelf->read("a.json"), std::nullopt);
  EXPECT_TRUE(shelf->names().empty());
  EXPECT_FALSE(shelf->isOpen());

  place->setVault(vault);
  ASSERT_TRUE(shelf->write("hello", "CHAT.json"));
  EXPECT_TRUE(std::filesystem::exists(temp.path / "Memory" / "chats" / "DEVICE-1" / "CHAT.json.cwc"));
  EXPECT_EQ(shelf->read("CHAT.json"), "hello");
  EXPECT_EQ(shelf->write("x", "bad/name").error().code, ChatShelfError::Code::badName);
}

// The device id costs a file read and a hash: it is worked out when a chat entry first
// needs it, once, whichever thread asks first.
TEST_F(PlaceFixture, DeviceIsWorkedOutAtTheFirstEntryOnce) {
  std::atomic<int> made = 0;
  auto lazy = ChatPlace::make([&made] {
    ++made;
    return std::string("DEVICE-2");
  });
  auto lazyShelf = lazy->shelf();
  EXPECT_TRUE(lazyShelf->write("x", "a.json"));
  EXPECT_TRUE(lazyShelf->names().empty());
  EXPECT_FALSE(lazyShelf->isOpen());
  EXPECT_EQ(made, 0);

  lazy->setVault(vault);
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&, i] { EXPECT_TRUE(lazyShelf->write("hello", "C" + std::to_string(i) + ".json")); });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(lazy->device(), "DEVICE-2");
  EXPECT_EQ(lazyShelf->names().size(), 4u);
  EXPECT_TRUE(std::filesystem::exists(temp.path / "Memory" / "chats" / "DEVICE-2" / "C3.json.cwc"));
}

TEST_F(PlaceFixture, MoveBringsConversationsAndAttachmentsInAndRepointsPaths) {
  EXPECT_TRUE(ChatMove::move(old, *shelf, readable));  // nothing to move
  std::string escapedOld;
  for (char c : old.string()) escapedOld += c == '/' ? std::string("\\/") : std::string(1, c);
  write(old / "C1.json", "{\"path\":\"" + old.string() + "/C1-files/pic.png\",\"escaped\":\"" + escapedOld + "\"}");
  write(old / "notes.txt", "plain " + old.string());
  write(old / "C1-files" / "pic.png", "PNG");
  write(old / ".DS_Store", "junk");
  write(old / "C1-files" / "._pic.png", "junk");

  EXPECT_FALSE(ChatMove::move(old, *shelf, readable));  // no vault yet
  EXPECT_TRUE(std::filesystem::exists(old));

  place->setVault(vault);
  ASSERT_TRUE(ChatMove::move(old, *shelf, readable));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_EQ(shelf->names(), (std::vector<std::string>{"C1-files.pic.png", "C1.json", "notes.txt"}));
  std::string escapedReadable;
  for (char c : readable.string()) escapedReadable += c == '/' ? std::string("\\/") : std::string(1, c);
  EXPECT_EQ(shelf->read("C1.json"),
            "{\"path\":\"" + readable.string() + "/C1-files/pic.png\",\"escaped\":\"" + escapedReadable + "\"}");
  EXPECT_EQ(shelf->read("notes.txt"), "plain " + old.string());
  EXPECT_EQ(shelf->read("C1-files.pic.png"), "PNG");
}

TEST_F(PlaceFixture, AStoppedMoveKeepsTheFolderAndResumes) {
  place->setVault(vault);
  write(old / "A.json", "{}");
  write(old / "bad name.json", "{}");
  EXPECT_FALSE(ChatMove::move(old, *shelf, readable));
  EXPECT_TRUE(std::filesystem::exists(old / "A.json"));
  std::filesystem::remove(old / "bad name.json");
  EXPECT_TRUE(ChatMove::move(old, *shelf, readable));
  EXPECT_EQ(shelf->names(), std::vector<std::string>{"A.json"});
}

TEST_F(PlaceFixture, AReadErrorHalfWayThroughTheListingStopsTheMove) {
  place->setVault(vault);
  for (const char* name : {"A.json", "B.json", "C.json", "D.json"}) write(old / name, "{}");
  gReadsBeforeFailure = 3;
  EXPECT_FALSE(ChatMove::move(old, *shelf, readable));
  gReadsBeforeFailure = -1;
  EXPECT_TRUE(std::filesystem::exists(old / "D.json"));
  EXPECT_TRUE(ChatMove::move(old, *shelf, readable));
  EXPECT_EQ(shelf->names().size(), 4u);
}

// The old folder may hold anything: a pipe there is never waited on (it holds no chat, and the
// move finishes without it), and a file past any chat's size is never read (the move stops,
// leaving it and the folder as they were).
TEST_F(PlaceFixture, AnOldEntryThatIsNoChatFileIsNeverWaitedOnOrReadWhole) {
  place->setVault(vault);
  struct Case {
    const char* name;
    std::filesystem::path entry;
    std::function<void(const std::filesystem::path&)> make;
    bool finished;
  };
  const std::vector<Case> cases{
      {"a pipe", old / "B.json", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"a pipe among a chat's files", old / "A-files" / "pic.png",
       [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"a file of 300 MB", old / "B.json",
       [](const auto& p) {
         std::ofstream(p, std::ios::binary) << "x";
         std::filesystem::resize_file(p, 300u << 20);  // sparse
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(old);
    write(old / "A.json", "{}");
    std::filesystem::create_directories(c.entry.parent_path());
    c.make(c.entry);

    auto moving = std::async(std::launch::async, [&] { return ChatMove::move(old, *shelf, readable); });
    if (moving.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the move waited on the entry";
      ::close(::open(c.entry.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
    }
    EXPECT_EQ(moving.get(), c.finished);
    EXPECT_EQ(shelf->read("A.json"), "{}");
    EXPECT_EQ(std::filesystem::exists(old), !c.finished);
    if (!c.finished) {
      EXPECT_EQ(std::filesystem::file_size(c.entry), 300u << 20) << "the entry left as it was";
      EXPECT_FALSE(shelf->read("B.json")) << "a file past any chat was read and moved";
    }
  }
}

TEST_F(PlaceFixture, ADifferentChatUnderATakenNameIsKeptBeside) {
  place->setVault(vault);
  ASSERT_TRUE(shelf->write("[\"newer\"]", "C.json"));
  write(old / "C.json", "[\"older\"]");
  ASSERT_TRUE(ChatMove::move(old, *shelf, readable));
  EXPECT_EQ(shelf->read("C.json"), "[\"newer\"]");
  EXPECT_EQ(shelf->read("C-2.json"), "[\"older\"]");
}

// A sealed chat with one damaged byte (or sealed under another key) opens empty: its file is
// copied aside, as it was, before anything is saved over it, and the copy is named for that day.
TEST_F(PlaceFixture, AChatThatDoesNotOpenIsKeptAsItWasBeforeASaveOverIt) {
  place->setVault(vault);
  const ConversationStore store(shelf, readable);
  const std::vector<Message> said{Message{Message::Role::user, {ContentBlock::text("the plan for Tuesday")}}};
  const std::vector<Message> later{Message{Message::Role::user, {ContentBlock::text("and now?")}}};
  const auto file = vault.folder() / "chats" / "DEVICE-1" / "chat.json.cwc";

  const std::vector<std::pair<const char*, std::function<void()>>> damages{
      {"one flipped byte",
       [&] {
         std::string bytes = *readFile(file);
         bytes[bytes.size() / 2] ^= 0x01;
         write(file, bytes);
       }},
      {"sealed under another key",
       [&] {
         MemoryKey other;
         ASSERT_TRUE(MemoryVault::open(temp.path / "Other", other)->writeChat("[]", "chat.json", "DEVICE-1"));
         std::filesystem::copy_file(temp.path / "Other" / "chats" / "DEVICE-1" / "chat.json.cwc", file,
                                    std::filesystem::copy_options::overwrite_existing);
       }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    for (const auto& copy : shelf->keptAside("chat.json")) std::filesystem::remove(copy);
    ASSERT_TRUE(store.saveHistory(said, "chat"));
    damage();
    const std::string damaged = *readFile(file);

    const StoredHistory read = store.readHistory("chat");
    EXPECT_FALSE(read.messages);
    ASSERT_TRUE(read.keptAside);
    EXPECT_EQ(readFile(*read.keptAside), damaged) << "the stored form, byte for byte";
    EXPECT_EQ(read.keptAside->parent_path(), file.parent_path());
    EXPECT_EQ(shelf->names(), std::vector<std::string>{"chat.json"}) << "the copy is no entry of its own";
    // Still opening empty, it says so again, with the same copy.
    EXPECT_EQ(store.readHistory("chat").keptAside, read.keptAside);

    ASSERT_TRUE(store.saveHistory(later, "chat"));
    const StoredHistory again = store.readHistory("chat");
    EXPECT_EQ(again.messages, later);
    EXPECT_FALSE(again.keptAside) << "told again, though the chat reads whole now";
    EXPECT_EQ(readFile(*read.keptAside), damaged);
    EXPECT_EQ(shelf->keptAside("chat.json").size(), 1u) << "one copy however often it is read";
  }
}

// Something other than a chat file in the chat's place (a pipe, a folder, a file past any real
// chat) is never read: it is moved aside whole, the chat says where, and the next save writes
// a chat file again.
TEST_F(PlaceFixture, AChatEntryThatIsNoChatFileIsMovedAsideUnread) {
  place->setVault(vault);
  const ConversationStore store(shelf, readable);
  const std::vector<Message> later{Message{Message::Role::user, {ContentBlock::text("and now?")}}};
  const auto file = vault.folder() / "chats" / "DEVICE-1" / "chat.json.cwc";
  std::filesystem::create_directories(file.parent_path());

  const std::vector<std::pair<const char*, std::function<void()>>> damages{
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a folder", [&] { std::filesystem::create_directory(file); }},
      {"a file of 300 MB", [&] {
         std::ofstream(file, std::ios::binary) << "x";
         std::filesystem::resize_file(file, 300u << 20);  // sparse
       }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    std::filesystem::remove(file);
    damage();
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);

    auto reading = std::async(std::launch::async, [&] { return store.readHistory("chat"); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "reading the chat waited on its file";
      ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
    }
    const StoredHistory read = reading.get();
    EXPECT_FALSE(read.messages);
    ASSERT_TRUE(read.keptAside) << "the chat must say it could not be read";
    EXPECT_EQ(read.keptAside->parent_path(), file.parent_path());
    struct stat aside {};
    ASSERT_EQ(::lstat(read.keptAside->c_str(), &aside), 0);
    EXPECT_EQ(aside.st_ino, before.st_ino) << "the entry itself, moved, not a copy";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));

    ASSERT_TRUE(store.saveHistory(later, "chat"));
    EXPECT_EQ(store.readHistory("chat").messages, later);
    std::filesystem::remove_all(*read.keptAside);
  }
}
