/*
 * Loads three maps in the constructor and answers every query from them without going back to the
 * disk. Extension queries read the sorted globs; conformance queries walk the parent links upward,
 * and the two kinds of conformance check share that walk, differing just in the test they hand it.
 * Type names are made canonical while querying rather than while loading, so an alias from one
 * folder also applies to a parent read from another.
 */
#include "TovikKit/transcript/MimeTypes.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Text.h"

namespace tovik {

namespace {

// Changes A to Z alone, whatever the locale, so the bytes of a non-ASCII UTF-8 extension pass
// through untouched.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A relative or empty XDG_DATA_HOME counts as unset and HOME takes its place; relative entries of
// XDG_DATA_DIRS are dropped. With /a as the first and "/b:c:/d" as the second, the result is
// /a/mime, /b/mime, /d/mime.
std::vector<std::string> defaultFolders() {
  std::vector<std::string> folders;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && *dataHome == '/') {
    folders.push_back(std::string(dataHome) + "/mime");
  } else if (home && *home == '/') {
    folders.push_back(std::string(home) + "/.local/share/mime");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  for (const auto& dir : text::split(dirs, ':')) {
    if (!dir.empty() && dir.front() == '/') folders.push_back(dir + "/mime");
  }
  return folders;
}

// The results are views into `line`, which must outlive them. Empty fields are kept so that
// positions hold: "50::*.c" gives "50", "" and "*.c".
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t colon = line.find(':', start);
    out.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

}  // namespace

MimeTypes::MimeTypes(const Options& options) {
  auto folders = options.folders.empty() ? defaultFolders() : options.folders;
  // The most important folder first: its globs stay ahead among equal weights, its aliases win.
  for (auto it = folders.begin(); it != folders.end(); ++it) {
    if (auto globs = readFile(*it + "/globs2")) {
      for (const auto& line : text::split(*globs, '\n')) {
        if (line.empty() || line.front() == '#') continue;
        auto f = fields(line);
        if (f.size() < 3 || !f[2].starts_with("*.")) continue;
        std::string_view extension = f[2].substr(2);
        // Lookups compare whole keys, so a pattern with further wildcards can't be stored:
        // "*.tar.gz" is kept as "tar.gz", "*.[ch]" is skipped.
        if (extension.empty() || extension.find_first_of("*?[") != std::string_view::npos) continue;
        // Remains 50 when the field has no leading number or one too big for int, as from_chars
        // then leaves its output alone.
        int weight = 50;
        std::from_chars(f[0].data(), f[0].data() + f[0].size(), weight);
        bool caseSensitive = f.size() > 3 && f[3].find("cs") != std::string_view::npos;
        // These are the two spellings typeForExtension looks up: a case-sensitive "*.C" is filed
        // under "C", an ordinary "*.JPG" under "jpg".
        std::string key = caseSensitive ? std::string(extension) : asciiLower(extension);
        m_globs[key].push_back(Glob{weight, std::string(f[1]), caseSensitive});
      }
    }
    if (auto subclasses = readFile(*it + "/subclasses")) {
      for (const auto& line : text::split(*subclasses, '\n')) {
        auto space = line.find(' ');
        if (space == std::string::npos) continue;
        // Parents from all folders add up, and the set drops a pair that is listed twice.
        m_parents[line.substr(0, space)].insert(line.substr(space + 1));
      }
    }
    if (auto aliases = readFile(*it + "/aliases")) {
      for (const auto& line : text::split(*aliases, '\n')) {
        auto space = line.find(' ');
        if (space == std::string::npos) continue;
        m_aliases.try_emplace(line.substr(0, space), line.substr(space + 1));
      }
    }
  }
  for (auto& [extension, globs] : m_globs) {
    // The sort must be stable to keep folder order: weights 50, 80, 50 become 80, 50, 50 with the
    // first 50 still ahead of the other.
    std::stable_sort(globs.begin(), globs.end(), [](const Glob& a, const Glob& b) { return a.weight > b.weight; });
  }
}

const MimeTypes& MimeTypes::shared() {
  static const MimeTypes instance{Options{}};
  return instance;
}

std::optional<std::string> MimeTypes::typeForExtension(std::string_view extension) const {
  if (extension.empty()) return std::nullopt;
  // A case-sensitive glob matches the extension as written; any other matches in any case.
  if (auto it = m_globs.find(extension); it != m_globs.end()) {
    for (const auto& glob : it->second) {
      if (glob.caseSensitive) return glob.type;
    }
  }
  // Also reached when the exact spelling had no case-sensitive glob. A case-sensitive hit above
  // therefore wins over an ordinary glob, even a heavier one.
  if (auto it = m_globs.find(asciiLower(extension)); it != m_globs.end()) {
    for (const auto& glob : it->second) {
      if (!glob.caseSensitive) return glob.type;
    }
  }
  return std::nullopt;
}

// Follows one alias step; the name it leads to isn't looked up again.
std::string MimeTypes::canonical(std::string_view type) const {
  if (auto it = m_aliases.find(type); it != m_aliases.end()) return it->second;
  return std::string(type);
}

bool MimeTypes::conforms(std::string_view type, std::string_view base) const {
  std::string target = canonical(base);
  return anyAncestor(type, [&](const std::string& t) { return t == target; });
}

bool MimeTypes::conformsToMedia(std::string_view type, std::string_view media) const {
  // The slash makes the whole top-level name count: "image" doesn't match "imagery/x".
  std::string prefix = std::string(media) + "/";
  return anyAncestor(type, [&](const std::string& t) { return t.starts_with(prefix); });
}

// Tests the type itself first, then its ancestors depth first, stopping at the first success.
bool MimeTypes::anyAncestor(std::string_view type, const std::function<bool(const std::string&)>& test) const {
  std::vector<std::string> pending{canonical(type)};
  std::set<std::string> seen;
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    // A type reached along two routes is tested once, and a cycle in the subclass data ends here.
    if (!seen.insert(current).second) continue;
    if (test(current)) return true;
    if (current.starts_with("text/") && current != "text/plain") pending.push_back("text/plain");
    if (auto it = m_parents.find(current); it != m_parents.end()) {
      for (const auto& parent : it->second) pending.push_back(canonical(parent));
    }
  }
  return false;
}

}  // namespace tovik
