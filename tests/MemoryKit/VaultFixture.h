#pragma once
// A vault in a fresh temporary folder, with helpers in the vault's own words.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "AssistantCore/JSONValue.h"
#include "MemoryKit/MemoryCipher.h"
#include "MemoryKit/MemoryItem.h"
#include "MemoryKit/MemoryVault.h"
#include "TestSupport.h"

namespace tovik::testing {

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = MemoryVault::open(folder(), key);
    ASSERT_TRUE(opened) << memoryErrorName(opened.error().code);
    vault.emplace(*opened);
  }

  std::filesystem::path folder() const { return temp.path() / "Memory"; }
  std::filesystem::path card() const { return folder() / "vault.json"; }
  std::filesystem::path itemFile(const std::string& id) const { return folder() / "items" / (id + ".cwm"); }
  std::filesystem::path bodyFile(const std::string& id) const { return folder() / "files" / (id + ".cwf"); }

  static MemoryDate at(int64_t microseconds) { return MemoryDate(std::chrono::microseconds(microseconds)); }

  static MemoryItem note(std::string id, std::string text = "buy milk") {
    return MemoryItem(std::move(id), "ASSISTANT-1", std::move(text), at(1'765'000'000'123'456), std::nullopt,
                      MemoryItem::Source::typed);
  }

  // Seals raw item JSON under `label` and stores it as the item file of `id`, as another
  // device (or a damaged one) might have.
  void storeRawItem(const std::string& id, const std::string& json, const std::string& label) {
    writeAll(itemFile(id), *MemoryCipher::seal(json, key, label));
  }
  // The stored item's plaintext JSON.
  JSONValue storedJSON(const std::string& id) {
    return *JSONValue::parse(*MemoryCipher::open(readAll(itemFile(id)), key, id));
  }
  static void flipBit(const std::filesystem::path& path, size_t offset) {
    std::string bytes = readAll(path);
    bytes[offset % bytes.size()] = static_cast<char>(bytes[offset % bytes.size()] ^ 0x10);
    writeAll(path, bytes);
  }

  TemporaryFolder temp;
  MemoryKey key;
  std::optional<MemoryVault> vault;
};

}  // namespace tovik::testing
