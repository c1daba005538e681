/*
 * Works out where the app's files lie from environment variables and the current user, and lists
 * the names it uses there. Folders are composed anew at each call, so home() follows
 * AppPaths::user, while the name lists are built once and kept, which works because they hold bare
 * file names without folders. keptFiles() is the source for the names of damaged copies and notice
 * marks, so an entry added there reaches those lists by itself.
 */
#include "TovikKit/shell/AppPaths.h"

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/KeptAside.h"
#include "AssistantCore/Log.h"
#include "MemoryDoor/ChatPlace.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace tovik {

// Both start empty; until launch sets `user`, home() is the support folder itself.
std::optional<std::string> AppPaths::user;
std::optional<std::filesystem::path> AppPaths::resourceFolder;

namespace {

// An empty variable counts as unset. The value is copied, since getenv's storage may change with a
// later change to the environment.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

// Falls back to the root, so paths built on it stay absolute without HOME.
std::filesystem::path AppPaths::userHome() {
  if (auto home = environment("HOME")) return *home;
  return "/";
}

std::filesystem::path AppPaths::expandTilde(const std::string& path) {
  if (path == "~") return userHome();
  // substr(2) drops the slash as well: "~/x" joins as "x", whereas joining "/x" would replace the
  // home folder altogether. "~name/x" is not expanded.
  if (path.starts_with("~/")) return userHome() / path.substr(2);
  return path;
}

std::filesystem::path AppPaths::supportFolder() {
  // TOVIK_HOME is the whole folder, with no "Tovik" appended, and may be relative. A relative
  // XDG_DATA_HOME is passed over for the default below.
  if (auto home = environment("TOVIK_HOME")) return expandTilde(*home);
  if (auto data = environment("XDG_DATA_HOME"); data && std::filesystem::path(*data).is_absolute()) {
    return std::filesystem::path(*data) / "Tovik";
  }
  return userHome() / ".local" / "share" / "Tovik";
}

std::filesystem::path AppPaths::home() {
  if (user) return supportFolder() / "Users" / *user;
  return supportFolder();
}

// An entry without .told is told by notice and so has to name its notice. Those entries all lie in
// the data home; the preferences, the sign-out mark and the reset keys lie in the support folder
// and leave the notice null.
std::vector<AppPaths::Kept> AppPaths::keptFiles() {
  using enum Kept::Told;
  return {
      {.file = preferences(), .suffix = ".unreadable-", .told = byOwner},
      {.file = changes(), .notice = Notices::changesKeptAside},
      {.file = chatDevice(), .notice = Notices::chatDeviceKeptAside},
      {.file = ChatPlace::spareDeviceFile(chatDevice()), .notice = Notices::chatDeviceKeptAside},
      {.file = memoryUnderWay(), .notice = Notices::memoryChangeUnreadable},
      {.file = connectionSecretsDue(), .notice = Notices::connectionKeysKeptAside},
      {.file = remindersShown(), .json = false, .notice = Notices::remindersShownKeptAside},
      {.file = accountSignedOut(), .json = false, .told = safeAnswer},
      {.file = resetKeysDue(), .told = safeAnswer},
  };
}

const std::vector<std::string>& AppPaths::dataHomeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> made;
    for (const std::filesystem::path& path :
         {conversations(), memory(), memoryIndex(), memoryBackups(), memoryCloud(), claudeCode(), antigravity(),
          changes(), chatDevice(), memoryUnderWay(), connectionSecretsDue()}) {
      made.push_back(path.filename().string());
    }
    // SQLite's companions of the index, and the planner's note of reminders already shown.
    const std::string index = memoryIndex().filename().string();
    // Gives names such as "MemoryIndex.sqlite-wal".
    for (const char* suffix : {"-wal", "-shm", "-journal"}) made.push_back(index + suffix);
    made.push_back(remindersShown().filename().string());
    // The device file's spare, and the first copies of damaged files kept aside (later ones:
    // isLaterAsideCopy), with the mark that keeps the journal's notice due.
    made.push_back(ChatPlace::spareDeviceFile(chatDevice()).filename().string());
    // Both calls return the same static vector, so the two iterators belong together.
    made.insert(made.end(), firstAsideNames().begin(), firstAsideNames().end());
    // The filter keeps the support folder's files out of this list. A data home file told in
    // another way would get no mark here and no copy name from firstAsideNames().
    for (const Kept& kept : keptFiles()) {
      if (kept.told == Kept::Told::byNotice) made.push_back(noticeDueMark(kept.file).filename().string());
    }
    return made;
  }();
  return names;
}

// Joins file name and suffix: "changes.json" and ".damaged" give "changes.json.damaged".
const std::vector<std::string>& AppPaths::firstAsideNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> made;
    for (const Kept& kept : keptFiles()) {
      if (kept.told == Kept::Told::byNotice) made.push_back(kept.file.filename().string() + kept.suffix);
    }
    return made;
  }();
  return names;
}

// First copies are left out, because dataHomeNames() already has them by exact name.
bool AppPaths::isLaterAsideCopy(const std::string& name) {
  return std::ranges::any_of(firstAsideNames(),
                             [&](const std::string& first) { return name != first && isAsideName(name, first); });
}

// The sign-out mark and the reset keys file are not listed, as a factory reset leaves both.
const std::vector<std::string>& AppPaths::supportFolderNames() {
  static const std::vector<std::string> names = {preferences().filename().string(), "Users",
                                                 models().filename().string()};
  return names;
}

bool AppPaths::isTemporaryOf(const std::string& name, const std::string& file) {
  // mkstemp's six characters after "<prefix><file>.": the atomic writer's prefix, or the bare
  // dot that writes of earlier versions used.
  const auto madeBy = [&](std::string_view prefix) {
    const std::string head = std::string(prefix) + file + ".";
    // For "changes.json" and the bare dot, the head ".changes.json." has 14 characters, so only
    // names of 20 can match, such as ".changes.json.a1B2c3". The size test comes first, so the
    // last six characters are looked at only when they exist.
    return name.size() == head.size() + 6 && name.starts_with(head) &&
           std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
  };
  return madeBy(kTemporaryPrefix) || madeBy(".");
}

// TOVIK_PACKS_DIR replaces the app's own folder rather than adding to it. The support folder's
// packs come last and are always present in the list, which is not checked against the disk.
std::vector<std::filesystem::path> AppPaths::packDirectories() {
  std::vector<std::filesystem::path> folders;
  if (auto packs = environment("TOVIK_PACKS_DIR")) {
    folders.emplace_back(*packs);
  } else if (resourceFolder) {
    folders.push_back(*resourceFolder / "Packs");
  }
  folders.push_back(supportFolder() / "Packs");
  return folders;
}

std::filesystem::path AppPaths::temporaryFolder() {
  if (auto runtime = environment("XDG_RUNTIME_DIR"); runtime && std::filesystem::path(*runtime).is_absolute()) {
    return *runtime;
  }
  // Never the shared temporary folder: the user's own cache, whose folders the writers make 0700.
  std::filesystem::path cache = userHome() / ".cache";
  if (auto set = environment("XDG_CACHE_HOME"); set && std::filesystem::path(*set).is_absolute()) cache = *set;
  static std::once_flag said;
  // Paths are asked for repeatedly and from any thread; the once flag keeps this to one warning
  // per run.
  std::call_once(said, [&] { log().warn("No XDG_RUNTIME_DIR: plain copies of private files go to {}", cache.string()); });
  return cache / "Tovik" / "runtime";
}

}  // namespace tovik
