// Daily copies on real folders holding a real vault.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/UUID.h"
#include "MemoryKit/Memories.h"
#include "TovikKit/memory/MemoryBackups.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

class MemoryBackupsTest : public ::testing::Test {
 protected:
  ~MemoryBackupsTest() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // A memory folder with `count` items.
  void fill(int count) {
    auto vault = MemoryVault::open(memory, key);
    ASSERT_TRUE(vault);
    auto memories = Memories::open(*vault, root / "index.sqlite");
    ASSERT_TRUE(memories);
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE((*memories)->add("note " + std::to_string(i), "a", MemoryItem::Source::typed, {}, false, std::nullopt,
                                   false, std::nullopt, MemoryDate{}));
    }
  }

  const fs::path root = fs::temp_directory_path() / ("tovik-backups-" + newUUID());
  const fs::path memory = root / "Memory";
  MemoryKey key;
  MemoryBackups backups{root / "Memory Backups"};
};

TEST_F(MemoryBackupsTest, MakesOneCopyADayAndKeepsTheSevenNewest) {
  fill(2);
  EXPECT_TRUE(backups.copy(memory, "2026-03-01"));
  EXPECT_FALSE(backups.copy(memory, "2026-03-01"));  // that day has one
  for (int day = 2; day <= 9; ++day) EXPECT_TRUE(backups.copy(memory, "2026-03-0" + std::to_string(day)));
  const auto copies = backups.copies();
  ASSERT_EQ(copies.size(), 7u);
  EXPECT_EQ(copies.front().id, "2026-03-09");
  EXPECT_EQ(copies.back().id, "2026-03-03");
  EXPECT_EQ(copies.front().items, 2);
}

TEST_F(MemoryBackupsTest, NothingIsCopiedOfAFolderWithoutAVaultOrItems) {
  fs::create_directories(memory);
  EXPECT_FALSE(backups.copy(memory, "2026-03-01"));  // no vault
  fill(0);
  EXPECT_FALSE(backups.copy(memory, "2026-03-01"));  // a vault with no item
  EXPECT_TRUE(backups.copies().empty());
}

TEST_F(MemoryBackupsTest, ACopyBeingMadeIsNeverOffered) {
  fill(1);
  // What a copy cut off half way leaves behind.
  ASSERT_TRUE(writeFileAtomically(backups.directory() / ".making-2026-03-02" / "vault.json", "{}", {.createParents = true}));
  EXPECT_TRUE(backups.copies().empty());
  // A later copy of that day replaces the half-made one.
  EXPECT_TRUE(backups.copy(memory, "2026-03-02"));
  EXPECT_FALSE(fs::exists(backups.directory() / ".making-2026-03-02"));
  ASSERT_EQ(backups.copies().size(), 1u);
}

TEST_F(MemoryBackupsTest, RestoringSetsTheCurrentFolderAsideAndOpensTheCopy) {
  fill(1);
  ASSERT_TRUE(backups.copy(memory, "2026-03-01"));
  fill(2);  // the memory moves on: three items now
  ASSERT_TRUE(backups.restore(backups.copies().front(), memory));

  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().filename().string().starts_with("Memory (replaced ")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].filename().string().size(), std::string("Memory (replaced 123456)").size());

  auto vault = MemoryVault::open(memory, key);
  ASSERT_TRUE(vault);
  auto memories = Memories::open(*vault, root / "restored.sqlite");
  ASSERT_TRUE(memories);
  EXPECT_EQ((*memories)->count("a"), 1);
  fs::remove_all(backups.copies().front().folder);
  EXPECT_FALSE(backups.restore({"2026-03-01", backups.directory() / "2026-03-01", 1}, memory));
}

TEST_F(MemoryBackupsTest, OnlyWholeCopiesCountAndHalfMadeOnesOfOtherDaysAreCleared) {
  fill(1);
  // A crash left a copy of an earlier day half made, and a day folder holds no vault.
  ASSERT_TRUE(writeFileAtomically(backups.directory() / ".making-2026-02-20" / "items" / "x.cwm", "x",
                                  {.createParents = true}));
  ASSERT_TRUE(writeFileAtomically(backups.directory() / "2026-02-21" / "items" / "x.cwm", "x", {.createParents = true}));
  EXPECT_TRUE(backups.copies().empty());
  ASSERT_TRUE(backups.copy(memory, "2026-03-01"));
  EXPECT_FALSE(fs::exists(backups.directory() / ".making-2026-02-20"));
  ASSERT_EQ(backups.copies().size(), 1u);
  EXPECT_EQ(backups.copies().front().id, "2026-03-01");
  EXPECT_TRUE(fs::exists(backups.directory() / "2026-02-21"));  // not ours to remove
}

