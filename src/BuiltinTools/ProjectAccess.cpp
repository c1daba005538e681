/*
 * Turns a project and a model-written path into a file location, and reads or lists what is there.
 * A lookup by path runs through root, normalized and isProtected, then resolves symbolic links and
 * repeats the containment and protection tests on the real target. The text function does none of
 * these checks, so its caller must obtain the location from file first. The listing applies the
 * junk and protected tables to folders as it descends. Nothing is kept between calls; the file
 * system is consulted afresh each time.
 */
#include "BuiltinTools/ProjectAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Text.h"
#include "BuiltinTools/DeveloperMessages.h"

namespace tovik::ProjectAccess {
namespace fs = std::filesystem;

namespace {

// Entries in the four protected tables must be lower case, since isProtected lowers each piece of
// the path before comparing. The junk table is matched exactly as written.
constexpr std::array<std::string_view, 4> kProtectedDirectories = {".git", ".ssh", ".aws", ".gnupg"};
constexpr std::array<std::string_view, 3> kProtectedNames = {".netrc", ".npmrc", ".pypirc"};
constexpr std::array<std::string_view, 4> kProtectedSuffixes = {".pem", ".key", ".p12", ".pfx"};
constexpr std::array<std::string_view, 7> kProtectedPrefixes = {".env",   "id_rsa",      "id_ed25519", "id_ecdsa",
                                                                "id_dsa", "credentials", "secrets"};
constexpr std::array<std::string_view, 9> kJunkDirectories = {"node_modules", ".build", "build", "dist", "DerivedData",
                                                              "Pods",         ".next",  "target", "vendor"};
constexpr int kMaxLinkHops = 40;
constexpr size_t kSniffBytes = 8192;

template <size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

std::vector<std::string> pieces(std::string_view path) {
  std::vector<std::string> out;
  for (auto& piece : text::split(path, '/')) {
    if (!piece.empty()) out.push_back(std::move(piece));
  }
  return out;
}

// Decodes each sequence to its code point so that badly formed ones can be told apart. For E2 82
// AC the lead byte gives 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 = 8364, which is U+20AC and
// accepted.
bool validUTF8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t point;
    // C0 and C1 are left out because they could only start an overlong form of an ASCII character.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      point = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
    // bounds.
    if (i + length > n) return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF, which the lead-byte ranges
    // alone let through: ED A0 80 decodes to D800 and fails here.
    if ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
        (length == 4 && (point < 0x10000 || point > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::expected<Project, ToolError> resolve(const std::optional<std::string>& name,
                                          const std::vector<Project>& projects) {
  if (projects.empty()) return std::unexpected(ToolError::failed(DeveloperMessages::noProjects));
  std::vector<std::string> names;
  for (const auto& p : projects) names.push_back(p.name);
  if (name && !name->empty()) {
    std::string wanted = text::lowercased(*name);
    // When two names differ only in case, the earlier project in the list wins.
    for (const auto& p : projects) {
      if (text::lowercased(p.name) == wanted) return p;
    }
    return std::unexpected(
        ToolError::failed("No project named '" + *name + "'. Available: " + text::join(names, ", ") + "."));
  }
  if (projects.size() == 1) return projects.front();
  return std::unexpected(ToolError::invalidArguments("Which project? Available: " + text::join(names, ", ") + "."));
}

Kind kind(const Project& project) {
  std::error_code ec;
  auto status = fs::status(project.path, ec);
  // A dangling link counts as missing too, because status follows it to its target.
  if (ec || !fs::exists(status)) return Kind::missing;
  return fs::is_directory(status) ? Kind::folder : Kind::file;
}

std::expected<Root, ToolError> root(const Project& project) {
  fs::path url(project.path);
  switch (kind(project)) {
    case Kind::folder:
      return Root{url, std::nullopt};
    case Kind::file:
      // A project at "/w/notes.txt" becomes the folder "/w" with the single file "notes.txt".
      return Root{url.parent_path(), url.filename().string()};
    case Kind::missing:
      break;
  }
  return std::unexpected(ToolError::failed("The project '" + project.name +
                                           "' can't be found at its path. Check Settings \u203A Projects."));
}

std::expected<std::string, ToolError> normalized(const std::string& path) {
  std::string trimmed = text::trimWhitespace(path);
  if (!trimmed.empty() && (trimmed.front() == '/' || trimmed.front() == '~')) {
    return std::unexpected(ToolError::refused(DeveloperMessages::outside));
  }
  std::vector<std::string> kept;
  for (auto& piece : pieces(trimmed)) {
    if (piece == ".") continue;
    if (piece == "..") {
      // A ".." may only cancel a piece already kept: "src/a/../b.txt" becomes "src/b.txt", while
      // "a/../../b" finds nothing left to cancel and is refused.
      if (kept.empty()) return std::unexpected(ToolError::refused(DeveloperMessages::outside));
      kept.pop_back();
      continue;
    }
    kept.push_back(std::move(piece));
  }
  return text::join(kept, "/");
}

fs::path resolved(const fs::path& url) {
  std::error_code ec;
  fs::path absolute = url.is_absolute() ? url : fs::absolute(url, ec);
  // Pieces still to walk, the next one last.
  std::vector<std::string> pending;
  {
    auto list = pieces(absolute.generic_string());
    // Stored in reverse so that the next piece comes off the back, and a link's target can be
    // pushed there to be walked before the rest.
    pending.assign(list.rbegin(), list.rend());
  }
  std::string current;  // "" is "/"
  int hops = 0;
  while (!pending.empty()) {
    std::string piece = std::move(pending.back());
    pending.pop_back();
    if (piece == ".") continue;
    // `current` has its links resolved already, so ".." climbs from where a link led: with /a/link
    // pointing to /b/c, "/a/link/.." gives /b, not /a.
    if (piece == "..") {
      auto slash = current.rfind('/');
      current = slash == std::string::npos ? std::string() : current.substr(0, slash);
      continue;
    }
    std::string candidate = current + "/" + piece;
    struct stat st {};
    // The hop limit ends loops of links: after 40 links have been followed, further pieces are
    // kept as written. A missing item fails lstat and is kept in the same way.
    if (hops < kMaxLinkHops && ::lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
      if (length > 0) {
        // readlink writes no terminator but returns the length, so the buffer is cut to it.
        target.resize(static_cast<size_t>(length));
        ++hops;
        // An absolute target restarts from the root; a relative one continues from the folder
        // holding the link, which `current` still names.
        if (target.front() == '/') current.clear();
        auto list = pieces(target);
        pending.insert(pending.end(), list.rbegin(), list.rend());
        continue;
      }
    }
    current = std::move(candidate);
  }
  return current.empty() ? fs::path("/") : fs::path(current);
}

bool isInside(const fs::path& url, const fs::path& root) {
  std::string inner = resolved(url).generic_string();
  std::string outer = resolved(root).generic_string();
  if (inner == outer || outer == "/") return true;
  // The slash test stops a sibling from matching by prefix: "/w/app2/x" starts with "/w/app", but
  // the next character is "2".
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

std::expected<Located, ToolError> file(const std::string& path, const Project& project) {
  auto base = root(project);
  if (!base) return std::unexpected(base.error());
  auto relative = normalized(path);
  if (!relative) return std::unexpected(relative.error());
  if (base->singleFile) {
    // In a single-file project an empty path means that file, and any other name is outside.
    if (!relative->empty() && *relative != *base->singleFile) {
      return std::unexpected(ToolError::refused(DeveloperMessages::outside));
    }
    *relative = *base->singleFile;
  }
  // Tests the path as written, before links are looked at; a protected name is refused even if it
  // links to an ordinary file.
  if (isProtected(*relative)) return std::unexpected(ToolError::refused(DeveloperMessages::protectedFile));
  fs::path url = relative->empty() ? base->url : base->url / *relative;

  // The name the model wrote is clean; now the place it leads to must be too.
  std::string target = resolved(url).generic_string();
  std::string folder = resolved(base->url).generic_string();
  if (target != folder) {
    // With "/" as the folder, an empty prefix lets the tests below find the separator at index 0
    // of the target.
    if (folder == "/") folder.clear();
    if (target.size() <= folder.size() || target.compare(0, folder.size(), folder) != 0 ||
        target[folder.size()] != '/') {
      return std::unexpected(ToolError::refused(DeveloperMessages::outside));
    }
    // Only the part below the project's folder is tested, so the folder's own location can't make
    // its files protected. A link "notes.txt" leading to ".env" is caught here.
    if (isProtected(target.substr(folder.size() + 1))) {
      return std::unexpected(ToolError::refused(DeveloperMessages::protectedFile));
    }
  }
  return Located{url, *relative};
}

bool isProtected(const std::string& relativePath) {
  auto list = pieces(relativePath);
  if (list.empty()) return false;
  for (auto& piece : list) piece = text::lowercased(piece);
  // Pieces before the last are compared with the directory table only; the name, suffix and prefix
  // rules apply to the last piece.
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    if (contains(kProtectedDirectories, list[i])) return true;
  }
  const std::string& name = list.back();
  if (contains(kProtectedDirectories, name) || contains(kProtectedNames, name)) return true;
  if (name.find(".keychain") != std::string::npos) return true;
  for (auto suffix : kProtectedSuffixes) {
    if (text::endsWith(name, suffix)) return true;
  }
  for (auto prefix : kProtectedPrefixes) {
    if (text::startsWith(name, prefix)) return true;
  }
  return false;
}

bool isJunk(const std::string& relativePath) {
  auto list = pieces(relativePath);
  // A single piece has no folder above it: "build/a.o" is junk, "build" is not.
  if (list.size() < 2) return false;
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    if (contains(kJunkDirectories, list[i])) return true;
  }
  return false;
}

std::expected<std::string, ToolError> text(const fs::path& url, const std::string& shownAs, const Project& project) {
  struct stat st {};
  // stat follows links, so the type and size tests below concern the target.
  if (::stat(url.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return std::unexpected(ToolError::failed("No file at '" + shownAs + "' in " + project.name + "."));
  }
  // A pipe, socket or device would block the read or never end: none of them is text.
  if (!S_ISREG(st.st_mode)) return std::unexpected(ToolError::failed(DeveloperMessages::notText));
  // Checked before reading, so an oversized file is never loaded. Exactly 1,000,000 bytes is still
  // accepted; 2,340,000 is reported as "2.3 MB".
  if (static_cast<uintmax_t>(st.st_size) > kReadLimit) {
    char size[64];
    std::snprintf(size, sizeof size, "%.1f", static_cast<double>(st.st_size) / 1000000.0);
    return std::unexpected(ToolError::failed(std::string("That file is too large to read (") + size + " MB)."));
  }
  auto bytes = readFile(url);
  if (!bytes) return std::unexpected(ToolError::failed(DeveloperMessages::notText));
  std::string_view head(bytes->data(), std::min(bytes->size(), kSniffBytes));
  // The zero-byte search covers the head only, but the UTF-8 check covers the whole content.
  if (head.find('\0') != std::string_view::npos || !validUTF8(*bytes)) {
    return std::unexpected(ToolError::failed(DeveloperMessages::notText));
  }
  return std::move(*bytes);
}

std::vector<std::string> walk(const fs::path& root) {
  std::vector<std::string> listed;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  // A root that can't be opened gives an empty list, not an error.
  if (ec) return listed;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::string relative = entry.path().lexically_relative(root).generic_string();
    std::error_code entryError;
    // Links are tested first because is_directory would follow them. The stat call drops dangling
    // links and links to folders.
    if (entry.is_symlink(entryError)) {
      struct stat st {};
      if (isInside(entry.path(), root) && ::stat(entry.path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        listed.push_back(relative);
      }
    } else if (entry.is_directory(entryError)) {
      std::string name = entry.path().filename().string();
      // The added "/x" makes the folder a piece before the last, so only the directory table
      // decides: ".git" is not entered, while a folder named "secrets" is.
      if (contains(kJunkDirectories, name) || isProtected(relative + "/x")) it.disable_recursion_pending();
      continue;
    } else {
      listed.push_back(relative);
    }
    // The walk stops once the limit is reached, so a full list may be incomplete.
    if (listed.size() >= kWalkLimit) break;
  }
  return listed;
}

}  // namespace tovik::ProjectAccess
