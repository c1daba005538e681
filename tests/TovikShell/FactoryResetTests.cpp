// The factory reset on a real folder tree.

#include <algorithm>

#include "ShellFixture.h"
#include "Storage/KeychainSecretStore.h"
#include "Storage/Preferences.h"
#include "TovikKit/shell/FactoryReset.h"

namespace tovik::testing {
namespace {

namespace fs = std::filesystem;

class Reset : public ShellTest {
 protected:
  Reset() {
    for (const char* name : {"Memory/vault.json", "Memory Backups/2026-01-01/x", "MemoryCloud/agreed.json",
                             "Conversations/c.json", "ClaudeCode/x", "Antigravity/x", "changes.json",
                             "chat-device.json", "MemoryIndex.sqlite", "MemoryIndex.sqlite-shm", "Models/base.en/m",
                             "Packs/mine.pack/manifest.json", "Preferences.json", "reminders-shown.json"}) {
      write(home / name, "x");
    }
  }
  FactoryReset reset(bool whole) {
    FactoryReset r;
    r.support = home;
    r.wholeSupportFolder = whole;
    r.forgetKeys = [this](std::stop_token) { return keysGone; };
    r.forgetSettings = [this] { ++settingsForgotten; };
    return r;
  }
  const fs::path home = root / "support";
  bool keysGone = true;
  int settingsForgotten = 0;
};

TEST_F(Reset, ErasesTheDataHomeButTheModels) {
  EXPECT_TRUE(reset(true).run().empty());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(home)) left.push_back(entry.path().filename().string());
  std::ranges::sort(left);
  // The app never writes "Packs": persona packs there are the user's own.
  EXPECT_EQ(left, (std::vector<std::string>{"Models", "Packs"}));
  EXPECT_EQ(settingsForgotten, 1);
}

// The launch hands its first write of the settings to a worker: a reset before it ran must
// not have the file made again after the erase.
TEST_F(Reset, WritesStillHeldAreMadeBeforeTheEraseNotAfterIt) {
  auto preferences = std::make_shared<Preferences>(home / "Preferences.json");
  preferences->hold("settings", JSONValue("held"));
  FactoryReset r = reset(true);
  r.settleWrites = [preferences] { (void)preferences->flush(); };
  EXPECT_TRUE(r.run().empty());
  ASSERT_TRUE(preferences->flush()) << "the launch's worker, late";
  EXPECT_FALSE(exists(home / "Preferences.json")) << "the held settings came back after the erase";
}

TEST_F(Reset, AUsersDataHomeKeepsTheSharedTop) {
  const fs::path user = home / "Users" / "U";
  write(user / "Memory" / "vault.json", "x");
  write(user / "changes.json", "x");
  write(home / "Users" / "V" / "Memory" / "vault.json", "x");
  FactoryReset r = reset(false);
  r.support = user;
  EXPECT_TRUE(r.run().empty());
  EXPECT_TRUE(exists(user));
  EXPECT_TRUE(fs::is_empty(user));
  EXPECT_TRUE(exists(home / "Users" / "V" / "Memory" / "vault.json"));
  EXPECT_TRUE(exists(home / "Packs"));
  EXPECT_TRUE(exists(home / "Models"));
}

TEST_F(Reset, ADataHomeInTheUsersOwnFolderLosesOnlyTheAppsEntries) {
  write(home / "Documents" / "thesis.odt", "years of work");
  write(home / ".bashrc", "alias");
  write(home / "notes.json", "{}");
  EXPECT_TRUE(reset(true).run().empty());
  EXPECT_EQ(read(home / "Documents" / "thesis.odt"), "years of work");
  EXPECT_TRUE(exists(home / ".bashrc"));
  EXPECT_TRUE(exists(home / "notes.json"));
  EXPECT_FALSE(exists(home / "Memory"));
}

TEST_F(Reset, ADataHomeFullOfOtherFilesKeepsEveryOneAndLosesEveryFileOfOurs) {
  // Names a person may well have, several of them close to ours.
  const std::vector<std::string> theirs = {
      "settings.py",    "settings/local.json", "settings-backup.tar",   "Packs/mine.pack/manifest.json",
      "Memory.txt",     "MemoryIndex.sqlite.bak", "Preferences.json.bak", "Users.csv",
      "notes.json",     ".changes.json.tmp",   ".tovik-tmp.changes.json.tmp",   "Conversations old/a.txt", "memory/lower-case",
      "changes.json.damaged-old", "chat-device.json.damaged-02"};
  for (const std::string& name : theirs) write(home / name, "theirs");
  // Every name the app makes, and what an interrupted atomic write of ours leaves.
  std::vector<std::string> ours = AppPaths::dataHomeNames();
  ours.insert(ours.end(), {".tovik-tmp.Preferences.json.a1B2c3", ".tovik-tmp.changes.json.Zz9yX8",
                           ".changes.json.Qq1wE2", "Users/V/changes.json", "changes.json.damaged",
                           "changes.json.damaged-3", "chat-device.json.damaged-2"});
  for (const std::string& name : ours) write(home / name, "ours");

  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "the whole support folder" : "a user's data home");
    EXPECT_TRUE(reset(whole).run().empty());
    for (const std::string& name : theirs) EXPECT_EQ(read(home / name), "theirs") << name;
    for (const std::string& name : AppPaths::dataHomeNames()) EXPECT_FALSE(exists(home / name)) << name;
    // Files the app put aside as damaged go with the rest.
    for (const char* name : {"changes.json.damaged", "chat-device.json.damaged", "changes.json.damaged-3",
                             "chat-device.json.damaged-2"}) {
      EXPECT_FALSE(exists(home / name)) << name;
    }
    EXPECT_TRUE(exists(home / "Models"));
    // The support folder's own files go only with it.
    EXPECT_EQ(exists(home / "Preferences.json"), !whole);
    EXPECT_EQ(exists(home / "Users"), !whole);
    EXPECT_EQ(exists(home / ".tovik-tmp.Preferences.json.a1B2c3"), !whole);
  }
}

