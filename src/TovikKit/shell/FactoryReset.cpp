#include "TovikKit/shell/FactoryReset.h"

#include <algorithm>
#include <system_error>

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
  if (fs::symlink_status(path, error).type() == fs::file_type::not_found) return;
  fs::remove_all(path, error);
  if (error) failed.push_back(path.string());
}

}  // namespace

const std::vector<std::string>& FactoryReset::keptNames() {
  static const std::vector<std::string> names = {"Models"};
  return names;
}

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
  if (among(AppPaths::dataHomeNames())) return true;
  return wholeSupportFolder && among(AppPaths::supportFolderNames());
}

bool FactoryReset::forgetKeysEndingIn(KeychainSecretStore& keys, const std::string& suffix) {
  // A keyring that cannot be listed is not one without keys.
  const auto names = keys.listed();
  if (!names) return false;
  for (const std::string& name : *names) {
    if (name.ends_with(suffix)) (void)keys.setSecret(std::nullopt, name);
  }
  const auto left = keys.listed();
  return left && std::ranges::none_of(*left, [&](const std::string& name) { return name.ends_with(suffix); });
}

FactoryReset FactoryReset::installed(std::optional<fs::path> memoryElsewhere, std::shared_ptr<Preferences> defaults,
                                     std::shared_ptr<KeychainSecretStore> keys,
                                     std::shared_ptr<KeychainSecretStore> formerKeys) {
  FactoryReset reset;
  reset.support = AppPaths::home();
  reset.memoryElsewhere = std::move(memoryElsewhere);
  reset.others = {AppPaths::allReadableChats(), claudeCodeLogs(AppPaths::claudeCode(), AppPaths::userHome())};
  reset.settleWrites = [defaults] { (void)defaults->flush(); };
  // The preview copies of kept files, where the run keeps them.
  if (auto previews = PreviewFolder().path()) reset.others.push_back(*previews);
  if (const auto user = AppPaths::user) {
    reset.forgetSettings = [defaults, key = "settings@" + *user] { (void)defaults->remove(key); };
    reset.forgetKeys = [keys, suffix = "@" + *user] { return forgetKeysEndingIn(*keys, suffix); };
  } else {
    reset.wholeSupportFolder = true;
    // The preferences file goes with the data home; nothing may write it again before the relaunch.
    reset.forgetSettings = [] {};
    reset.forgetKeys = [keys, formerKeys] {
      const bool present = keys->removeAll();
      const bool former = formerKeys->removeAll();
      return present && former;
    };
  }
  return reset;
}

std::optional<std::string> FactoryReset::failureSentence(const std::vector<std::string>& failed) {
  if (failed.empty()) return std::nullopt;
  std::string sentence = std::string(kFailurePrefix) + ": ";
  for (size_t i = 0; i < failed.size(); ++i) sentence += (i ? ", " : "") + failed[i];
  return sentence + ". Remove what is left yourself; Tovik starts again when you close this.";
}

std::vector<std::string> FactoryReset::run(std::stop_token stop) const {
  std::vector<std::string> failed;
  if (settleWrites) settleWrites();
  if (memoryElsewhere && !stop.stop_requested()) {
    std::error_code error;
    if (fs::is_regular_file(*memoryElsewhere / "vault.json", error)) removeEntry(*memoryElsewhere, failed);
  }
  std::error_code error;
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
  if (forgetKeys && !forgetKeys()) failed.push_back("the keys in your keyring");
  if (forgetSettings && !stop.stop_requested()) forgetSettings();
  return failed;
}

}  // namespace tovik
