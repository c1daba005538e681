#pragma once
// MemoryAccess: the one door through which the app opens a user's memory. It opens an existing
// vault with the key this machine keeps, or with a recovery code the user typed, creates a
// new vault with a new key, or refuses with a Problem that tells the memory views what to ask.
// The key is kept in the secret store as its recovery-code text under "memory-key". A typed
// code that opens the memory takes that place; a different key kept there before is set aside
// under "memory-key-aside" (then "-2", "-3"…), never lost.
// Stateless; thread-safe as far as its collaborators are.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "MemoryKit/Memories.h"
#include "MemoryKit/MemoryKey.h"
#include "Storage/SecretStore.h"

namespace tovik {

class MemoryAccess {
 public:
  static constexpr std::string_view account = "memory-key";
  static constexpr std::string_view asidePrefix = "memory-key-aside";

  struct Problem {
    // damaged: the folder's card is there but cannot be read or decoded; no key would open it.
    enum class Kind { failed, needsRecoveryCode, wrongCode, missing, damaged };
    Kind kind = Kind::failed;
    std::string text;  // failed only
    static Problem failed(std::string text) { return {Kind::failed, std::move(text)}; }
    bool operator==(const Problem&) const = default;
  };

  // The stored key; none when it cannot be read, is missing, or is not a recovery code.
  static std::optional<MemoryKey> key(SecretStore& secrets);

  // The failed problem's text when the memory could not be opened or made because its disk is
  // read-only: whatever step failed first (the index, the card), the disk is what to mend.
  static constexpr std::string_view readOnly = "read-only disk";

  // Opens (or creates) the memory in `folder` with its index at `index`. A failure to write on a
  // read-only disk is Problem::failed(readOnly).
  static std::expected<std::unique_ptr<Memories>, Problem> open(const std::filesystem::path& folder,
                                                                const std::filesystem::path& index,
                                                                SecretStore& secrets,
                                                                std::optional<std::string> recoveryCode,
                                                                bool startingAnew);

 private:
  static std::expected<std::unique_ptr<Memories>, Problem> openHere(const std::filesystem::path& folder,
                                                                    const std::filesystem::path& index,
                                                                    SecretStore& secrets,
                                                                    std::optional<std::string> recoveryCode,
                                                                    bool startingAnew);
};

}  // namespace tovik
