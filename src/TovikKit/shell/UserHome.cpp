/*
 * Moves data lying loose in the support folder into one user's folder under "Users", and corrects
 * what refers to the old place. adopt runs the whole move: files first, then the paths inside
 * saved JSON, the log folder, the settings record and the secrets. What is already in the user's
 * folder is not replaced, and a step that fails is passed over once that folder exists.
 */
#include "TovikKit/shell/UserHome.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Text.h"
#include "Storage/ScopedSecrets.h"

namespace tovik {

namespace fs = std::filesystem;

namespace {

bool validUTF8(const std::string& bytes) { return text::validUTF8(bytes) == bytes; }

// Collects the names before the caller acts on them, so adopt can rename entries without
// disturbing a running directory walk. A folder that cannot be read gives an empty list.
std::vector<std::string> entryNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Does not follow links, so a dangling link still counts as present and blocks a move onto its
// name.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::optional<std::string> readAll(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

}  // namespace

// The search goes on behind the inserted text, so a replacement that contains the searched text
// cannot loop: "a" to "aa" turns "aba" into "aabaa". An empty search text would match without end,
// hence the early return.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string escapedSlashes(std::string_view text) { return replaceAll(std::string(text), "/", "\\/"); }

// Moves only when the source exists and the target does not. A parent that could not be made shows
// up as a failed rename, so the last error alone decides the result.
bool carryOverFolder(const fs::path& from, const fs::path& to) {
  if (!present(from) || present(to)) return false;
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  fs::rename(from, to, error);
  return !error;
}

// The log folder's name is derived from the full path: "/d/Users/u/ClaudeCode" becomes
// "-d-Users-u-ClaudeCode". Moving the data folder therefore changes the name, and adopt has to
// rename the logs as well.
fs::path claudeCodeLogs(const fs::path& folder, const fs::path& home) {
  std::string name;
  for (const char c : folder.string()) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // One "-" per character: the continuation bytes of a UTF-8 sequence add nothing.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    name.push_back(keep ? c : '-');
  }
  return home / ".claude" / "projects" / name;
}

// Covers the folder itself and its "Conversations", no deeper. Links and unreadable files are
// skipped, and a file is written only when its text changed.
void rewriteSavedFiles(const fs::path& folder, const std::function<std::string(const std::string&)>& rewrite) {
  for (const fs::path& place : {folder, folder / "Conversations"}) {
    for (const std::string& name : entryNames(place)) {
      if (!name.ends_with(".json")) continue;
      const auto bytes = readAll(place / name);
      if (!bytes) continue;
      const std::string changed = rewrite(*bytes);
      if (changed != *bytes) (void)writeFileAtomically(place / name, changed);
    }
  }
}

// "Users" is not listed here, as adopt moves these names into a folder below it.
const std::vector<std::string>& UserHome::kept() {
  static const std::vector<std::string> names = {"Memory",      "Memory Backups", "MemoryCloud", "Conversations",
                                                 "ClaudeCode",  "Antigravity",    "changes.json"};
  return names;
}

fs::path UserHome::folder(const std::string& user, const fs::path& support) { return support / "Users" / user; }

bool UserHome::isDataHomeName(const std::string& name) {
  if (name.starts_with(kIndexPrefix)) return true;
  for (const std::string& kept : kept()) {
    if (name == kept) return true;
  }
  return false;
}

// The name becomes one path component in folder(). With ".." the result would be the support
// folder itself, and a slash would add further levels.
bool UserHome::isUsableName(std::string_view user) {
  if (user.empty() || user.size() > 200 || user == "." || user == "..") return false;
  return user.find('/') == std::string_view::npos && user.find('\0') == std::string_view::npos;
}

bool UserHome::hasLoose(const fs::path& support) {
  for (const std::string& name : entryNames(support)) {
    if (isDataHomeName(name)) return true;
  }
  return false;
}

// Bytes that are not valid UTF-8 come back unchanged. With from "/d" and user "u", "/d/Memory/x"
// becomes "/d/Users/u/Memory/x", which no longer contains "/d/Memory", so a second run changes
// nothing. Paths are also replaced in the form where JSON writes each slash as "\/".
std::string UserHome::repointed(const std::string& bytes, const fs::path& from, const fs::path& to) {
  if (!validUTF8(bytes)) return bytes;
  std::vector<std::string> names = kept();
  names.emplace_back(kIndexPrefix);
  std::string text = bytes;
  for (const std::string& name : names) {
    const std::string old = (from / name).string();
    const std::string now = (to / name).string();
    text = replaceAll(std::move(text), old, now);
    text = replaceAll(std::move(text), escapedSlashes(old), escapedSlashes(now));
  }
  return text;
}

void UserHome::repoint(const fs::path& folder, const fs::path& from) {
  rewriteSavedFiles(folder, [&](const std::string& bytes) { return repointed(bytes, from, folder); });
}

// False means only that the user's folder could not be made; true does not promise that each item
// moved. A later call tries again what is still loose.
bool UserHome::adopt(const fs::path& support, const std::string& user, Preferences& defaults, SecretStore& secrets,
                     const std::vector<std::string>& secretNames, const fs::path& home) {
  const fs::path target = folder(user, support);
  std::error_code error;
  fs::create_directories(target, error);
  if (error || !fs::is_directory(target, error)) return false;

  for (const std::string& name : entryNames(support)) {
    if (!isDataHomeName(name) || present(target / name)) continue;
    fs::rename(support / name, target / name, error);  // a failed move is passed over
  }
  // Must follow the moves, since it reads the files at their new place.
  repoint(target, support);
  carryOverFolder(claudeCodeLogs(support / "ClaudeCode", home), claudeCodeLogs(target / "ClaudeCode", home));

  const std::string scopedKey = "settings@" + user;
  if (auto record = defaults.data("settings"); record && !defaults.value(scopedKey)) {
    // The old record goes only after the new one is stored, so a failed write loses nothing. A
    // record the user already has is kept.
    if (defaults.setData(scopedKey, repointed(*record, support, target))) (void)defaults.remove("settings");
  }

  for (const std::string& name : secretNames) {
    if (name.find('@') != std::string::npos || name == kSharedSecret) continue;
    auto value = secrets.secret(name);
    // Passes over both a failed read and a secret that is not there.
    if (!value || !*value) continue;
    // When the scoped copy cannot be stored, the unscoped secret stays in place.
    if (!secrets.setSecret(**value, ScopedSecrets::name(name, user))) continue;
    (void)secrets.setSecret(std::nullopt, name);
  }
  return true;
}

void UserHome::startEmpty(const std::string& user, const fs::path& support) {
  std::error_code ignored;
  fs::create_directories(folder(user, support), ignored);
}

}  // namespace tovik
