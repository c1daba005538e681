/*
 * Finds files by name below the home folder, from plocate's index if that gives an answer and by
 * walking the folders otherwise. findFiles settles the home folder and hands it to fromIndex,
 * which has three outcomes: a list, which is final even when empty; nothing with `error` set,
 * which ends the search; and nothing without an error, which sends the search on to byWalking. The
 * two ways keep no state between calls.
 */
#include "Platform/FileLocator.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>

#include <unicode/unistr.h>

#include "Platform/Subprocess.h"

namespace tovik::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both sides of a comparison must pass through this. Plain ASCII is lowered by hand without ICU;
// other text gets full Unicode case folding, so "STRASSE" and "straße" both become "strasse".
std::string folded(const std::string& s) {
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string out = s;
    for (auto& c : out) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return out;
  }
  std::string out;
  icu::UnicodeString::fromUTF8(s).foldCase().toUTF8String(out);
  return out;
}

// A regular expression (POSIX extended) that matches `text` literally.
std::string literalPattern(const std::string& text) {
  std::string out;
  for (char c : text) {
    // "a(1).txt" becomes "a\(1\)\.txt". Bytes of multi-byte UTF-8 characters are not in this set
    // and pass unchanged.
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Gives "" when neither the option nor $HOME is set; findFiles turns that into an empty result.
std::string homeFolder(const FileLocatorOptions& options) {
  if (!options.home.empty()) return options.home;
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

std::optional<std::vector<std::string>> fromIndex(const std::string& text, int limit, const std::string& home,
                                                  const FileLocatorOptions& options, std::stop_token stop,
                                                  std::optional<PlatformError>& error) {
  if (options.locateProgram == "none") return std::nullopt;
  auto program = findExecutable(options.locateProgram.empty() ? "plocate" : options.locateProgram);
  if (!program) return std::nullopt;
  std::vector<std::string> arguments = {"--basename", "--ignore-case", "--regex", "--limit", "5000"};
  if (!options.database.empty()) {
    arguments.push_back("--database");
    arguments.push_back(options.database);
  }
  // Ends the options, so that a text beginning with '-' is read as the pattern.
  arguments.push_back("--");
  arguments.push_back(literalPattern(text));
  SubprocessOptions run;
  run.timeLimit = options.timeLimit;
  run.maxOutputBytes = 8 * 1024 * 1024;
  auto result = runProcess(*program, arguments, run, stop);
  if (!result) {
    // Cancelling and timing out must end the whole search, so they alone set `error`; other
    // failures leave the walk to try.
    if (result.error().code == SubprocessError::Code::cancelled) {
      error = PlatformError{PlatformError::Code::cancelled, "stopped"};
    } else if (result.error().code == SubprocessError::Code::timedOut) {
      error = PlatformError{PlatformError::Code::timedOut, "plocate took too long"};
    }
    return std::nullopt;
  }
  // plocate exits 1 when nothing matched and with other codes when its index is missing.
  if (result->status != 0 && !(result->status == 1 && result->output.empty())) return std::nullopt;
  std::vector<std::string> paths;
  // The slash keeps "/home/ab/x" from counting as inside "/home/a".
  std::string prefix = home + "/";
  size_t start = 0;
  const std::string& out = result->output;
  while (start < out.size() && static_cast<int>(paths.size()) < limit) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (line.starts_with(prefix)) paths.push_back(line);
    start = end + 1;
  }
  return paths;
}

// Breadth-first by way of a queue, which is what puts shallower paths first. Reaching the entry
// limit returns what was found so far as a success; a stop or the time limit returns an error
// instead.
std::expected<std::vector<std::string>, PlatformError> byWalking(const std::string& text, int limit,
                                                                 const std::string& home,
                                                                 const FileLocatorOptions& options,
                                                                 std::stop_token stop) {
  std::vector<std::string> paths;
  const std::string wanted = folded(text);
  const auto deadline = Clock::now() + options.timeLimit;
  std::deque<fs::path> folders{fs::path(home)};
  size_t visited = 0;
  while (!folders.empty() && static_cast<int>(paths.size()) < limit) {
    fs::path folder = std::move(folders.front());
    folders.pop_front();
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(*it);
    }
    // Directory order is unspecified; sorting settles which entries come first when a limit cuts
    // the walk short.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& entry : entries) {
      if (++visited > options.walkLimit) return paths;
      if (stop.stop_requested()) return std::unexpected(PlatformError{PlatformError::Code::cancelled, "stopped"});
      // The clock is read at entries 1024, 2048 and so on, to spare a reading for each entry.
      if ((visited & 1023) == 0 && Clock::now() > deadline) {
        return std::unexpected(PlatformError{PlatformError::Code::timedOut, "the walk took too long"});
      }
      std::string name = entry.path().filename().string();
      if (name.empty() || name.front() == '.') continue;
      if (folded(name).find(wanted) != std::string::npos) {
        paths.push_back(entry.path().string());
        // Leaves the inner loop; the outer condition then ends the walk.
        if (static_cast<int>(paths.size()) >= limit) break;
      }
      std::error_code typeError;
      // is_directory follows links, hence the second test: a link to a parent folder would make
      // the walk go round. A link's own name can still match above.
      if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) folders.push_back(entry.path());
    }
  }
  return paths;
}

}  // namespace

std::expected<std::vector<std::string>, PlatformError> findFiles(const std::string& text, int limit,
                                                                 const FileLocatorOptions& options,
                                                                 std::stop_token stop) {
  if (limit <= 0 || text.empty()) return std::vector<std::string>{};
  std::string home = homeFolder(options);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.empty()) return std::vector<std::string>{};
  std::optional<PlatformError> error;
  if (auto indexed = fromIndex(text, limit, home, options, stop, error)) return *indexed;
  // Must come before the walk, or a search that timed out would start again with a fresh time
  // limit.
  if (error) return std::unexpected(*error);
  return byWalking(text, limit, home, options, stop);
}

}  // namespace tovik::platform
