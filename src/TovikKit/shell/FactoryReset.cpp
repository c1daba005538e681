/*
 * Removes what the app has stored: installed() gathers the paths, preferences and keyring steps
 * into one FactoryReset, and run() carries them out. run() settles pending writes first, then
 * removes files, then keys, then settings, and returns what could not be removed. Keys due for
 * removal are put on record in a mark file before the keyring is asked, and the mark goes once
 * they are removed. The sentence functions turn the returned list and the keyring's outcome into
 * text for the user.
 */
#include "TovikKit/shell/FactoryReset.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "AssistantCore/Log.h"
#include "Storage/DefaultKeyring.h"
#include "Storage/KeychainSecretStore.h"
#include "Storage/Preferences.h"
#include "TovikKit/shell/AppPaths.h"
#include "TovikKit/shell/UserHome.h"
#include "TovikKit/transcript/PreviewFolder.h"

namespace tovik {

namespace fs = std::filesystem;

namespace {

// Removes what is at `path` (a link itself, never what it points to); a failure is noted.
void removeEntry(const fs::path& path, std::vector<std::string>& failed) {
  std::error_code error;
  // An entry that is not there counts as removed. Another error here falls through to
  // remove_all(), whose own error decides.
  if (fs::symlink_status(path, error).type() == fs::file_type::not_found) return;
  fs::remove_all(path, error);
  if (error) failed.push_back(path.string());
}

}  // namespace

const std::vector<std::string>& FactoryReset::keptNames() {
  static const std::vector<std::string> names = {"Models"};
  return names;
}

// Kept names are tested first, so they win over the lists below. The support folder's names count
// just when wholeSupportFolder is set, which installed() does when there is no user.
bool FactoryReset::madeByApp(const std::string& name) const {
  for (const std::string& kept : keptNames()) {
    if (name == kept) return false;
  }
  // Exact names only: a data home that is a folder of the user's keeps whatever else is there.
  auto among = [&name](const std::vector<std::string>& names) {
    return std::ranges::any_of(names, [&name](const std::string& made) {
      return name == made || AppPaths::isTemporaryOf(name, made);
    });
  };
  if (among(AppPaths::dataHomeNames()) || AppPaths::isLaterAsideCopy(name)) return true;
  return wholeSupportFolder && among(AppPaths::supportFolderNames());
}

bool FactoryReset::forgetKeysEndingIn(KeychainSecretStore& keys, const std::string& suffix) {
  // A keyring that cannot be listed is not one without keys.
  const auto names = keys.listed();
  if (!names) return false;
  for (const std::string& name : *names) {
    if (name.ends_with(suffix)) (void)keys.setSecret(std::nullopt, name);
  }
  // Single failures are passed over above, since this second listing decides: true means no name
  // with the suffix is left. An empty suffix matches each listed name, and a keyring that cannot
  // be listed again gives false.
  const auto left = keys.listed();
  return left && std::ranges::none_of(*left, [&](const std::string& name) { return name.ends_with(suffix); });
}

std::vector<ResetKeys::Batch> FactoryReset::installedKeys() {
  if (const auto user = AppPaths::user) return {{KeychainSecretStore::kAppService, "@" + *user}};
  return {{KeychainSecretStore::kAppService, ""}, {"com.crestwarden.app", ""}};
}

// Nothing is removed here: the steps are stored as functions that run() calls. With a user set,
// just that user's settings entry is forgotten, not the whole preferences file.
FactoryReset FactoryReset::installed(std::optional<fs::path> memoryElsewhere, std::shared_ptr<Preferences> defaults,
                                     ResetKeys::Keyring keyring, std::shared_ptr<ResetKeys::Outcome> keysOutcome) {
  FactoryReset reset;
  reset.support = AppPaths::home();
  reset.memoryElsewhere = std::move(memoryElsewhere);
  reset.others = {AppPaths::allReadableChats(), claudeCodeLogs(AppPaths::claudeCode(), AppPaths::userHome())};
  reset.settleWrites = [defaults] { (void)defaults->flush(); };
  // The preview copies of kept files, where the run keeps them.
  if (auto previews = PreviewFolder().path()) reset.others.push_back(*previews);
  if (const auto user = AppPaths::user) {
    reset.forgetSettings = [defaults, key = "settings@" + *user] { (void)defaults->remove(key); };
  } else {
    reset.wholeSupportFolder = true;
    // The preferences file goes with the data home; nothing may write it again before the relaunch.
    reset.forgetSettings = [] {};
  }
  reset.forgetKeys = [keyring = std::move(keyring), keysOutcome, batches = installedKeys(),
                      mark = AppPaths::resetKeysDue()](std::stop_token stop) {
    // On record before the keyring is asked: what it does not take now, the next start removes
    // before anything reads it. An earlier reset's keys still due stay on record beside them.
    std::vector<ResetKeys::Batch> due = ResetKeys::marked(mark, {}).value_or(std::vector<ResetKeys::Batch>{});
    for (const ResetKeys::Batch& batch : batches) {
      if (std::ranges::find(due, batch) == due.end()) due.push_back(batch);
    }
    // Too long a list loses its front, where batches from an earlier mark stand; those appended
    // just now are at its end.
    if (due.size() > ResetKeys::kMostBatches) due.erase(due.begin(), due.end() - ResetKeys::kMostBatches);
    if (auto marked = ResetKeys::mark(mark, due); !marked) {
      log().warn("The mark of the reset's keys could not be written: {}", marked.error().message());
    }
    ResetKeys::Outcome outcome =
        ResetKeys::removeWithin(keyring, due, DefaultKeyring::kReachLimit, stop, [mark] { ResetKeys::unmark(mark); });
    if (outcome.removed) {
      ResetKeys::unmark(mark);
    } else if (outcome.error) {
      log().warn("The reset's keys could not be removed: {} {} {}", outcome.error->domain, outcome.error->status,
                 outcome.error->detail);
    }
    if (keysOutcome) *keysOutcome = outcome;
    return outcome.removed;
  };
  return reset;
}

std::optional<std::string> FactoryReset::failureSentence(const std::vector<std::string>& failed) {
  if (failed.empty()) return std::nullopt;
  std::string sentence = std::string(kFailurePrefix) + ": ";
  for (size_t i = 0; i < failed.size(); ++i) sentence += (i ? ", " : "") + failed[i];
  return sentence + ". Remove what is left yourself; Tovik starts again when you close this.";
}

// `failed` can hold kKeysLeft, a marker and not a path. It is taken out here and `keysLeft` is
// said instead; equal sizes mean there was none, and the plain sentence does.
std::optional<std::string> FactoryReset::failureSentence(const std::vector<std::string>& failed,
                                                         const std::string& keysLeft) {
  std::vector<std::string> paths;
  for (const std::string& entry : failed) {
    if (entry != kKeysLeft) paths.push_back(entry);
  }
  if (paths.size() == failed.size()) return failureSentence(failed);
  std::string sentence = std::string(kFailurePrefix) + ": ";
  if (!paths.empty()) {
    for (size_t i = 0; i < paths.size(); ++i) sentence += (i ? ", " : "") + paths[i];
    sentence += ". Remove those yourself. ";
    std::string said = keysLeft;
    if (!said.empty()) said[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(said[0])));
    sentence += said;
  } else {
    sentence += keysLeft;
  }
  return sentence + " Tovik starts again when you close this.";
}

