// Conversation entries as files and on a chat shelf: ids, round trips, damaged entries,
// a closed shelf, and crash safety of the file writes.
#include <chrono>
#include <map>
#include <set>
#include <mutex>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AssistantCore/AtomicFile.h"
#include "Storage/AsideName.h"
#include "Storage/ConversationStore.h"
#include "TempFolder.h"

namespace tovik {
namespace {

// A shelf in memory that can be closed, made to refuse writes, and hold entries it cannot open.
class MemoryShelf final : public ChatShelf {
 public:
  // A closed shelf reports success and stores nothing, and that check comes before refuseWrites,
  // so a shelf that is both closed and refusing still reports success. The closed-shelf test
  // depends on this.
  std::expected<void, ChatShelfError> write(std::string_view data, std::string_view name) override {
    std::lock_guard lock(m_mutex);
    if (!open) return {};
    if (refuseWrites) return std::unexpected(ChatShelfError{ChatShelfError::Code::notSaved, "disk full"});
    entries[std::string(name)] = std::string(data);
    return {};
  }
  // Closed, absent and impossible to open all give the same empty answer, so the caller cannot
  // tell from it which one it met.
  std::optional<std::string> read(std::string_view name) override {
    std::lock_guard lock(m_mutex);
    if (!open) return std::nullopt;
    auto it = entries.find(std::string(name));
    if (it == entries.end() || unopened.contains(it->first)) return std::nullopt;
    return it->second;
  }
  // Takes the stored bytes straight from entries and not through read(), so an entry listed in
  // unopened can still be copied.
  std::optional<std::filesystem::path> keepAside(std::string_view name) override {
    std::lock_guard lock(m_mutex);
    auto it = entries.find(std::string(name));
    if (!open || it == entries.end()) return std::nullopt;
    const std::string copy = it->first + asideSuffix(it->second);
    // The name is built from the entry's name and a suffix computed from its bytes. try_emplace
    // leaves an existing copy of that name alone, so reading the same damaged entry again adds
    // nothing.
    aside.try_emplace(copy, it->second);
    return copy;
  }
  // Answers even while the shelf is closed, unlike the methods that touch entries.
  std::vector<std::filesystem::path> keptAside(std::string_view name) override {
    std::lock_guard lock(m_mutex);
    std::vector<std::filesystem::path> out;
    for (const auto& [copy, bytes] : aside) {
      // The prefix holds the full entry name and the marker, so copies of "chat2.json" are not
      // listed for "chat.json".
      if (copy.starts_with(std::string(name) + ".unreadable-")) out.emplace_back(copy);
    }
    return out;
  }
  void remove(std::string_view name) override {
    std::lock_guard lock(m_mutex);
    if (open) entries.erase(std::string(name));
  }
  std::vector<std::string> names() override {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    if (open) {
      for (const auto& [name, data] : entries) out.push_back(name);
    }
    return out;
  }
  // Reads the flag without taking m_mutex, which is why open is atomic.
  bool isOpen() override { return open; }

  std::atomic<bool> open = true;
  // Tests set this and the maps below directly, without the lock, so they may do so only while no
  // other thread is using the shelf.
  bool refuseWrites = false;
  // Keyed by the full entry name with its extension: the id "chat" is stored under "chat.json".
  std::map<std::string, std::string> entries;
  // Entries whose stored form read() cannot open (damaged, another key).
  std::set<std::string> unopened;
  // Copies keepAside made, by name.
  std::map<std::string, std::string> aside;

