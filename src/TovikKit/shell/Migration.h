#pragma once
// Carrying the former product (Crestwarden) over to the present name at the first start:
// its data folder beside the present one, its preferences and its keyring items, so that a
// user who moves over keeps conversations, memory, settings and keys. Present data always
// wins; nothing is merged into an existing folder and nothing is reported.
//
// The folder and preferences are carried on the main thread before the data home is chosen;
// the keyring items may be carried on any thread (a keyring listing is a slow round trip).
// Not thread-safe: one carry-over at a time.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AssistantCore/JSONValue.h"
#include "Storage/Preferences.h"
#include "Storage/SecretStore.h"

namespace tovik::Migration {

inline constexpr const char* kFormerName = "Crestwarden";
inline constexpr const char* kFormerID = "com.crestwarden.app";
inline constexpr const char* kPresentID = "com.tovik.app";
inline constexpr const char* kCarriedOver = "TovikCarriedOver";

struct Places {
  std::filesystem::path support;  // the present support folder (its parent holds the former one)
  std::filesystem::path home;     // the user's home, for the agent program's log folders
  std::string appID = kPresentID;  // the running build's identifier
};

// The former support folder: "Crestwarden" beside the present one.
std::filesystem::path formerSupport(const std::filesystem::path& support);

// Saved text rewritten for the present name and folder.
std::string rewritten(const std::string& text, const std::filesystem::path& formerSupport,
                      const std::filesystem::path& support);

// The former preferences (an object of key → value) rewritten for the present name: keys with
// "Crestwarden" get "Tovik", texts and JSON records kept as data get their saved paths rewritten.
JSONValue::Object carriedOver(const JSONValue::Object& former, const std::filesystem::path& formerSupport,
                              const std::filesystem::path& support);

// Copies every item of `former` that `present` does not hold; former items stay. `stopped`
// (may be empty) is asked before each item: once it says so nothing more is written, and the
// answer is false.
bool carryOverKeys(SecretStore& former, const std::vector<std::string>& names, SecretStore& present,
                   const std::function<bool()>& stopped = {});

// The folder, then the former preferences. True when the former keys are still to be carried
// (then carryOverKeyring and markDone finish the carry-over); false when that was done before
// or this build runs under the former identifier.
bool carryOverFiles(const Places& places, Preferences& preferences);

// The former keyring items: `formerKeyNames` lists them (none when the listing failed), then
// they are copied. True when all were visited; false when the listing failed or `stopped` said
// so, and the carry-over is then tried again at the next launch.
bool carryOverKeyring(SecretStore& formerKeys,
                      const std::function<std::optional<std::vector<std::string>>()>& formerKeyNames,
                      SecretStore& presentKeys, const std::function<bool()>& stopped = {});

// Marks the former preferences and keys as carried over.
void markDone(Preferences& preferences);

// The whole carry-over in one go. `formerKeys` reads the former product's keyring items (may
// be null) and `formerKeyNames` lists them (none when the listing failed), asked only when the
// keys are still to be carried over (a keyring listing is a slow round trip at every launch
// otherwise); `presentKeys` is the app's store. A failed listing leaves the carry-over to the
// next launch.
void run(const Places& places, Preferences& preferences, SecretStore* formerKeys,
         const std::function<std::optional<std::vector<std::string>>()>& formerKeyNames, SecretStore* presentKeys);

}  // namespace tovik::Migration