std::string FactoryReset::keysLeftSentence(const ResetKeys::Outcome& outcome, const KeyNames& known) {
  // What the outcome gives as left comes before the names known beforehand; with neither, `held`
  // stays empty and the sentence says "may still hold".
  const KeyNames& names = outcome.left.empty() ? known : outcome.left;
  std::string held;
  // Each service's names, then the service, as the keyring's viewer groups them.
  std::vector<std::string> services;
  for (const auto& [service, name] : names) {
    if (std::ranges::find(services, service) == services.end()) services.push_back(service);
  }
  for (size_t s = 0; s < services.size(); ++s) {
    std::vector<std::string> of;
    for (const auto& [service, name] : names) {
      if (service == services[s]) of.push_back(name);
    }
    if (s) held += "; ";
    for (size_t i = 0; i < of.size(); ++i) {
      // Joins names as in speech: a, b and c of one service give "a, b and c (service)", the "and"
      // coming at i = 2, where i + 1 equals the size of 3.
      held += (i == 0 ? "" : i + 1 == of.size() ? " and " : ", ") + of[i];
    }
    held += " (" + services[s] + ")";
  }
  const bool locked = outcome.error && outcome.error->isLocked();
  // No error at all counts as no answer. The texts below test `locked` first, as its advice is to
  // unlock the keyring.
  const bool unanswered = !outcome.error || outcome.error->isUnanswered() || outcome.error->isServiceMissing();
  const std::string why = locked       ? "your keyring is locked"
                          : unanswered ? "your keyring did not answer"
                                       : "your keyring did not remove them";
  const std::string then = locked ? "Tovik removes them once it is unlocked." : "Tovik removes them once it answers.";
  if (held.empty()) {
    return why + ", so it may still hold the keys Tovik kept there (" + KeychainSecretStore::kAppService + "). " + then;
  }
  if (!locked && !unanswered) return "your keyring did not remove " + held + ". Tovik tries again when it starts.";
  return why + ", so it still holds " + held + ". " + then;
}

// A stop is looked at between the removals of files, not inside one, and gives back the failures
// so far, so an empty list after a stop does not mean the reset was finished.
std::vector<std::string> FactoryReset::run(std::stop_token stop) const {
  std::vector<std::string> failed;
  if (settleWrites) settleWrites();
  if (memoryElsewhere && !stop.stop_requested()) {
    std::error_code error;
    // This folder is removed whole, not by the names the app made, so one without a vault.json is
    // left alone.
    if (fs::is_regular_file(*memoryElsewhere / "vault.json", error)) removeEntry(*memoryElsewhere, failed);
  }
  std::error_code error;
  // Collected first and removed after, because removing entries while a directory_iterator walks
  // the folder leaves open which ones it still visits.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(support, error), end; !error && it != end; it.increment(error)) {
    if (madeByApp(it->path().filename().string())) entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    if (stop.stop_requested()) return failed;
    removeEntry(entry, failed);
  }
  for (const fs::path& other : others) {
    if (stop.stop_requested()) return failed;
    removeEntry(other, failed);
  }
  if (stop.stop_requested()) return failed;
  if (keysNext && forgetKeys) keysNext();
  if (forgetKeys && !forgetKeys(stop)) failed.push_back(kKeysLeft);
  // Runs even when keys were left, but not after a stop.
  if (forgetSettings && !stop.stop_requested()) forgetSettings();
  return failed;
}

}  // namespace tovik
