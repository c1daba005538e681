#pragma once
// FactoryReset: one erasing of what the app keeps for the running user, followed by a
// relaunch. With accounts in use it erases the user's data home, scoped settings and scoped
// keys; without, the data home that is the support folder, the app's preferences and both
// key services. Downloaded speech models ("Models") are kept.
//
// Only the names the app itself makes (AppPaths::dataHomeNames, and supportFolderNames for the
// whole support folder) are removed, never by prefix: a data home pointed at a folder of the
// user's own (their home folder, say) loses the app's entries and nothing else.
// Every removal that fails is named in the result. Built on the main thread; run may take
// long (a big memory, a keyring that is slow to answer), so the shell runs it on a worker: it
// touches nothing but the value's own fields and callbacks.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "TovikKit/shell/ResetKeys.h"

namespace tovik {

class Preferences;
class KeychainSecretStore;

class FactoryReset {
 public:
  std::filesystem::path support;
  // Further files and folders to erase, in order.
  std::vector<std::filesystem::path> others;
  // A memory folder kept outside the data home; erased only when it holds "vault.json".
  std::optional<std::filesystem::path> memoryElsewhere;
  // Writes now what the preferences still hold for a worker to write (the launch's first
  // settings record), which would otherwise make the file again after the erase.
  std::function<void()> settleWrites;
  // Removes the stored preferences.
  std::function<void()> forgetSettings;
  // Removes the stored keys; true when none is left. Bounded by the keyring's own limit, or
  // the stop.
  std::function<bool(std::stop_token)> forgetKeys;
  // Called just before the keys are asked for (the sheet says so).
  std::function<void()> keysNext;
  // Whether the data home is the whole support folder (no accounts): its preferences and
  // other users' folders ("Users") go too.
  bool wholeSupportFolder = false;

  // The names kept inside `support`.
  static const std::vector<std::string>& keptNames();
  // Whether `name` at the top of a data home is one the app makes.
  bool madeByApp(const std::string& name) const;

  // The reset of the running app: the data home of AppPaths (the user's, or the whole support
  // folder without accounts), the private temporary folders and the agent program's logs.
  // Its keys go through `keyring` within DefaultKeyring::kReachLimit, after the mark
  // (AppPaths::resetKeysDue) that keeps them due; how that ended goes to `keysOutcome`.
  static FactoryReset installed(std::optional<std::filesystem::path> memoryElsewhere,
                                std::shared_ptr<Preferences> defaults, ResetKeys::Keyring keyring,
                                std::shared_ptr<ResetKeys::Outcome> keysOutcome);
  // The keys a reset of the running app removes.
  static std::vector<ResetKeys::Batch> installedKeys();

  // The start of the sentence that lists what could not be erased.
  static constexpr const char* kFailurePrefix = "Tovik could not erase everything";
  // The sentence for the sheet that names what could not be erased; none when all went.
  // Removes the keys whose names end in `suffix` (one user's); true only when a listing then
  // shows none of them left.
  static bool forgetKeysEndingIn(KeychainSecretStore& keys, const std::string& suffix);

  static std::optional<std::string> failureSentence(const std::vector<std::string>& failed);
  // The same, with `keysLeft` (from keysLeftSentence) said for the keys.
  static std::optional<std::string> failureSentence(const std::vector<std::string>& failed,
                                                    const std::string& keysLeft);
  // What is said of keys a reset could not remove: why, and what is left by its names in
  // the keyring (`left`, else the names the run knew it held, `known`), as service and name.
  using KeyNames = std::vector<std::pair<std::string, std::string>>;
  static std::string keysLeftSentence(const ResetKeys::Outcome& outcome, const KeyNames& known);
  // The entry of run's result for keys that are left.
  static constexpr const char* kKeysLeft = "the keys in your keyring";

  // Erases; answers what could not be erased: each path whose removal failed, and "the keys
  // in your keyring" when forgetKeys answered false. A stop ends it before the next entry
  // (quitting in the middle of a reset); what is left then is not named.
  std::vector<std::string> run(std::stop_token stop = {}) const;
};

}  // namespace tovik
