/*
 * Finds installed applications from their .desktop files and starts programs or opens addresses as
 * detached processes. findApplication goes through the folders in order, reads each entry, and
 * turns the Exec line of a match into an argument list with execArguments. The DesktopApp it
 * returns holds all that launchApplication needs, so the file is not read again. Arguments stay a
 * list from there on and are never joined back into a command line. Folders and the home directory
 * are read from the environment on each call, and nothing is cached.
 */
#include "Platform/DesktopApps.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <unicode/unistr.h>

#include "Platform/Subprocess.h"

namespace tovik::platform {
namespace {

namespace fs = std::filesystem;

// Unicode case folding rather than lower case, so "STRASSE" and "Straße" both become "strasse" and
// compare equal. Both sides of a comparison have to be folded.
std::string folded(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).foldCase().toUTF8String(out);
  return out;
}

// The keys of the [Desktop Entry] group, with the value escapes \s \n \t \r \\ undone.
std::map<std::string, std::string> readEntry(const fs::path& file) {
  // A file that can't be opened gives an empty map, which findApplication passes over because its
  // Type is missing.
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  std::string line;
  bool inGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    // Other groups, such as those for extra actions, can have a Name and Exec of their own;
    // skipping them keeps those from being taken for the application's.
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    // Split at the first "=", so a value may hold more of them. A translated key such as
    // "Name[de]" is stored under that full text and doesn't replace "Name".
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string raw = line.substr(eq + 1);
    size_t lead = raw.find_first_not_of(' ');
    raw = lead == std::string::npos ? "" : raw.substr(lead);
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i) {
      // An unknown escape loses its backslash and keeps the character; a lone backslash at the end
      // stays. For Exec this is the first of two rounds: "\\$5" in the file becomes "\$5" here,
      // and execArguments then makes it $5.
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        char c = raw[++i];
        value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
      } else {
        value += raw[i];
      }
    }
    keys.emplace(key, value);  // the first of a repeated key stays
  }
  return keys;
}

// A missing key and an empty value look the same to the caller.
std::string value(const std::map<std::string, std::string>& keys, const std::string& key) {
  auto it = keys.find(key);
  return it == keys.end() ? std::string() : it->second;
}

}  // namespace

// The user's own folder comes first, which lets its entries shadow the system's in
// findApplication. A variable that is set but empty counts as unset.
std::vector<std::string> applicationFolders() {
  std::vector<std::string> out;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && *dataHome) {
    out.push_back(std::string(dataHome) + "/applications");
  } else if (home && *home) {
    out.push_back(std::string(home) + "/.local/share/applications");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  size_t start = 0;
  // Empty parts are skipped: "/a::/b" gives "/a/applications" and "/b/applications". The last part
  // has no colon after it, so end is set to the size and start then passes it, which ends the
  // loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) out.push_back(dirs.substr(start, end - start) + "/applications");
    start = end + 1;
  }
  return out;
}

