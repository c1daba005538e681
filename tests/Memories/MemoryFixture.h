/*
 * SetUp makes the vault under a new root folder and then calls reopen, which builds the Memories
 * object the tests work on. The key and the root stay the same between reopens, so a test can
 * close the memories and read the same data back from disk; TearDown closes them before the folder
 * goes.
 */
#pragma once
// A real vault folder and index file in a fresh temporary folder, with helpers in the
// memory's own words.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "MemoryKit/Memories.h"

namespace tovik::test {

// The cast drops whatever is finer than a microsecond: at(1.5) is 1,500,000 microseconds after the
// epoch.
inline MemoryDate at(double secondsSince1970) {
  return MemoryDate(std::chrono::microseconds(static_cast<int64_t>(secondsSince1970 * 1e6)));
}

class MemoryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tovik-memory-XXXXXX";
    m_root = mkdtemp(tmpl);
    // Checked here first, because reopen takes the vault out of its result directly.
    auto vault = MemoryVault::open(vaultFolder(), key);
    ASSERT_TRUE(vault);
    reopen();
  }
  void TearDown() override {
    memories.reset();
    std::filesystem::remove_all(m_root);
  }
  std::filesystem::path vaultFolder() const { return m_root / "Memory"; }
  std::filesystem::path indexPath() const { return m_root / "Index" / "MemoryIndex.sqlite"; }
  void reopen() {
    // The old object goes first, so that two do not hold the same index file open.
    memories.reset();
    auto opened = Memories::open(*MemoryVault::open(vaultFolder(), key), indexPath());
    ASSERT_TRUE(opened) << opened.error().message;
    memories = std::move(*opened);
  }
  MemoryItem note(const std::string& text, const std::string& assistant = "A1", double when = 1'700'000'000,
                  MemoryItem::Source source = MemoryItem::Source::typed, std::vector<Memories::NewFile> files = {},
                  bool pinned = false) {
    auto item = memories->add(text, assistant, source, files, pinned, std::nullopt, false, std::nullopt, at(when));
    EXPECT_TRUE(item);
    return *item;
  }
  static Memories::NewFile newFile(const std::string& bytes, const std::string& name = "a.txt") {
    return Memories::NewFile{bytes, name, "text/plain", MemoryItem::File::Kind::text, bytes, std::nullopt};
  }
  bool fileStored(const std::string& id) const { return memories->vault().stamp("file-" + id).has_value(); }

  MemoryKey key;
  std::unique_ptr<Memories> memories;

 private:
  std::filesystem::path m_root;
};

}  // namespace tovik::test