 private:
  std::mutex m_mutex;
};

// Builds the same messages for the same arguments, so tests can compare a loaded conversation with
// a fresh call. A turn adds three messages: a question, a reply with a tool call, and the tool's
// result, so history(3) holds nine. The tag tells two versions of one conversation apart.
std::vector<Message> history(int turns, const std::string& tag = "") {
  std::vector<Message> out;
  for (int i = 0; i < turns; ++i) {
    Message user;
    user.role = Message::Role::user;
    user.content = {ContentBlock::context("Now: 2026-12-13"), ContentBlock::text("question " + std::to_string(i) + tag)};
    Message reply;
    reply.role = Message::Role::assistant;
    // The check mark, quotes, line break and the path with a space put the string escaping to work
    // in each round trip.
    reply.content = {ContentBlock::text("answer ✓ \"quoted\"\n" + tag),
                     ContentBlock::toolCall(ToolCall{"call-" + std::to_string(i), "read_file",
                                                     JSONValue::object({{"path", "/tmp/a b.txt"}, {"n", i}})})};
    Message result;
    result.role = Message::Role::user;
    // Carries the id of the call in the same turn. The last value is true for even turns and false
    // for odd ones, so two turns cover both.
    result.content = {ContentBlock::toolResult(ToolResult{"call-" + std::to_string(i), "contents", i % 2 == 0})};
    out.push_back(user);
    out.push_back(reply);
    out.push_back(result);
  }
  return out;
}

class StorageConversationStore : public ::testing::Test {
 protected:
  // Two levels below the temporary home, and neither exists at first, so the first save into it
  // has to create both.
  std::filesystem::path folder() const { return m_home.path() / "deep" / "Conversations"; }
  ConversationStore files() const { return ConversationStore(folder()); }