// Gives nullopt for a quote left open or when no argument remains. Example: app --name %c %U with
// the name "My App" gives "app", "--name" and "My App"; the space in the name doesn't split it, as
// the splitting is already done.
std::optional<std::vector<std::string>> execArguments(const std::string& exec, const std::string& name,
                                                      const std::string& icon, const std::string& path) {
  // Split first; field codes are expanded per argument afterwards.
  std::vector<std::pair<std::string, bool>> words;  // text, was quoted
  std::string current;
  bool inWord = false, quoted = false, wasQuoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      // Within quotes a backslash escapes only these four characters and is otherwise kept.
      // Outside quotes it is an ordinary character.
      if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        current += exec[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      // inWord, not the length of current, tells whether there is a word, so "" gives an empty
      // argument. Quotes inside a word join it: a"b c"d is the one argument ab cd, marked as
      // quoted.
      if (inWord) words.emplace_back(current, wasQuoted);
      current.clear();
      inWord = wasQuoted = false;
      continue;
    }
    inWord = true;
    if (c == '"') {
      quoted = wasQuoted = true;
    } else {
      current += c;
    }
  }
  if (quoted) return std::nullopt;
  if (inWord) words.emplace_back(current, wasQuoted);

  std::vector<std::string> out;
  for (const auto& [word, wasQuotedWord] : words) {
    // A file code standing alone drops its whole argument; expanded below it would leave an empty
    // one for the program to trip over. A quoted code doesn't come here, and %i is the one code
    // that turns into two arguments.
    if (!wasQuotedWord) {
      if (word == "%f" || word == "%F" || word == "%u" || word == "%U" || word == "%d" || word == "%D" ||
          word == "%n" || word == "%N" || word == "%v" || word == "%m") {
        continue;
      }
      if (word == "%i") {
        if (!icon.empty()) {
          out.push_back("--icon");
          out.push_back(icon);
        }
        continue;
      }
    }
    // One pass over the word, so a percent sign inside the inserted name or path is not expanded
    // again. "100%%" gives "100%", "--file=%f" gives "--file=", and a percent sign at the very end
    // stays.
    std::string expanded;
    for (size_t i = 0; i < word.size(); ++i) {
      if (word[i] != '%' || i + 1 >= word.size()) {
        expanded += word[i];
        continue;
      }
      char code = word[++i];
      if (code == '%') expanded += '%';
      else if (code == 'c') expanded += name;
      else if (code == 'k') expanded += path;
      // Every other code stands for files or addresses we never pass: dropped.
    }
    out.push_back(expanded);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Matches the name or the desktop id, ignoring case. The first visible match wins, in folder order
// and then path order; one marked NoDisplay is returned only when no visible one matches.
std::optional<DesktopApp> findApplication(const std::string& name, const DesktopAppsOptions& options) {
  const std::string wanted = folded(name);
  std::vector<std::string> folders = options.folders.empty() ? applicationFolders() : options.folders;
  std::set<std::string> seen;  // desktop ids found in an earlier folder shadow later ones
  std::optional<DesktopApp> hiddenMatch;
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // A folder that doesn't exist is normal here and is passed over. An error later in the walk
    // ends it for this folder but keeps the files found so far.
    if (ec) continue;
    std::vector<fs::path> files;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    }
    // A directory lists its files in no fixed order; sorting makes the same match win each time.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      // The id: the path below the folder with "/" turned into "-".
      std::string relative = fs::relative(file, folder, ec).string();
      // 8 is the length of ".desktop": "office/writer.desktop" becomes "office/writer" and then
      // the id "office-writer".
      std::string id = relative.substr(0, relative.size() - 8);
      std::replace(id.begin(), id.end(), '/', '-');
      // The id is taken before the file is read, so an entry with Hidden=true in the user's folder
      // also hides the system's entry of the same id.
      if (!seen.insert(id).second) continue;
      auto keys = readEntry(file);
      if (value(keys, "Type") != "Application" || value(keys, "Hidden") == "true") continue;
      std::string appName = value(keys, "Name");
      if (folded(appName) != wanted && folded(id) != wanted) continue;
      // An entry whose Exec gives no arguments can't be started, so the search goes on to the next
      // match.
      auto argv = execArguments(value(keys, "Exec"), appName, value(keys, "Icon"), file.string());
      if (!argv) continue;
      DesktopApp app{id, appName, file.string(), *argv, value(keys, "Terminal") == "true"};
      if (value(keys, "NoDisplay") != "true") return app;
      if (!hiddenMatch) hiddenMatch = app;
    }
  }
  return hiddenMatch;
}

// Requires app.argv to have at least one element, as those from findApplication do.
std::expected<void, PlatformError> launchApplication(const DesktopApp& app, const DesktopAppsOptions& options,
                                                     std::stop_token stop) {
  std::vector<std::string> argv = app.argv;
  if (app.terminal) {
    // A program that needs a terminal gets the desktop's default one (Debian's alternative).
    if (auto terminal = findExecutable("x-terminal-emulator")) {
      // The program and its arguments now follow "-e", and argv.front() below is the terminal.
      argv.insert(argv.begin(), {*terminal, "-e"});
    }
  }
  auto program = findExecutable(argv.front());
  if (!program) return std::unexpected(PlatformError{PlatformError::Code::notFound, "no program " + argv.front()});
  DetachedOptions detached;
  detached.watchFor = options.watchFor;
  const char* home = std::getenv("HOME");
  if (home) detached.workingDirectory = home;
  // The resolved path takes the place of the first element, so only the rest is passed as
  // arguments.
  auto launched = launchDetached(*program, {argv.begin() + 1, argv.end()}, detached, stop);
  if (!launched) {
    auto code = launched.error().code == SubprocessError::Code::cancelled ? PlatformError::Code::cancelled
                                                                          : PlatformError::Code::notFound;
    return std::unexpected(PlatformError{code, launched.error().message});
  }
  // Status counts only once the program has ended. One still running after watchFor, or one that
  // ended with 0, is a successful launch.
  if (!launched->stillRunning && launched->status != 0) {
    return std::unexpected(PlatformError{PlatformError::Code::failed, "it ended with status " +
                                                                          std::to_string(launched->status)});
  }
  return {};
}

// The address is passed to the opener as a single argument. An opener that is missing or can't be
// started is reported as unavailable, where launchApplication says notFound.
std::expected<void, PlatformError> openAddress(const std::string& url, const DesktopAppsOptions& options,
                                               std::stop_token stop) {
  auto opener = findExecutable(options.opener.empty() ? "xdg-open" : options.opener);
  if (!opener) return std::unexpected(PlatformError{PlatformError::Code::unavailable, "no opener"});
  DetachedOptions detached;
  detached.watchFor = options.watchFor;
  auto launched = launchDetached(*opener, {url}, detached, stop);
  if (!launched) {
    auto code = launched.error().code == SubprocessError::Code::cancelled ? PlatformError::Code::cancelled
                                                                          : PlatformError::Code::unavailable;
    return std::unexpected(PlatformError{code, launched.error().message});
  }
  // As in launchApplication, an opener that is still running counts as success.
  if (!launched->stillRunning && launched->status != 0) {
    return std::unexpected(PlatformError{PlatformError::Code::failed, "the opener failed"});
  }
  return {};
}

}  // namespace tovik::platform
