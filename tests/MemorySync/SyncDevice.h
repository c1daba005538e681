/*
 * Bundles a real memory folder with its syncer so that tests can play several devices in one
 * process. Devices given the same key and remote share a memory, and changes pass between them
 * only through sync(). Deletions made through memories reach the log, which the syncer consults.
 */
#pragma once
// One device of a sync test: a real vault folder sharing the memory key, its index, deletion
// log and sync engine, all in a fresh temporary folder.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "MemoryKit/Memories.h"
#include "MemorySync/DeletionLog.h"
#include "MemorySync/MemorySyncer.h"

namespace tovik::test {

class SyncDevice {
 public:
  SyncDevice(const MemoryKey& key, std::shared_ptr<MemoryRemote> remote) : m_remote(std::move(remote)) {
    char tmpl[] = "/tmp/tovik-sync-XXXXXX";
    root = mkdtemp(tmpl);
    auto vault = MemoryVault::open(root / "Memory", key);
    EXPECT_TRUE(vault);
    memories = std::move(*Memories::open(*vault, root / "MemoryIndex.sqlite"));
    log = std::make_shared<DeletionLog>(root / "Sync" / "deleted.json");
    // The callback holds its own share of the log. The log is how a pass tells a deliberate
    // deletion from a file that merely vanished.
    memories->tellDeletions([log = log](const std::vector<std::string>& names) { log->add(names); });
    makeSyncer();
  }
  ~SyncDevice() {
    // Lets go of the index before its files are removed.
    memories.reset();
    std::filesystem::remove_all(root);
  }
  // Called again, it acts as a restart: the new syncer has only what agreed.json holds.
  void makeSyncer() {
    syncer = std::make_unique<MemorySyncer>(memories->vault(), m_remote, root / "Sync" / "agreed.json", log);
  }
  std::expected<MemorySyncer::Report, MemorySyncer::Problem> sync(bool restoring = false, bool allowing = false) {
    auto r = syncer->pass(restoring, allowing);
    // A failed pass may already have brought objects here, so the index is refreshed then too.
    if (r ? r->changedHere() : r.error().changedHere) (void)memories->refresh();
    return r;
  }
  MemoryItem add(const std::string& text, double when = 1'700'000'000) {
    auto item = memories->add(text, "A1", MemoryItem::Source::typed, {}, false, std::nullopt, false, std::nullopt,
                              MemoryDate(std::chrono::milliseconds(static_cast<int64_t>(when * 1000))));
    EXPECT_TRUE(item);
    return *item;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& i : memories->list("A1", std::nullopt, 1000, false)) out.push_back(i.text);
    std::sort(out.begin(), out.end());
    return out;
  }
  size_t objectCount() const { return memories->vault().objects().size(); }

  std::filesystem::path root;
  std::unique_ptr<Memories> memories;
  std::shared_ptr<DeletionLog> log;
  std::unique_ptr<MemorySyncer> syncer;

 private:
  std::shared_ptr<MemoryRemote> m_remote;
};

}  // namespace tovik::test
