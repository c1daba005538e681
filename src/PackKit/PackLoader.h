#pragma once
// PackLoader: reads every persona pack (a folder ending in ".pack" with "manifest.json" and
// prompt files) of a list of folders, checks each against the tool providers, and gives
// the packs it loaded and a rejection for each one it could not. Loading never fails as a
// whole. Keeps no state between calls; a const loader may be used from any thread as long
// as its providers allow it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AssistantCore/ToolProvider.h"
#include "PackKit/Manifest.h"

namespace tovik {

struct Persona {
  std::string id;      // the pack id, "/" and the entry id: unique among all packs
  std::string packID;
  std::string name;
  std::string prompt;  // the prompt file's text, unchanged
  std::vector<std::string> tools;  // the entry's tools that a provider offers, in entry order
  std::string summary;             // empty when the entry has none
  bool operator==(const Persona&) const = default;
};

struct LoadedPack {
  std::string id;
  std::string name;
  std::string version;
  std::vector<Persona> personas;  // in manifest order
  std::vector<std::string> warnings;
  bool operator==(const LoadedPack&) const = default;
};

struct PackRejection {
  std::string folderName;  // the pack folder's last path component
  std::string reason;
  bool operator==(const PackRejection&) const = default;
};

struct PackLoadResult {
  std::vector<LoadedPack> packs;
  std::vector<PackRejection> rejections;

  // The personas of all packs, pack after pack, each pack's in its own order.
  std::vector<Persona> personas() const;
  bool operator==(const PackLoadResult&) const = default;
};

class PackLoader {
 public:
  // The largest manifest and prompt file read; a larger one fails its pack unread. Packs
  // are read at launch, so a huge or growing file must not hold it up or fill memory.
  static constexpr uint64_t kMostManifestBytes = 1'000'000;
  static constexpr uint64_t kMostPromptBytes = 1'000'000;

  // Requires: no provider is null.
  explicit PackLoader(std::vector<std::shared_ptr<ToolProvider>> providers);

  // Loads the packs of `folders`, in that order; within a folder in code-point order of
  // the pack folder names. A folder that is missing or cannot be listed gives nothing.
  // The first pack loaded under an id keeps it. Never fails.
  PackLoadResult load(const std::vector<std::filesystem::path>& folders) const;

  // Loads the one pack in `folder`. Errors: the reasons the loader reports.
  [[nodiscard]] std::expected<LoadedPack, PackError> loadPack(const std::filesystem::path& folder) const;

 private:
  const std::vector<std::shared_ptr<ToolProvider>> m_providers;
};

}  // namespace tovik