TEST_F(Reset, ALinkIsRemovedNotFollowed) {
  write(root / "elsewhere" / "keep.txt", "keep");
  fs::remove_all(home / "Memory");
  fs::create_directory_symlink(root / "elsewhere", home / "Memory");
  EXPECT_TRUE(reset(true).run().empty());
  EXPECT_FALSE(exists(home / "Memory"));
  EXPECT_EQ(read(root / "elsewhere" / "keep.txt"), "keep");
}

TEST_F(Reset, MemoryElsewhereOnlyWhenItIsAVault) {
  write(root / "synced" / "vault.json", "{}");
  write(root / "photos" / "a.jpg", "x");
  FactoryReset r = reset(false);
  r.memoryElsewhere = root / "photos";
  EXPECT_TRUE(r.run().empty());
  EXPECT_TRUE(exists(root / "photos" / "a.jpg"));
  r.memoryElsewhere = root / "synced";
  EXPECT_TRUE(r.run().empty());
  EXPECT_FALSE(exists(root / "synced"));
}

TEST_F(Reset, FailuresAreNamed) {
  keysGone = false;
  FactoryReset r = reset(false);
  // Nothing, not even root, can remove a file of the process table.
  r.others = {"/proc/self/status", root / "missing"};
  EXPECT_EQ(r.run(), (std::vector<std::string>{"/proc/self/status", "the keys in your keyring"}));
  EXPECT_EQ(settingsForgotten, 1) << "the settings are still forgotten";
}

// A user's keys in a keyring that cannot be reached: the reset says the keys could not be
// erased, rather than taking an empty answer for a keyring with none left.
TEST_F(Reset, AKeyringThatCannotBeListedIsNotTakenForOneWithoutKeys) {
  const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = was ? was : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
  KeychainSecretStore keys("com.tovik.reset-test");
  EXPECT_FALSE(FactoryReset::forgetKeysEndingIn(keys, "@U"));
  if (was) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace tovik::testing
