#pragma once
// AppPaths: the one place that names every folder and file of the support folder and of the
// running user's data home. Nothing else composes a data-home path of its own. It creates
// nothing on disk: each owner makes its folder when it first writes.
//
// The support folder is $TOVIK_HOME when set and not empty ("~" expanded), else
// $XDG_DATA_HOME/Tovik, else ~/.local/share/Tovik. With accounts in use each user's data home
// is "Users/<user>" inside it; without, the support folder itself is the data home.
//
// `user` is set once at launch on the main thread, before any store is made, and only read
// afterwards (from any thread).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TovikKit/session/Notices.h"

namespace tovik {

class AppPaths {
 public:
  // The running data home's folder name under "Users"; none without an account service.
  static std::optional<std::string> user;

  static std::filesystem::path supportFolder();
  static std::filesystem::path home();

  static std::filesystem::path conversations() { return home() / "Conversations"; }
  static std::filesystem::path memory() { return home() / "Memory"; }
  static std::filesystem::path memoryIndex() { return home() / "MemoryIndex.sqlite"; }
  static std::filesystem::path memoryBackups() { return home() / "Memory Backups"; }
  static std::filesystem::path memoryCloud() { return home() / "MemoryCloud"; }
  // The record of a join, restore or move of the memory under way.
  static std::filesystem::path memoryUnderWay() { return home() / "memory-under-way.json"; }
  static std::filesystem::path claudeCode() { return home() / "ClaudeCode"; }
  static std::filesystem::path antigravity() { return home() / "Antigravity"; }
  static std::filesystem::path changes() { return home() / "changes.json"; }
  static std::filesystem::path chatDevice() { return home() / "chat-device.json"; }
  // Connections whose keyring items are still to be deleted.
  static std::filesystem::path connectionSecretsDue() { return home() / "connection-secrets-due.json"; }
  // The planner's note of reminders already shown.
  static std::filesystem::path remindersShown() { return home() / "reminders-shown.json"; }

  // Shared by every user of the support folder.
  static std::filesystem::path models() { return supportFolder() / "Models"; }
  static std::filesystem::path naturalVoice() { return models() / "Kokoro"; }
  // The app's preferences file (settings records, flags): one per support folder, since
  // "TovikLastUser" must be read before a data home is chosen.
  static std::filesystem::path preferences() { return supportFolder() / "Preferences.json"; }
  // Says a sign-out is still to be finished in the keyring. Read before a data home is chosen,
  // and left by a factory reset: it only ever keeps a session from coming back.
  static std::filesystem::path accountSignedOut() { return supportFolder() / "account-signed-out.json"; }
  // Keys a factory reset could not remove yet. Read before any key is; left by a reset, which
  // writes it anew.
  static std::filesystem::path resetKeysDue() { return supportFolder() / "reset-keys-due.json"; }

  // $TOVIK_PACKS_DIR (taken literally) or the app's own "Packs"; then the support folder's.
  static std::vector<std::filesystem::path> packDirectories();
  // Where the app's own files (persona packs) lie; none when it has none. Set by main.
  static std::optional<std::filesystem::path> resourceFolder;

  // The private per-user temporary folder: $XDG_RUNTIME_DIR, else "Tovik/runtime" in the
  // user's cache folder ($XDG_CACHE_HOME or ~/.cache); never a folder other users share.
  static std::filesystem::path temporaryFolder();
  static std::filesystem::path allReadableChats() { return temporaryFolder() / "tovik-chat-files"; }
  static std::filesystem::path readableChats() { return allReadableChats() / user.value_or("nobody"); }

  // A file the program keeps, read and written through the kept files' door (KeptRecord).
  struct Kept {
    std::filesystem::path file;
    // How its copies' names start after its own.
    std::string suffix = ".damaged";
    // Its bytes are JSON.
    bool json = true;
    // How damage is told: by the start's one notice of kept files, by its owner (the settings:
    // whether a first run opens hangs on them), or not at all for a mark whose damage reads as
    // its safe answer (a sign-out, keys to remove), which keeps nothing of the user's.
    enum class Told { byNotice, byOwner, safeAnswer } told = Told::byNotice;
    // The notice of its copy kept aside, for Told::byNotice.
    UserNotice (*notice)(const std::string& keptAt) = nullptr;
  };
  // Every file the program keeps, in the support folder and the running data home. A new kept
  // file is added here: the start tells of its damage from this list, and the damage table
  // test covers it.
  static std::vector<Kept> keptFiles();

  // Every name the app makes at the top of a data home, as named above (with the memory
  // index's SQLite companions and the planner's "reminders-shown.json"). A factory reset
  // removes exactly these, so a writer of a new name adds it here.
  static const std::vector<std::string>& dataHomeNames();
  // The names the app makes at the top of the support folder besides a data home's: the
  // preferences, the users' folders and the shared models.
  static const std::vector<std::string>& supportFolderNames();
  // Whether `name` is a later copy of a damaged file kept aside ("changes.json.damaged-2"),
  // whose first copy dataHomeNames has.
  static bool isLaterAsideCopy(const std::string& name);
  // Whether `name` is a temporary file an interrupted atomic write of `file` left (".file.XXXXXX").
  static bool isTemporaryOf(const std::string& name, const std::string& file);

  // The user's home folder ($HOME).
  static std::filesystem::path userHome();
  // "~" or "~/..." with the user's home folder in front; anything else unchanged.
  static std::filesystem::path expandTilde(const std::string& path);

 private:
  // The first names of the copies of damaged files kept aside in a data home.
  static const std::vector<std::string>& firstAsideNames();
};

}  // namespace tovik
