// The data-home layout and the adoption of loose data on a real folder.

#include <set>

#include "AssistantCore/AtomicFile.h"
#include "BuiltinTools/EditJournal.h"
#include "MemoryDoor/ChatPlace.h"
#include "ShellFixture.h"
#include "Storage/InMemorySecretStore.h"
#include "Storage/Preferences.h"
#include "TovikKit/shell/UserHome.h"

namespace tovik::testing {
namespace {

namespace fs = std::filesystem;

using DataHome = ShellTest;

// An empty TOVIK_HOME counts as unset. The steps build on each other, each setting a variable that
// outranks the ones before it: the default under the home folder, then XDG_DATA_HOME, then
// TOVIK_HOME.
TEST_F(DataHome, SupportFolderFromTheEnvironment) {
  setEnv("TOVIK_HOME", "");
  EXPECT_EQ(AppPaths::supportFolder(), root / "home" / ".local" / "share" / "Tovik");
  setEnv("XDG_DATA_HOME", (root / "data").string());
  EXPECT_EQ(AppPaths::supportFolder(), root / "data" / "Tovik");
  // XDG_DATA_HOME is still set here, so this also shows that TOVIK_HOME wins over it. The leading
  // tilde is expanded to the home folder.
  setEnv("TOVIK_HOME", "~/Assistant");
  EXPECT_EQ(AppPaths::supportFolder(), root / "home" / "Assistant");
}

TEST_F(DataHome, LayoutPerUserAndShared) {
  setEnv("TOVIK_HOME", (root / "support").string());
  EXPECT_EQ(AppPaths::home(), root / "support");
  // With no user set, the per-user folder name falls back to "nobody".
  EXPECT_EQ(AppPaths::readableChats(), root / "run" / "tovik-chat-files" / "nobody");
  AppPaths::user = "u1";
  EXPECT_EQ(AppPaths::memoryIndex(), root / "support" / "Users" / "u1" / "MemoryIndex.sqlite");
  EXPECT_EQ(AppPaths::changes(), root / "support" / "Users" / "u1" / "changes.json");
  EXPECT_EQ(AppPaths::readableChats(), root / "run" / "tovik-chat-files" / "u1");
  // Taken while the user is u1 and compared after switching to u2: models are shared, so their
  // path must not depend on AppPaths::user.
  const fs::path models = AppPaths::models();
  AppPaths::user = "u2";
  EXPECT_EQ(AppPaths::models(), models);
  EXPECT_EQ(AppPaths::naturalVoice(), root / "support" / "Models" / "Kokoro");
  // Checked last, once the path functions above have run, so a folder made by one of them would
  // show here.
  EXPECT_FALSE(exists(root / "support")) << "naming a path makes nothing";
}

// Without a runtime folder, plain copies of private files go to the user's own cache, never to
// the temporary folder every user shares.
TEST_F(DataHome, ReadableChatsNeverGoToASharedFolder) {
  setEnv("XDG_RUNTIME_DIR", "");
  setEnv("XDG_CACHE_HOME", "");
  EXPECT_EQ(AppPaths::readableChats(), root / "home" / ".cache" / "Tovik" / "runtime" / "tovik-chat-files" / "nobody");
  setEnv("XDG_CACHE_HOME", (root / "cache").string());
  EXPECT_EQ(AppPaths::allReadableChats(), root / "cache" / "Tovik" / "runtime" / "tovik-chat-files");
  // A relative XDG_CACHE_HOME is ignored as if unset, since it would otherwise depend on the
  // working directory. allReadableChats() is the parent of the per-user folders, hence no "nobody"
  // at the end.
  setEnv("XDG_CACHE_HOME", "relative/cache");
  EXPECT_EQ(AppPaths::allReadableChats(), root / "home" / ".cache" / "Tovik" / "runtime" / "tovik-chat-files");
}

TEST_F(DataHome, PackFolders) {
  setEnv("TOVIK_HOME", (root / "support").string());
  AppPaths::resourceFolder = root / "app";
  EXPECT_EQ(AppPaths::packDirectories(), (std::vector<fs::path>{root / "app" / "Packs", root / "support" / "Packs"}));
  // The variable replaces the app's own Packs folder but not the one in the support folder. Its
  // tilde comes back as written, unlike the one in TOVIK_HOME.
  setEnv("TOVIK_PACKS_DIR", "~/packs");
  EXPECT_EQ(AppPaths::packDirectories(), (std::vector<fs::path>{"~/packs", root / "support" / "Packs"}));
  // resourceFolder is static and outlives the test, so it is cleared for the tests that run later
  // in the same process.
  AppPaths::resourceFolder.reset();
}

TEST_F(DataHome, UsableUserNames) {
  // The name becomes one folder under Users, so a separator or a dot name would lead elsewhere:
  // "../x" would land beside Users instead of in it.
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_FALSE(UserHome::isUsableName(bad)) << bad;
  // The explicit length keeps the NUL inside the string; built from the literal alone it would end
  // at "a", a usable name.
  EXPECT_FALSE(UserHome::isUsableName(std::string("a\0b", 3)));
  EXPECT_TRUE(UserHome::isUsableName("3f0c2a6e-user"));
}

// A file of the app's that can't be read is kept aside for the user, and each damage keeps a
// copy of its own: a later one never goes over an earlier copy.
TEST_F(DataHome, EveryDamagedFileKeepsACopyOfEachDamage) {
  setEnv("TOVIK_HOME", (root / "support").string());
  struct Row {
    const char* name;
    fs::path file;
    // How every copy's name starts; the first copy's whole name where it has no time in it.
    std::string copies;
    std::string firstCopy;
    // Opening the file through its owner is what makes that owner notice the damage and keep the
    // copy.
    std::function<void(const fs::path&)> open;
  };
  // Built after TOVIK_HOME is set, because the AppPaths calls in the rows read it at once.
  const std::vector<Row> rows = {
      {"the chat device file", AppPaths::chatDevice(), "chat-device.json.damaged", "chat-device.json.damaged",
       [](const fs::path& file) { (void)ChatPlace::device(file, std::string("machine")); }},
      {"the journal of changes", AppPaths::changes(), "changes.json.damaged", "changes.json.damaged",
       [](const fs::path& file) { EditJournal journal(file); }},
      {"the preferences", AppPaths::preferences(), "Preferences.json.unreadable-", "",
       [](const fs::path& file) { Preferences preferences(file); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* damage : {"first damage", "second damage"}) {
      ASSERT_TRUE(writeFileAtomically(row.file, damage));
      row.open(row.file);
    }
    // Contents are compared, not names, since a name with a time in it can't be foretold. Had the
    // second copy gone over the first, the set would hold one text instead of two.
    std::set<std::string> kept;
    for (const auto& entry : fs::directory_iterator(row.file.parent_path())) {
      if (entry.path().filename().string().starts_with(row.copies)) kept.insert(readFile(entry.path()).value_or(""));
    }
    EXPECT_EQ(kept, (std::set<std::string>{"first damage", "second damage"}));
    if (!row.firstCopy.empty()) {
      // The plain name still holds the first damage, so the second copy had to take another name
      // with the same start.
      EXPECT_EQ(readFile(row.file.parent_path() / row.firstCopy).value_or(""), "first damage");
    }
  }
}

// A support folder with loose data that belongs to no user yet, next to the shared Models folder.
// The JSON files name absolute paths, so adoption has to change their text as well as move them.
class Adoption : public ShellTest {
 protected:
  Adoption() {
    write(support / "Memory" / "vault.json", "{}");
    write(support / "MemoryIndex.sqlite", "index");
    write(support / "MemoryIndex.sqlite-wal", "wal");
    write(support / "Models" / "base.en" / "model", "m");
    // Three cases for the rewriting: a file below a moved folder with its slashes escaped, the
    // moved folder itself in plain form, and a path into Models that must stay.
    write(support / "Conversations" / "c.json",
          "{\"a\":\"" + escaped(support / "Memory" / "x.txt") + "\",\"b\":\"" + (support / "Memory").string() +
              "\",\"m\":\"" + (support / "Models" / "x").string() + "\"}");
    write(support / "changes.json", "[\"" + (support / "Packs").string() + "\"]");
  }
  static std::string escaped(const fs::path& path) { return escapedSlashes(path.string()); }

  // Members are built in this order, and user and preferences are made from support, so support
  // has to come first.
  const fs::path support = root / "support";
  const fs::path user = support / "Users" / "U";
  Preferences preferences{support / "Preferences.json"};
  InMemorySecretStore secrets;
};

TEST_F(Adoption, MovesLooseDataAndRewritesSavedPaths) {
  ASSERT_TRUE(UserHome::hasLoose(support));
  ASSERT_TRUE(UserHome::adopt(support, "U", preferences, secrets, {}, root / "home"));
  // The -wal file has to move with its index: SQLite may keep committed changes there that the
  // main file lacks.
  for (const char* name : {"Memory", "MemoryIndex.sqlite", "MemoryIndex.sqlite-wal", "Conversations", "changes.json"}) {
    EXPECT_TRUE(exists(user / name)) << name;
    EXPECT_FALSE(exists(support / name)) << name;
  }
  EXPECT_TRUE(exists(support / "Models"));
  EXPECT_FALSE(UserHome::hasLoose(support));
  const std::string conversation = read(user / "Conversations" / "c.json");
  EXPECT_NE(conversation.find(escaped(user / "Memory" / "x.txt")), std::string::npos) << conversation;
  EXPECT_NE(conversation.find("\"" + (user / "Memory").string() + "\""), std::string::npos);
  EXPECT_NE(conversation.find((support / "Models" / "x").string()), std::string::npos) << "shared paths stay";
}

// Entries are not merged: the user already has a Memory folder, so the whole loose Memory stays
// behind, and adopt() still succeeds.
TEST_F(Adoption, NeverOverwritesTheUsersOwnEntries) {
  write(user / "Memory" / "mine.txt", "mine");
  ASSERT_TRUE(UserHome::adopt(support, "U", preferences, secrets, {}, root / "home"));
  EXPECT_EQ(read(user / "Memory" / "mine.txt"), "mine");
  EXPECT_TRUE(exists(support / "Memory" / "vault.json")) << "the loose one stays where it was";
}

TEST_F(Adoption, UnchangedFilesAreNotRewritten) {
  write(support / "other.json", "{\"n\":1}");
  const auto before = fs::last_write_time(support / "other.json");
  ASSERT_TRUE(UserHome::adopt(support, "U", preferences, secrets, {}, root / "home"));
  EXPECT_EQ(fs::last_write_time(support / "other.json"), before);
  // Bytes that are not valid UTF-8 make repointed() return the text as it came, even though it
  // contains the support path.
  EXPECT_EQ(UserHome::repointed("\xff\xfe" + support.string(), support, user), "\xff\xfe" + support.string());
}

TEST_F(Adoption, MovesTheSettingsRecordAndScopesSecrets) {
  ASSERT_TRUE(preferences.setData("settings", "{\"memoryFolder\":\"" + (support / "Memory").string() + "\"}"));
  // The value comes first and the name second: this stores "k1" under "claude".
  ASSERT_TRUE(secrets.setSecret("k1", "claude"));
  ASSERT_TRUE(secrets.setSecret("session", "account-session"));
  // This name already carries a user's scope, V, so adoption for U must not add a second one and
  // make "claude@V@U".
  ASSERT_TRUE(secrets.setSecret("other", "claude@V"));
  ASSERT_TRUE(UserHome::adopt(support, "U", preferences, secrets, {"claude", "account-session", "claude@V"},
                              root / "home"));
  EXPECT_FALSE(preferences.value("settings"));
  EXPECT_EQ(preferences.data("settings@U"), "{\"memoryFolder\":\"" + (user / "Memory").string() + "\"}");
  EXPECT_EQ(*secrets.secret("claude@U"), "k1");
  // The outer dereference reaches an optional, so nullopt here means that no such secret is left:
  // it was moved to "claude@U", not copied.
  EXPECT_EQ(*secrets.secret("claude"), std::nullopt);
  // Passed to adopt() like the others, yet the account session keeps its unscoped name.
  EXPECT_EQ(*secrets.secret("account-session"), "session");
  EXPECT_EQ(*secrets.secret("claude@V@U"), std::nullopt);
}

// When U already has a record, neither one changes: the unscoped record is not merged, moved or
// deleted.
TEST_F(Adoption, AScopedSettingsRecordWins) {
  ASSERT_TRUE(preferences.setData("settings", "{\"a\":1}"));
  ASSERT_TRUE(preferences.setData("settings@U", "{\"b\":2}"));
  ASSERT_TRUE(UserHome::adopt(support, "U", preferences, secrets, {}, root / "home"));
  EXPECT_EQ(preferences.data("settings"), "{\"a\":1}");
  EXPECT_EQ(preferences.data("settings@U"), "{\"b\":2}");
}

TEST_F(Adoption, AgentLogFolderName) {
  EXPECT_EQ(claudeCodeLogs("/Users/a b/Data/ClaudeCode", "/home/x"),
            fs::path("/home/x/.claude/projects/-Users-a-b-Data-ClaudeCode"));
  // The slash, the é and the dot after "d" give three dashes: é counts as one character, not as
  // its two UTF-8 bytes, which would give four.
  EXPECT_EQ(claudeCodeLogs("/d/é.x", "/h"), fs::path("/h/.claude/projects/-d---x"));
}

}  // namespace
}  // namespace tovik::testing