  TempFolder m_home;
  // Shared with the stores built on it, so a test can close the shelf or plant entries while a
  // store is using it.
  std::shared_ptr<MemoryShelf> m_shelf = std::make_shared<MemoryShelf>();
};

// Ids become file names, so only ASCII letters, digits, '-' and '_' pass. The dot, the slash, the
// space and the bytes of "é" are refused, and "x\n" guards against a check that overlooks a line
// break at the end.
TEST_F(StorageConversationStore, IdsAreCheckedBeforeAnything) {
  struct Row {
    const char* id;
    bool valid;
  };
  const Row rows[] = {
      {"", false},          {"a.b", false},       {"../x", false},        {"a/b", false},
      {"a b", false},       {"caf\xc3\xa9", false}, {"x\n", false},        {"turns-seen", true},
      {"1B4E28BA-2FA1-4D2B-883F-0016D3CCA427_size", true}, {"A_z-09", true},
  };
  const auto store = files();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(ConversationStore::isValidID(row.id), row.valid);
    // Saving and removing have to agree on each id. For a valid one the count has just been saved,
    // so remove has an entry to delete.
    auto saved = store.saveCount(1, row.id);
    auto removed = store.remove(row.id);
    EXPECT_EQ(saved.has_value(), row.valid);
    EXPECT_EQ(removed.has_value(), row.valid);
    if (!row.valid) {
      EXPECT_EQ(saved.error().message, "Invalid conversation id");
      EXPECT_EQ(saved.error(), removed.error());
      EXPECT_FALSE(store.load(row.id));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(m_home.path() / "deep" / "x")) << "nothing written outside the folder";
}

TEST_F(StorageConversationStore, HistoryRoundTripsAndCreatesTheFolder) {
  const auto store = files();
  EXPECT_TRUE(store.isKept());
  // Nothing stored loads as none. That differs from the empty conversation saved at the end of
  // this test, which loads as an empty list.
  EXPECT_FALSE(store.loadHistory("chat"));
  ASSERT_TRUE(store.saveHistory(history(3), "chat").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  // The folder must be open to its owner alone, and the file below readable and writable by the
  // owner alone. Masking with perms::all makes these exact comparisons, so an extra bit for group
  // or others fails.
  EXPECT_EQ(std::filesystem::status(folder()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(folder() / "chat.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(store.loadHistory("chat"), history(3));
  // The file holds the serialized conversation and nothing around it, so other code can compare or
  // parse its bytes directly.
  EXPECT_EQ(readFile(folder() / "chat.json").value(), serializeConversation(history(3)));

  ASSERT_TRUE(store.saveHistory(history(1), "chat").has_value());
  // A save replaces the entry as a whole: three messages come back, not the nine from before.
  EXPECT_EQ(store.loadHistory("chat"), history(1));
  ASSERT_TRUE(store.saveHistory({}, "chat").has_value());
  EXPECT_EQ(store.loadHistory("chat"), std::vector<Message>{});
}

TEST_F(StorageConversationStore, SmallValuesAreBareJSON) {
  const auto store = files();
  ASSERT_TRUE(store.saveCount(4096, "chat_size").has_value());
  ASSERT_TRUE(store.saveTexts({"turn-1", "turn-2"}, "turns-seen").has_value());
  EXPECT_EQ(readFile(folder() / "chat_size.json").value(), "4096");
  EXPECT_EQ(readFile(folder() / "turns-seen.json").value(), R"(["turn-1","turn-2"])");
  EXPECT_EQ(store.loadCount("chat_size"), 4096);
  EXPECT_EQ(store.loadTexts("turns-seen"), (std::vector<std::string>{"turn-1", "turn-2"}));
  // NaN cannot be written as JSON, so the save must fail before it touches the entry, and the 4096
  // stored earlier remains.
  EXPECT_FALSE(store.save(JSONValue(std::nan("")), "chat_size").has_value());
  EXPECT_EQ(store.loadCount("chat_size"), 4096) << "a value without JSON form writes nothing";
}

// Puts bytes in place past the store, so they reach the reader unchecked. Broken JSON and sound
// JSON of another shape are treated alike: both load as none.
TEST_F(StorageConversationStore, DamagedOrOtherShapedEntriesLoadAsNone) {
  const auto store = files();
  struct Row {
    const char* name;
    const char* bytes;
  };
  const Row rows[] = {
      {"broken JSON", "[{\"role\":\"user\",\"content\":["},
      {"an object", "{\"role\":\"user\"}"},
      {"unknown block", R"([{"role":"user","content":[{"picture":{}}]}])"},
      {"not UTF-8", "\xff\xfe"},
      {"empty file", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(writeFileAtomically(folder() / "chat.json", row.bytes).has_value());
    EXPECT_FALSE(store.loadHistory("chat"));
  }
  // Values are not converted: the text "12" is no count, and one number among the texts below
  // makes the whole list none instead of leaving just "a".
  ASSERT_TRUE(writeFileAtomically(folder() / "n.json", "\"12\"").has_value());
  EXPECT_FALSE(store.loadCount("n"));
  ASSERT_TRUE(writeFileAtomically(folder() / "t.json", "[\"a\",1]").has_value());
  EXPECT_FALSE(store.loadTexts("t"));
}

// A chat that does not read opens empty, and the next save would write over it: the stored
// form is kept aside first, once however often it is read, and offered on that day's reads.
TEST_F(StorageConversationStore, AChatThatCannotBeReadIsKeptAsideBeforeASaveOverIt) {
  // Well-formed JSON, since all 600 brackets are closed again, and still it must not load. The
  // text below is the opposite case: the first 90 bytes of a sound conversation, ending before its
  // JSON closes.
  const std::string tooDeep = std::string(600, '[') + std::string(600, ']');
  const std::string cut = serializeConversation(history(2)).substr(0, 90);
  // Sound bytes for the row in which the shelf cannot open the entry, so the damage lies in the
  // opening and not in the content.
  const std::string whole = serializeConversation(history(2));
  struct Row {
    const char* name;
    bool onShelf;
    std::string stored;
    bool opens;  // whether the shelf can open the entry
  };
  const std::vector<Row> rows{
      {"file too deep", false, tooDeep, true},
      {"file cut short", false, cut, true},
      {"shelf entry too deep", true, tooDeep, true},
      {"shelf entry cut short", true, cut, true},
      {"shelf entry that does not open", true, whole, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One shelf and one folder serve all rows, so both are emptied first; a copy left by an
    // earlier row would upset the count below.
    m_shelf->entries.clear();
    m_shelf->aside.clear();
    m_shelf->unopened.clear();
    std::filesystem::remove_all(folder());
    const ConversationStore store = row.onShelf ? ConversationStore(m_shelf, folder()) : files();
    if (row.onShelf) {
      // Planted directly in the shelf, because saving through the store would write only sound
      // conversations.
      m_shelf->entries["chat.json"] = row.stored;
      if (!row.opens) m_shelf->unopened.insert("chat.json");
    } else {
      ASSERT_TRUE(writeFileAtomically(folder() / "chat.json", row.stored).has_value());
    }

    // Three reads come before the save, through three different methods, and together they may
    // leave only one copy.
    EXPECT_FALSE(store.loadHistory("chat"));
    EXPECT_FALSE(store.load("chat"));
    const StoredHistory read = store.readHistory("chat");
    EXPECT_FALSE(read.messages);
    ASSERT_TRUE(read.keptAside) << "the reader is told where the copy is";
    // Lets the entry open again, so the chat saved next can be read back at the end. The damaged
    // bytes must be aside by now, because the save replaces the entry that held them.
    m_shelf->unopened.clear();
    ASSERT_TRUE(store.saveHistory(history(1), "chat").has_value());

    // Gathers the copies by name from the shelf or from the folder, so the checks below serve both
    // kinds of row.
    std::map<std::string, std::string> copies;
    if (row.onShelf) {
      copies = m_shelf->aside;
    } else {
      for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("chat.json.unreadable-")) copies[name] = readFile(entry.path()).value();
      }
    }
    ASSERT_EQ(copies.size(), 1u) << "one copy, however often it is read";
    // The copy has to match byte for byte, including the deeply nested and the cut text, or what
    // could still be recovered from it would be lost.
    EXPECT_EQ(copies.begin()->second, row.stored);
    // Compares file names only, since the shelf gives bare names where a store of files can give a
    // path with folders.
    EXPECT_EQ(read.keptAside->filename().string(), copies.begin()->first);
    const StoredHistory again = store.readHistory("chat");
    EXPECT_EQ(again.messages, history(1)) << "the new chat reads";
    // The copy still exists at this point. It is mentioned only when the entry itself does not
    // read, so a sound chat brings no further notice.
    EXPECT_FALSE(again.keptAside) << "told again, though the chat reads whole now";
  }
}

TEST_F(StorageConversationStore, DeletingRemovesTheFileAndAMissingOneIsFine) {
  const auto store = files();
  // Even the folder does not exist yet. A missing entry counts as removed, so a deletion can be
  // repeated.
  EXPECT_TRUE(store.remove("never").has_value());
  ASSERT_TRUE(store.saveCount(1, "chat_size").has_value());
  ASSERT_TRUE(store.remove("chat_size").has_value());
  EXPECT_FALSE(std::filesystem::exists(folder() / "chat_size.json"));
  EXPECT_FALSE(store.loadCount("chat_size"));
}

TEST_F(StorageConversationStore, FileSystemFailuresAreReportedAndKeepThePreviousEntry) {
  // The folder's place is taken by a file.
  ASSERT_TRUE(writeFileAtomically(m_home.path() / "taken", "x").has_value());
  // A folder cannot be made where a regular file stands, so the failure comes before there is any
  // entry to write.
  auto failed = ConversationStore(m_home.path() / "taken").saveCount(1, "c");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, ConversationStoreError::Code::fileSystem);

  // The entry's place is a folder with something in it: neither replaced nor removed.
  const auto store = files();
  // The inner folder matters: an empty directory could be deleted by an ordinary remove, while one
  // with content makes both the replacement and the removal fail.
  std::filesystem::create_directories(folder() / "c.json" / "inside");
  failed = store.saveCount(2, "c");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().system);
  EXPECT_FALSE(store.remove("c").has_value());
  EXPECT_TRUE(std::filesystem::exists(folder() / "c.json" / "inside"));
}

// The store is given both a shelf and a folder, and the shelf takes all entries. Their names and
// bytes are the same as they would be in files, so the two forms of storage hold identical
// content.
TEST_F(StorageConversationStore, ShelfHoldsEntriesAndTheFolderIsNeverTouched) {
  ConversationStore store(m_shelf, folder());
  EXPECT_EQ(store.directory(), folder());
  EXPECT_EQ(store.chatShelf(), m_shelf);
  EXPECT_TRUE(store.isKept());
  ASSERT_TRUE(store.saveHistory(history(2), "chat").has_value());
  ASSERT_TRUE(store.saveCount(7, "chat_archived").has_value());
  EXPECT_EQ(m_shelf->entries.at("chat.json"), serializeConversation(history(2)));
  EXPECT_EQ(m_shelf->entries.at("chat_archived.json"), "7");
  EXPECT_EQ(store.loadHistory("chat"), history(2));
  ASSERT_TRUE(store.remove("chat").has_value());
  EXPECT_FALSE(m_shelf->entries.contains("chat.json"));
  // Checked after saving, loading and removing, so none of these may create the folder even in
  // passing.
  EXPECT_FALSE(std::filesystem::exists(folder()));
  // The id check applies on a shelf too, although no path is built there.
  EXPECT_FALSE(store.saveCount(1, "bad id").has_value());
}

TEST_F(StorageConversationStore, ClosedShelfDropsSavesQuietly) {
  ConversationStore store(m_shelf, folder());
  ASSERT_TRUE(store.saveCount(1, "chat_size").has_value());
  m_shelf->open = false;
  EXPECT_FALSE(store.isKept());
  // Reports success though nothing is stored, so a caller who needs to know whether saves last has
  // to ask isKept().
  EXPECT_TRUE(store.saveCount(2, "chat_size").has_value());
  EXPECT_TRUE(store.saveCount(3, "other").has_value());
  m_shelf->open = true;
  // Reopening brings back the 1 from before the closing. The 2 was dropped, not queued for later,
  // and "other" was never stored.
  EXPECT_EQ(store.loadCount("chat_size"), 1);
  EXPECT_FALSE(store.loadCount("other"));
}

// An open shelf that fails is a real error, unlike a closed one: its message reaches the caller
// under the store's own shelf code, and the earlier value stays.
TEST_F(StorageConversationStore, ShelfWriteFailureIsPassedOn) {
  ConversationStore store(m_shelf, folder());
  ASSERT_TRUE(store.saveCount(1, "chat_size").has_value());
  m_shelf->refuseWrites = true;
  auto failed = store.saveCount(2, "chat_size");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, ConversationStoreError::Code::shelf);
  EXPECT_EQ(failed.error().message, "disk full");
  EXPECT_EQ(store.loadCount("chat_size"), 1);
}

// A writer killed at a random moment, again and again, never leaves a half-written
// conversation: the entry is always the old one or the new one, whole. The temporaries the
// killed writers leave go with the next write once they are stale.
TEST_F(StorageConversationStore, KilledWriterLeavesAWholeConversation) {
  const auto store = files();
  // The two versions differ in both length and tag: 200 turns make 600 messages, 300 make 900. A
  // mixture of them equals neither.
  const auto first = history(200, "first");
  const auto second = history(300, "second");
  // The first write is a child's too, so this process's first write into the folder is the last.
  if (pid_t child = fork(); child == 0) {
    // _exit ends the child at once, without running exit handlers or flushing the output buffers
    // it inherited from the test process.
    _exit(store.saveHistory(first, "chat").has_value() ? 0 : 1);
  } else {
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The fixed seed gives the same delays on each run, though where a kill lands still depends on
  // scheduling.
  std::mt19937 random(42);
  int sawSecond = 0;
  for (int round = 0; round < 12; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only the kill ends this loop, so the child never returns into the test framework.
      // Alternating the versions means a kill can land in a write in either direction.
      while (true) {
        (void)store.saveHistory(second, "chat");
        (void)store.saveHistory(first, "chat");
      }
    }
    // Waits from 2 ms to just under 32 ms, since the random part runs from 0 to 29999
    // microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
    kill(child, SIGKILL);
    // Waits until the child is really gone. Loading earlier could read while it was still writing,
    // and the children would pile up as zombies.
    waitpid(child, nullptr, 0);
    auto loaded = store.loadHistory("chat");
    // Stops at the first round that loads nothing, as that means the entry is missing or
    // unreadable; the check below would also dereference an empty result.
    ASSERT_TRUE(loaded.has_value()) << "round " << round;
    EXPECT_TRUE(*loaded == first || *loaded == second);
    if (*loaded == second) ++sawSecond;
  }
  // Recorded and not checked, because the number of rounds that end on the second version is a
  // matter of timing.
  RecordProperty("roundsEndingOnTheSecondVersion", sawSecond);

  // Lists the temporaries belonging to this chat by their name prefix. It looks at the folder anew
  // each time it is called, which the check after the last save needs.
  auto temporaries = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
      if (entry.path().filename().string().starts_with(".tovik-tmp.chat.json.")) out.push_back(entry.path());
    return out;
  };
  // Left by the kills that came mid-write; a write when they are stale clears them.
  for (const auto& left : temporaries())
    std::filesystem::last_write_time(left, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10));
  // The temporaries now look ten minutes old, so this save has to clear them as well as write the
  // chat. It is also the first write this process itself makes into the folder.
  ASSERT_TRUE(store.saveHistory(first, "chat").has_value());
  EXPECT_EQ(temporaries(), std::vector<std::filesystem::path>{});
}

}  // namespace
}  // namespace tovik