TEST_F(MemoryBackupsTest, NoCopyIsBegunWithoutRoomForItAndSomeToSpare) {
  fill(2);
  std::uintmax_t room = 1'000;
  backups.availableSpace = [&](const fs::path&) { return room; };
  EXPECT_FALSE(backups.copy(memory, "2026-03-01"));
  EXPECT_FALSE(fs::exists(backups.directory() / ".making-2026-03-01"));
  EXPECT_TRUE(backups.copies().empty());
  room = std::uintmax_t{1} << 40;
  EXPECT_TRUE(backups.copy(memory, "2026-03-01"));
}

TEST_F(MemoryBackupsTest, ARestoreThatCannotCopyWholeLeavesTheMemoryAsItWas) {
  fill(1);
  ASSERT_TRUE(backups.copy(memory, "2026-03-01"));
  fill(2);
  // A file the copy cannot take ends it half way, as a full disk would.
  const MemoryBackups::Copy copy = backups.copies().front();
  ASSERT_EQ(::mkfifo((copy.folder / "items" / "zz-pipe").c_str(), 0600), 0);
  EXPECT_FALSE(backups.restore(copy, memory));

  // Nothing set aside, nothing half restored beside it.
  for (const auto& entry : fs::directory_iterator(root)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("Memory (")) << entry.path();
  }
  auto vault = MemoryVault::open(memory, key);
  ASSERT_TRUE(vault);
  auto memories = Memories::open(*vault, root / "after.sqlite");
  ASSERT_TRUE(memories);
  EXPECT_EQ((*memories)->count("a"), 3);
}

// The item files of a folder, by name (a huge one by its size alone).
std::map<std::string, std::string> itemFiles(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(folder / "items")) {
    if (entry.file_size() > (1u << 20)) {
      out[entry.path().filename().string()] = std::to_string(entry.file_size()) + " bytes";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    out[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

void flipAByte(const fs::path& file) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  const auto middle = static_cast<std::streamoff>(fs::file_size(file) / 2);
  f.seekg(middle);
  const char c = static_cast<char>(f.get() ^ 1);
  f.seekp(middle);
  f.put(c);
}

// Disk blocks a folder's files take, in bytes.
std::uintmax_t diskUse(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0) total += static_cast<std::uintmax_t>(st.st_blocks) * 512;
  }
  return total;
}

TEST_F(MemoryBackupsTest, AnItemThatDoesNotOpenOrIsTooLargeNeverReplacesTheGoodCopy) {
  fill(3);
  auto vault = MemoryVault::open(memory, key);
  ASSERT_TRUE(vault);
  ASSERT_TRUE(backups.copy(*vault, "2026-03-01"));
  const auto good = itemFiles(memory);
  ASSERT_EQ(good.size(), 3u);
  auto name = good.begin();
  const std::string flipped = (name++)->first, huge = (name++)->first, kept = name->first;

  // One item gets a flipped byte, one grows (sparse) past what the vault reads, and a new one
  // is damaged before any copy held it.
  flipAByte(memory / "items" / flipped);
  fs::resize_file(memory / "items" / huge, 300ull << 20);
  fill(1);
  std::string fresh;
  for (const auto& [file, bytes] : itemFiles(memory)) {
    if (!good.contains(file)) fresh = file;
  }
  flipAByte(memory / "items" / fresh);

  ASSERT_TRUE(backups.copy(*vault, "2026-03-02"));
  const MemoryBackups::Copy day = backups.copies().front();
  ASSERT_EQ(day.id, "2026-03-02");
  // The earlier good copies are carried on, the never-good one is left out.
  EXPECT_EQ(itemFiles(day.folder), good);
  EXPECT_EQ(day.items, 3);
  EXPECT_LT(diskUse(day.folder), 1u << 20);
  // And they stay good a day later, when the damaged ones are still there.
  ASSERT_TRUE(backups.copy(*vault, "2026-03-03"));
  EXPECT_EQ(itemFiles(backups.copies().front().folder), good);

  // Without the key the size bound still holds: the huge item is left out, not written out whole.
  MemoryBackups other{root / "Other Backups"};
  ASSERT_TRUE(other.copy(memory, "2026-03-03"));
  const fs::path copied = other.copies().front().folder;
  EXPECT_FALSE(fs::exists(copied / "items" / huge));
  EXPECT_TRUE(fs::exists(copied / "items" / kept));
  EXPECT_LT(diskUse(copied), 1u << 20);
}

}  // namespace
}  // namespace tovik
