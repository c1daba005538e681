/*
 * Picks a base folder, makes a private folder under it and clears old contents the first time that
 * succeeds. path() repeats the choice and the checks on every call, so a folder deleted in between
 * is made again, but a set m_path stops it from clearing twice. empty() and the destructor work on
 * the folder last recorded in m_path and do nothing if path() never succeeded.
 */
#include "TovikKit/transcript/PreviewFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tovik {

namespace {

std::error_code errnoCode(int e) { return std::error_code(e, std::generic_category()); }

// A folder of ours that nobody else can enter.
bool isPrivateFolder(const std::string& path) {
  struct stat st{};
  // lstat looks at a link itself, so a link to a private folder fails too. The mask covers group
  // and others: 0700 passes, 0750 leaves 050 and fails.
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Makes `path` a private folder of ours: created 0700 when missing; an existing folder of
// ours is narrowed to 0700; a link or someone else's folder is refused.
std::expected<void, std::error_code> makePrivateFolder(const std::string& path) {
  // EEXIST isn't a failure yet: whatever already stands there is judged below.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errnoCode(errno));
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return std::unexpected(errnoCode(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return std::unexpected(errnoCode(EPERM));
  // chmod follows links, so the type and owner tests have to come first.
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return std::unexpected(errnoCode(errno));
  return {};
}

// Creates the missing folders of an absolute path, each with mode 0700.
std::expected<void, std::error_code> makeParents(const std::filesystem::path& path) {
  // For /a/b this tries /, /a and /a/b in turn; a folder that exists keeps its mode.
  std::filesystem::path current;
  for (const auto& piece : path) {
    current /= piece;
    if (mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errnoCode(errno));
  }
  return {};
}

// An empty or relative value counts as unset.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || *value != '/') return std::nullopt;
  return std::string(value);
}

}  // namespace

PreviewFolder::PreviewFolder() : PreviewFolder(Options{}) {}

PreviewFolder::PreviewFolder(Options options) : m_options(std::move(options)) {}

PreviewFolder::~PreviewFolder() { empty(); }

std::expected<std::filesystem::path, std::error_code> PreviewFolder::path() {
  std::lock_guard lock(m_mutex);
  return prepareLocked();
}

std::expected<std::filesystem::path, std::error_code> PreviewFolder::prepareLocked() {
  // A folder given in the options hides the environment variable: if it proves unusable, the
  // fallback is next, not XDG_RUNTIME_DIR.
  std::optional<std::string> runtime = m_options.runtimeFolder ? m_options.runtimeFolder : environment("XDG_RUNTIME_DIR");
  std::filesystem::path base;
  if (runtime && runtime->starts_with("/") && isPrivateFolder(*runtime)) {
    base = *runtime;
  } else {
    std::optional<std::string> fallback = m_options.fallbackFolder;
    if (!fallback) fallback = environment("XDG_CACHE_HOME");
    if (!fallback) {
      if (auto home = environment("HOME")) fallback = *home + "/.cache";
    }
    if (!fallback || !fallback->starts_with("/")) return std::unexpected(errnoCode(ENOENT));
    base = *fallback;
    if (auto made = makeParents(base); !made) return std::unexpected(made.error());
  }
  std::filesystem::path folder = base / std::string(kName);
  if (auto made = makePrivateFolder(folder.string()); !made) return std::unexpected(made.error());
  if (!m_path) {
    // Copies left by a run that did not quit cleanly go on first use.
    std::error_code ec;
    // With `ec`, a folder that can't be opened gives an empty loop instead of an exception; an
    // entry that can't be removed doesn't hold up the others.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      std::error_code removeError;
      std::filesystem::remove_all(entry.path(), removeError);
    }
  }
  m_path = folder;
  return folder;
}

void PreviewFolder::empty() {
  std::lock_guard lock(m_mutex);
  // Checked anew because the place may have changed since path() ran; a link or a folder open to
  // others is left alone.
  if (!m_path || !isPrivateFolder(m_path->string())) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*m_path, ec)) {
    std::error_code removeError;
    std::filesystem::remove_all(entry.path(), removeError);
  }
}

}  // namespace tovik
