/*
 * Assembles a text description of a project, section by section, within fixed size limits. scan()
 * lists the files once and draws on that list for the layout, the guide and manifest files and the
 * source candidates, then adds recent commits through `git`. The joined sections form the
 * overview, which is cut to its own limit before any source is added. In a full scan sourceOrder()
 * decides which files get the first claim on the source budget, and focused() takes over when the
 * focus text leaves usable words.
 */
#include "BuiltinTools/ProjectSurvey.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "AssistantCore/Text.h"
#include "BuiltinTools/ProjectAccess.h"

namespace tovik::ProjectSurvey {
namespace fs = std::filesystem;

namespace {

// Compared with lowercased file names, so entries must be lower case. Their order here is the
// order in which the files appear in the overview.
constexpr std::array<std::string_view, 7> kGuideNames = {"claude.md", "agents.md", "gemini.md", "readme.md",
                                                         "readme",    "readme.txt", "readme.rst"};
constexpr std::array<std::string_view, 18> kManifestNames = {
    "package.json", "package.swift", "go.mod",        "cargo.toml",        "pyproject.toml",      "requirements.txt",
    "gemfile",      "composer.json", "pom.xml",       "build.gradle",      "build.gradle.kts",    "pubspec.yaml",
    "makefile",     "justfile",      "dockerfile",    "docker-compose.yml", "docker-compose.yaml", "tsconfig.json"};
// Files with these names or the suffixes below still appear in the layout, but their contents are
// not read as source.
constexpr std::array<std::string_view, 4> kGeneratedNames = {"package-lock.json", "pnpm-lock.yaml", "go.sum",
                                                             "npm-shrinkwrap.json"};
constexpr std::array<std::string_view, 7> kGeneratedSuffixes = {".lock", ".min.js", ".min.css", ".map",
                                                                ".svg",  ".snap",   ".resolved"};
// Words that say nothing about which files are meant. focusWords() lowercases before looking here,
// so entries must be lower case.
const std::set<std::string> kFillerWords = {
    "please", "only",     "just",     "add",     "include",  "keep",       "put",     "use",      "want",  "need",
    "scan",   "read",     "related",  "relevant", "about",   "regarding",  "concerning", "stuff", "thing", "things",
    "anything", "everything", "nothing", "else",  "all",      "any",        "the",     "and",      "for",   "with",
    "from",   "that",     "this",     "into",    "context",  "memory",     "notes",   "note",     "file",  "files",
    "project", "projects", "focus",   "are",     "was",      "not",        "but",     "its",      "can",   "you",
    "what",   "which",    "have",     "has",     "app",      "apps",       "code",    "part",     "parts", "side"};

// Limits on text are in characters as text::characterCount counts them, not bytes; kLayoutEntries
// and kCommitLines count lines. kSourceBudget covers source sections only and comes on top of the
// overview.
constexpr size_t kGuideLimit = 6000;
constexpr size_t kManifestLimit = 3000;
constexpr size_t kLayoutEntries = 150;
constexpr size_t kCommitLines = 10;
constexpr size_t kCommitCharacters = 200;
constexpr size_t kOverviewLimit = 30000;
constexpr size_t kSourceLimit = 20000;
constexpr size_t kSourceBudget = 400000;
constexpr size_t kStopReading = 200;
constexpr size_t kNoteThreshold = 20000;

// Empty pieces are dropped, so "a//b" has two pieces and a doubled slash doesn't add depth.
std::vector<std::string> pieces(std::string_view path) {
  std::vector<std::string> out;
  for (auto& piece : text::split(path, '/')) {
    if (!piece.empty()) out.push_back(std::move(piece));
  }
  return out;
}

std::string lastPiece(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The trimmed text of a project file, or "" when it can't be located or read.
std::string trimmedText(const std::string& path, const Project& project) {
  auto located = ProjectAccess::file(path, project);
  if (!located) return {};
  auto contents = ProjectAccess::text(located->url, located->path, project);
  if (!contents) return {};
  return text::trimWhitespace(*contents);
}

// The marker is added after the cut, so a shortened text is 6 characters longer than `limit`.
std::string cut(const std::string& s, size_t limit) {
  if (text::characterCount(s) <= limit) return s;
  return text::prefix(s, limit) + "\n[cut]";
}

std::string contents(const std::string& path, const Project& project, size_t limit) {
  std::string t = trimmedText(path, project);
  return t.empty() ? t : cut(t, limit);
}

// Folds deep paths into their first two folders: "src/a/b.cpp" becomes "src/a/", while "src/b.cpp"
// stays whole. The set sorts the entries and keeps one of each, however many files lie below a
// folder.
std::string layout(const std::vector<std::string>& files) {
  std::set<std::string> entries;
  for (const auto& path : files) {
    auto list = pieces(path);
    entries.insert(list.size() > 2 ? list[0] + "/" + list[1] + "/" : path);
  }
  std::vector<std::string> lines(entries.begin(), entries.end());
  if (lines.size() > kLayoutEntries) {
    // Must be taken before the resize: 160 entries leave 150 lines and "[10 more not shown]".
    size_t more = lines.size() - kLayoutEntries;
    lines.resize(kLayoutEntries);
    lines.push_back("[" + std::to_string(more) + " more not shown]");
  }
  return text::join(lines, "\n");
}

std::string recentCommits(const fs::path& root, GitRunning& git, std::stop_token stop) {
  // The "10" matches kCommitLines; raising one without the other changes nothing. "%s" asks for
  // the subject line alone.
  auto result = git.run({"log", "-n", "10", "--pretty=format:%s"}, root, stop);
  // A folder that is no repository, or one without commits, makes git exit with an error; the
  // result is then empty and scan() leaves the section out.
  if (!result || result->status != 0) return {};
  std::vector<std::string> lines;
  for (const auto& line : text::split(result->output, '\n')) {
    if (line.empty()) continue;
    lines.push_back(text::prefix(line, kCommitCharacters));
    if (lines.size() == kCommitLines) break;
  }
  return text::join(lines, "\n");
}

bool isGenerated(const std::string& path) {
  std::string name = text::lowercased(lastPiece(path));
  if (std::find(kGeneratedNames.begin(), kGeneratedNames.end(), name) != kGeneratedNames.end()) return true;
  return std::any_of(kGeneratedSuffixes.begin(), kGeneratedSuffixes.end(),
                     [&](std::string_view suffix) { return text::endsWith(name, suffix); });
}

// Sorts by test marker, then depth, then path, so files near the root are read before the budget
// runs out: "main.cpp", then "src/a.cpp", then "tests/a.cpp".
void sourceOrder(std::vector<std::string>& paths) {
  auto key = [](const std::string& path) {
    std::string lower = text::lowercased(path);
    // Test files come last: a path holding one of these markers anywhere (the common one, and
    // the one RSpec and Jasmine give their test files).
    static constexpr std::string_view kTestMarkers[] = {"test", "spec"};
    int test = std::any_of(std::begin(kTestMarkers), std::end(kTestMarkers),
                           [&](std::string_view m) { return lower.find(m) != std::string::npos; })
                   ? 1
                   : 0;
    // The reference avoids copying the path for every comparison; it stays valid because the key
    // is used only while the two elements are being compared.
    return std::make_tuple(test, pieces(path).size(), std::cref(path));
  };
  std::stable_sort(paths.begin(), paths.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
}

// Finds words as plain substrings, so "auth" also matches "Author". `words` must be lower case
// already, as focusWords() returns them.
bool mentions(const std::string& s, const std::vector<std::string>& words) {
  std::string lower = text::lowercased(s);
  return std::any_of(words.begin(), words.end(), [&](const auto& w) { return lower.find(w) != std::string::npos; });
}

std::string section(const std::string& path, const std::string& body) {
  return "\n\n## Source: " + path + "\n" + body;
}

// Makes two passes so that files whose path names a focus word get the budget before those that
// only mention one in their text. `candidates` must already be in reading order.
Scan focused(const std::vector<std::string>& words, const std::vector<std::string>& candidates,
             const Project& project, std::string text) {
  size_t budget = kSourceBudget;
  int read = 0;
  int found = 0;
  // A section goes in whole or not at all. One that is too long is passed over, and a shorter one
  // later may still fit, which is why `read` can be lower than `found`. The heading counts towards
  // the length.
  auto take = [&](const std::string& path, const std::string& body) {
    std::string part = section(path, cut(body, kSourceLimit));
    size_t length = text::characterCount(part);
    if (length <= budget) {
      text += part;
      budget -= length;
      ++read;
    }
  };
  for (const auto& path : candidates) {
    if (!mentions(path, words)) continue;
    std::string body = trimmedText(path, project);
    if (body.empty()) continue;
    ++found;
    take(path, body);
  }
  for (const auto& path : candidates) {
    // These paths were dealt with in the first pass; without this they would be counted and added
    // twice.
    if (mentions(path, words)) continue;
    std::string body = trimmedText(path, project);
    // The search covers the whole text before it is cut, so a word beyond kSourceLimit still makes
    // the file count as found.
    if (body.empty() || !mentions(body, words)) continue;
    ++found;
    take(path, body);
  }
  // Added outside the budget, so the note is there even when no file fits. With 3 found and 2 read
  // it ends "3 found; 2 fit.]".
  text += "\n\n[Only files that mention one of these were read: " + text::join(words, ", ") + ". " +
          std::to_string(found) + " found" + (read < found ? "; " + std::to_string(read) + " fit" : "") + ".]";
  return Scan{std::move(text), read, found, words};
}

}  // namespace

size_t Scan::estimatedTokens() const { return text::characterCount(text) / 4; }

// Collects runs of letters, digits and marks, and treats anything else as a separator: "Please
// scan auth-flow" gives "auth" and "flow", the first two words being fillers.
std::vector<std::string> focusWords(const std::string& focus) {
  std::string lower = text::lowercased(focus);
  std::vector<std::string> words;
  std::string current;
  auto finish = [&] {
    if (text::characterCount(current) >= 3 && !kFillerWords.contains(current) &&
        std::find(words.begin(), words.end(), current) == words.end()) {
      words.push_back(current);
    }
    current.clear();
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
  int32_t length = static_cast<int32_t>(lower.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    // Reads one code point and moves `i` past it. Malformed bytes give a negative `c`, which is
    // neither letter nor number and so ends the word.
    U8_NEXT(bytes, i, length, c);
    int8_t type = c < 0 ? 0 : u_charType(c);
    bool isNumber = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    // Combining marks count as part of a word, or an accent stored as a separate code point would
    // split it.
    bool isLetter = c >= 0 && (u_isalpha(c) || type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK ||
                               type == U_ENCLOSING_MARK);
    if (isNumber || isLetter) {
      current.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
    } else {
      finish();
    }
  }
  // The last word has no separator after it to close it.
  finish();
  return words;
}

std::expected<Scan, ToolError> scan(const Project& project, GitRunning& git, bool full, const std::string& focus,
                                    std::stop_token stop) {
  auto root = ProjectAccess::root(project);
  if (!root) return std::unexpected(root.error());
  std::vector<std::string> parts = {"Project: " + project.name};

  // A project that is one file has nothing to walk, so `full`, `focus` and `git` play no part
  // here.
  if (root->singleFile) {
    const std::string& name = *root->singleFile;
    parts.push_back("## Layout\n" + name);
    if (std::string body = contents(name, project, kGuideLimit); !body.empty()) {
      parts.push_back("## File: " + name + "\n" + body);
    }
    return Scan{text::prefix(text::join(parts, "\n\n"), kOverviewLimit), 0, 0, {}};
  }

  std::vector<std::string> files;
  for (auto& path : ProjectAccess::walk(root->url)) {
    if (!ProjectAccess::isProtected(path) && !ProjectAccess::isJunk(path)) files.push_back(std::move(path));
  }
  parts.push_back("## Layout\n" + layout(files));

  // Files already quoted in the overview, kept so that they aren't read again as source.
  std::set<std::string> shown;
  // Only files at the project's root qualify. The table is the outer loop, so its order decides
  // the order of the sections, not that of the walk.
  auto showNamed = [&](const auto& table, size_t limit) {
    for (std::string_view name : table) {
      for (const auto& path : files) {
        if (path.find('/') != std::string::npos || text::lowercased(path) != name) continue;
        std::string body = contents(path, project, limit);
        if (body.empty()) continue;
        parts.push_back("## File: " + path + "\n" + body);
        shown.insert(path);
      }
    }
  };
  showNamed(kGuideNames, kGuideLimit);
  showNamed(kManifestNames, kManifestLimit);
  if (std::string commits = recentCommits(root->url, git, stop); !commits.empty()) {
    parts.push_back("## Recent commits\n" + commits);
  }
  // Cutting from the end means the commits go first and the layout last.
  std::string overview = text::prefix(text::join(parts, "\n\n"), kOverviewLimit);
  if (!full) return Scan{std::move(overview), 0, 0, {}};

  std::vector<std::string> candidates;
  for (const auto& path : files) {
    if (!shown.contains(path) && !isGenerated(path)) candidates.push_back(path);
  }
  sourceOrder(candidates);
  // A focus made up of fillers or very short words yields no words, and the scan goes on as if
  // none had been given.
  if (auto words = focusWords(focus); !words.empty()) return focused(words, candidates, project, std::move(overview));

  size_t budget = kSourceBudget;
  int read = 0;
  std::string text = std::move(overview);
  for (const auto& path : candidates) {
    // So little room is left that looking for a file to fill it isn't worth the reading.
    if (budget <= kStopReading) break;
    std::string body = contents(path, project, kSourceLimit);
    if (body.empty()) continue;
    std::string part = section(path, body);
    size_t length = text::characterCount(part);
    // Skips this file only; a shorter one further on may still fit.
    if (length > budget) continue;
    text += part;
    budget -= length;
    ++read;
  }
  const int total = static_cast<int>(candidates.size());
  // `read` also falls short of `total` when files are empty or unreadable, so the note waits until
  // the budget is nearly spent.
  if (read < total && budget <= kNoteThreshold) {
    text += "\n\n[Read " + std::to_string(read) + " of " + std::to_string(total) + " files. The rest did not fit.]";
  }
  return Scan{std::move(text), read, total, {}};
}

}  // namespace tovik::ProjectSurvey
