// The factory reset on a real folder tree.

#include "ShellFixture.h"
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
                             "Packs/mine.pack/manifest.json", "Preferences.json"}) {
      write(home / name, "x");
    }
  }
  FactoryReset reset(bool whole) {
    FactoryReset r;
    r.support = home;
    r.wholeSupportFolder = whole;
    r.forgetKeys = [this] { return keysGone; };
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
  EXPECT_EQ(left, std::vector<std::string>{"Models"});
  EXPECT_EQ(settingsForgotten, 1);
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

}  // namespace
}  // namespace tovik::testing
