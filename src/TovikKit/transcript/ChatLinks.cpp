/*
 * Finds ticket keys and file paths in reply text, encodes them as in-app addresses, and decides
 * what opening such an address does. linked() runs find(), which merges files() and tickets(), and
 * writes each target with url(). Later target() parses an address back, checking it afresh, and
 * action() turns the target into an Action for perform() or tip(). Paths are vetted twice:
 * resolve() compares names when a link is made, and the test from guardedFileTest() follows
 * symbolic links when it is used. Apart from constant tables and patterns, no state is kept
 * between calls.
 */
#include "TovikKit/transcript/ChatLinks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unicode/utf8.h>

#include "AssistantCore/Text.h"
#include "TovikKit/transcript/JiraSite.h"
#include "TovikKit/transcript/MimeTypes.h"
#include "Net/URLParts.h"
#include "TovikKit/transcript/Regex.h"

namespace tovik::ChatLinks {

namespace {

using transcript_detail::ByteRange;
using transcript_detail::Regex;

// The static is compiled on first use and then shared. The look-around stops a key being cut out
// of a longer word, so PROJ-12 matches but PROJ-12x doesn't, nor does PROJ-012, whose number
// starts with 0. groups[0] of a match is the project part, which isTicketKey() needs.
const Regex& ticketRegex() {
  static const Regex regex(R"((?<![A-Za-z0-9_-])([A-Z][A-Z0-9]{1,9})-[1-9][0-9]{0,6}(?![A-Za-z0-9_]))");
  return regex;
}

const Regex& pathRegex() {
  static const Regex regex(R"((?<![\w.@+~/:-])((?:~/|\.{1,2}/|/)?[\w.@+-]+(?:/[\w.@+-]+)*/?)(?::(\d+)(?::\d+)?)?)");
  return regex;
}

// The extension must start with a letter, so "a.cpp" and ".env" pass but "3.14" does not.
const Regex& fileNameRegex() {
  static const Regex regex(R"(^[\w.@+-]*\.[A-Za-z][A-Za-z0-9]{0,9}$)");
  return regex;
}

// Compares text only, so both sides must be normalised, without a trailing slash. The slash test
// keeps "/home/me2" out of "/home/me".
bool within(std::string_view path, std::string_view base) {
  return path == base || (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/');
}

TextRange toTextRange(const ByteRange& r) { return TextRange{r.start, r.length}; }

bool overlaps(const TextRange& a, const TextRange& b) {
  return a.length > 0 && b.length > 0 && a.start < b.end() && b.start < a.end();
}

// A decimal whole number: an optional sign, then ASCII digits, within 64 bits.
std::optional<int64_t> decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text has to be used: "12a" stops early and a value beyond 64 bits sets ec; both give
  // nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string extensionOf(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot + 1));
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Types that start a program, a script or a launcher when opened.
bool runsAsProgram(const MimeTypes& types, const std::string& type) {
  // JSON descends from JavaScript in the database, but it is data.
  if (types.conforms(type, "application/json")) return false;
  for (const char* program : {"application/x-executable", "application/x-sharedlib", "application/x-desktop",
                              "application/x-shellscript", "application/x-ms-dos-executable",
                              "application/x-msdownload", "application/x-msi", "application/vnd.appimage",
                              "application/x-java-archive", "application/x-java-jnlp-file"}) {
    if (types.conforms(type, program)) return true;
  }
  return false;
}

// A file whose first bytes say it is a program, a script or a desktop launcher, whatever its
// name: the desktop may sniff content and treat it as what it is.
bool looksRunnable(const std::string& path) {
  char head[512];
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  std::string_view bytes(head, n);
  // The literal is split because E is a hex digit: written as one, the escape would take it in as
  // part of the number.
  if (bytes.starts_with("#!") || bytes.starts_with("\x7f" "ELF") || bytes.starts_with("MZ")) return true;
  // A launcher: "[Desktop Entry]" after blank lines and comments.
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    std::string_view line = bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    // The first line that is neither blank nor a comment decides: "# note", an empty line, then
    // "[Desktop Entry]" gives true.
    if (!line.empty() && line.front() != '#') return line == "[Desktop Entry]";
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

// A folder that behaves like an application: an AppDir, which desktops start when opened.
bool isPackageFolder(const std::string& path) {
  struct stat st{};
  return lstat((path + "/AppRun").c_str(), &st) == 0;
}

std::optional<std::string> realPath(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it is owned here and released
  // with free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Characters from U+10000 up take two units, all others one; a malformed sequence comes back
// negative and counts as one. "é" followed by U+1F600 is 6 bytes and 3 units.
size_t utf16Length(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  size_t count = 0;
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    count += (c >= 0x10000) ? 2 : 1;
  }
  return count;
}

}  // namespace

// Prefixes of common terms shaped like ticket keys, such as UTF-8 or SHA-256. The std::less<>
// comparator lets a string_view be looked up without building a string.
const std::set<std::string, std::less<>>& notProjects() {
  static const std::set<std::string, std::less<>> set{
      "UTF",  "UCS",  "ASCII", "LATIN", "CP",   "WINDOWS", "ISO", "IEC", "RFC",   "CVE",  "CWE",
      "PEP",  "ECMA", "IEEE",  "ANSI",  "WCAG", "SHA",     "MD",  "AES", "DES",   "RSA",  "TLS",
      "SSL",  "HS",   "RS",    "PS",    "ES",   "EC",      "CRC", "BLAKE", "BASE", "HTTP", "IPV",
      "GPT",  "MP",   "UTC",   "GMT",   "COVID", "USB",    "RTX", "GTX", "ARM",   "X86",  "PG"};
  return set;
}

bool isTicketKey(std::string_view text) {
  Regex::Match match;
  if (!ticketRegex().matchesWhole(text, &match)) return false;
  if (match.groups.empty() || !match.groups[0]) return false;
  return !notProjects().contains(text.substr(match.groups[0]->start, match.groups[0]->length));
}

// Works on the text alone, without asking the disk. "/a/./b/../c/" becomes "/a/c", a ".." at the
// top is ignored, and the result starts with "/" even for relative or empty input.
std::string normalized(std::string_view path) {
  std::vector<std::string_view> stack;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece == "..") {
      if (!stack.empty()) stack.pop_back();
    } else if (!piece.empty() && piece != ".") {
      stack.push_back(piece);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (auto piece : stack) {
    out += '/';
    out += piece;
  }
  return out.empty() ? "/" : out;
}

// Absolute and home paths must lie inside the home or a root; relative ones are tried under each
// root in order, and the first that exists wins. The result is normalised. A home or root of "/"
// is passed over, as it would set no boundary.
std::optional<std::string> resolve(std::string_view path, const std::vector<std::string>& roots,
                                   std::string_view home, const ExistsTest& exists) {
  std::vector<std::string> normalRoots;
  for (const auto& root : roots) normalRoots.push_back(normalized(root));
  std::string normalHome = normalized(home);

  if (path == "~" || path.starts_with("~/") || path.starts_with("/")) {
    std::string full = path.starts_with("~") ? normalHome + std::string(path.substr(1)) : std::string(path);
    // Needed before the containment checks: "~/../x" with home "/home/me" becomes "/home/x" and is
    // refused unless a root holds it.
    full = normalized(full);
    if (normalHome != "/" && within(full, normalHome)) {
      return exists(full) ? std::optional(full) : std::nullopt;
    }
    for (const auto& root : normalRoots) {
      if (root != "/" && within(full, root)) return exists(full) ? std::optional(full) : std::nullopt;
    }
    return std::nullopt;
  }

  for (const auto& root : normalRoots) {
    if (root == "/") continue;
    std::string candidate = normalized(root + "/" + std::string(path));
    // Refuses a path that climbs out, such as "../x", and one that names the root itself, such as
    // "./".
    if (candidate == root || !within(candidate, root)) continue;
    if (exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<Found> tickets(std::string_view text) {
  std::vector<Found> out;
  for (const auto& match : ticketRegex().findAll(text)) {
    std::string_view key = text.substr(match.whole.start, match.whole.length);
    if (!isTicketKey(key)) continue;
    out.push_back(Found{toTextRange(match.whole), ChatLinkTarget::ticket(std::string(key))});
  }
  return out;
}

std::vector<Found> files(std::string_view text, const std::vector<std::string>& roots, std::string_view home,
                         const ExistsTest& exists) {
  std::vector<Found> out;
  // A path is one stretch without spaces holding a "/" or a ".": only such stretches are
  // searched, each on its own (no path reaches over a space, and the pattern looks back only
  // at the character before its start). Most words of a long reply are none.
  std::vector<ByteRange> words;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find_first_of(" \t\n\r", at), text.size());
    const std::string_view word = text.substr(at, end - at);
    if (word.find_first_of("/.") != std::string_view::npos) words.push_back(ByteRange{at, end - at});
    at = end + 1;
  }
  for (const auto& match : pathRegex().findAll(text, words)) {
    if (match.groups.empty() || !match.groups[0]) continue;
    ByteRange pathRange = *match.groups[0];
    ByteRange range = match.whole;
    std::string_view path = text.substr(pathRange.start, pathRange.length);
    if (match.whole == pathRange) {
      // No line number: a sentence's full stop after the path is not part of it.
      while (path.ends_with('.')) path.remove_suffix(1);
      range.length = path.size();
    }
    // A word with no "/" is a file's name only with an extension: most words have no dot,
    // and the name's pattern is not run on them (a long reply holds thousands).
    if (path.find('/') == std::string_view::npos &&
        (path.find('.') == std::string_view::npos || fileNameRegex().findAll(path).empty())) {
      continue;
    }
    auto resolved = resolve(path, roots, home, exists);
    if (!resolved) continue;
    std::optional<int64_t> line;
    if (match.groups.size() > 1 && match.groups[1] && match.groups[1]->length > 0) {
      line = decimal(text.substr(match.groups[1]->start, match.groups[1]->length));
      // A line of 0, or one too large for decimal(), still leaves a link to the file, just without
      // a line.
      if (line && *line < 1) line.reset();
    }
    out.push_back(Found{toTextRange(range), ChatLinkTarget::file(std::move(*resolved), line)});
  }
  return out;
}

// A file wins over a ticket inside it: "notes/PROJ-12.md", if it exists, stays one file link and
// the key in it gets none.
std::vector<Found> find(std::string_view text, bool lookForTickets, const std::vector<std::string>& roots,
                        std::string_view home, const ExistsTest& exists) {
  std::vector<Found> out = files(text, roots, home, exists);
  if (lookForTickets) {
    // Both lists are in text order without overlaps of their own: one walk finds the clashes.
    const size_t fileCount = out.size();
    // Tickets are appended to the same vector, so fileCount was fixed first and the walk sees
    // files alone. file moves only forward, because later tickets can't meet a file that ended
    // before this one began.
    size_t file = 0;
    for (auto& hit : tickets(text)) {
      while (file < fileCount && out[file].range.end() <= hit.range.start) ++file;
      bool clash = false;
      for (size_t f = file; f < fileCount && out[f].range.start < hit.range.end(); ++f) {
        if (overlaps(out[f].range, hit.range)) {
          clash = true;
          break;
        }
      }
      if (!clash) out.push_back(std::move(hit));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.range.start < b.range.start; });
  return out;
}

// target() is the reverse and depends on the order written here, with path before line.
std::string url(const ChatLinkTarget& target) {
  std::string address = std::string(scheme) + "://";
  if (const auto* ticket = target.ticketValue()) {
    address += "ticket?key=" + net::percentEncode(ticket->key);
  } else if (const auto* file = target.fileValue()) {
    address += "file?path=" + net::percentEncode(file->path, "/");
    if (file->line) address += "&line=" + std::to_string(*file->line);
  }
  // The fallback has no query, so target() gives nothing for it.
  if (!net::URLParts::parse(address, net::URLParts::Options::chatLink())) return "file:///dev/null";
  return address;
}

// Accepts just the shapes url() writes: one key, or a path optionally followed by a line. Extra or
// reordered items are refused rather than skipped.
std::optional<ChatLinkTarget> target(std::string_view address) {
  auto parts = net::URLParts::parse(address, net::URLParts::Options::chatLink());
  if (!parts || parts->scheme != scheme) return std::nullopt;
  if (!parts->query) return std::nullopt;
  auto items = net::queryItems(*parts->query);
  if (!items || items->empty()) return std::nullopt;
  const auto& [name, value] = items->front();
  if (!value) return std::nullopt;
  std::string host = parts->host.value_or("");

  if (host == "ticket" && name == "key" && items->size() == 1) {
    if (!isTicketKey(*value)) return std::nullopt;
    return ChatLinkTarget::ticket(*value);
  }
  if (host == "file" && name == "path" && value->starts_with("/")) {
    // Normalising settles any ".." in the address, but doesn't show that the path is allowed; the
    // file test in action() decides that.
    if (items->size() == 1) return ChatLinkTarget::file(normalized(*value));
    if (items->size() == 2) {
      const auto& [lineName, lineValue] = (*items)[1];
      if (lineName != "line" || !lineValue || lineValue->empty()) return std::nullopt;
      auto line = decimal(*lineValue);
      // Unlike in files(), a bad line refuses the whole address.
      if (!line || *line < 1) return std::nullopt;
      return ChatLinkTarget::file(normalized(*value), *line);
    }
  }
  return std::nullopt;
}

std::vector<LinkSpan> linked(std::string_view text, bool lookForTickets, const std::vector<std::string>& roots,
                             std::string_view home, const ExistsTest& exists) {
  std::vector<LinkSpan> out;
  // Hits come in text order: UTF-16 positions are counted on from the last one.
  size_t counted = 0, counted16 = 0;
  for (const auto& hit : find(text, lookForTickets, roots, home, exists)) {
    // counted16 is the UTF-16 position of the byte at counted. For "é a.md" the link starts at
    // byte 3 but unit 2, with length 4 in both.
    if (hit.range.start >= counted) {
      counted16 += utf16Length(text.substr(counted, hit.range.start - counted));
    } else {
      counted16 = utf16Length(text.substr(0, hit.range.start));
    }
    counted = hit.range.start;
    const size_t length16 = utf16Length(text.substr(hit.range.start, hit.range.length));
    out.push_back(LinkSpan{hit.range, TextRange{counted16, length16}, url(hit.target)});
  }
  return out;
}

const std::set<std::string, std::less<>>& runsWhenOpened() {
  static const std::set<std::string, std::less<>> set{
      "command", "tool", "terminal", "webloc", "inetloc", "url", "fileloc", "workflow", "action", "scpt", "jar",
      "html", "htm", "xhtml", "svg",
      // What starts a program on this desktop.
      "desktop", "appimage", "sh", "bash", "zsh", "csh", "ksh", "fish", "run", "bin", "exe", "msi", "bat", "cmd",
      "com", "ps1", "py", "pyw", "pl", "rb", "php", "lua", "js", "mjs", "jnlp", "deb", "rpm", "flatpak",
      "flatpakref", "snap"};
  return set;
}

// A regular file is a document only when every check passes, so an unknown extension or type gives
// other, which action() reveals in its folder instead of opening. stat follows links, so the
// target's kind counts.
std::optional<FileKind> kindOnDisk(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return isPackageFolder(path) ? FileKind::other : FileKind::folder;
  if (!S_ISREG(st.st_mode)) return FileKind::other;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return FileKind::other;

  std::string extension = extensionOf(path);
  if (extension.empty() || runsWhenOpened().contains(asciiLower(extension))) return FileKind::other;
  const auto& types = MimeTypes::shared();
  auto type = types.typeForExtension(extension);
  if (!type || runsAsProgram(types, *type)) return FileKind::other;
  bool readable = types.conforms(*type, "text/plain") || types.conformsToMedia(*type, "image") ||
                  types.conforms(*type, "application/pdf");
  if (!readable || looksRunnable(path)) return FileKind::other;
  return FileKind::document;
}

namespace {

// Whether the real path lies inside the real home folder or a real root, neither being "/".
bool insideBases(const std::string& real, const std::vector<std::string>& roots, const std::string& home) {
  std::vector<std::string> bases{home};
  bases.insert(bases.end(), roots.begin(), roots.end());
  for (const auto& base : bases) {
    if (base.empty()) continue;
    // real is fully resolved, so each base must be too; otherwise a home reached through a link
    // would not match. A base that doesn't resolve is skipped.
    auto realBase = realPath(base);
    if (!realBase || *realBase == "/") continue;
    if (within(real, *realBase)) return true;
  }
  return false;
}

}  // namespace

FileTest guardedFileTest(std::vector<std::string> roots, std::string home) {
  return [roots = std::move(roots), home = std::move(home)](const std::string& path) -> std::optional<FileKind> {
    if (!path.starts_with("/")) return std::nullopt;
    // Containment and kind are judged on the resolved path: a link in the home that leads to
    // "/etc" is refused, and "a.txt" pointing to "run.sh" is judged as "run.sh".
    auto real = realPath(path);
    if (!real || !insideBases(*real, roots, home)) return std::nullopt;
    return kindOnDisk(*real);
  };
}

std::string notFollowedText(const std::string& path, const std::vector<std::string>& roots, const std::string& home) {
  // Tested first because realpath also fails for a missing file, which would otherwise be reported
  // as one that couldn't be read.
  if (gone(path)) return goneText(path);
  const auto real = path.starts_with("/") ? realPath(path) : std::nullopt;
  if (!real || insideBases(*real, roots, home)) return "\u201C" + path + "\u201D couldn't be read.";
  return outsideText(path);
}

// Decides without acting. A ticket with no Jira address, or a path the test refuses, gives
// nothing; kind other is revealed, while folders and documents are opened.
Action action(const ChatLinkTarget& target, std::string_view jiraSite, const FileTest& fileTest) {
  if (const auto* ticket = target.ticketValue()) {
    if (auto address = JiraSite::address(ticket->key, jiraSite)) return Action::openWeb(*address);
    return Action::nothing();
  }
  const auto* file = target.fileValue();
  auto kind = fileTest(file->path);
  if (!kind) return Action::nothing();
  if (*kind == FileKind::other) return Action::reveal(file->path);
  return Action::open(file->path);
}

bool gone(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return false;
  // Other errors, such as a denied permission, don't prove the file is missing. stat follows
  // links, so a broken one counts as gone.
  return errno == ENOENT || errno == ENOTDIR;
}

std::string goneText(const std::string& path) { return "\u201C" + path + "\u201D is no longer there."; }

std::string outsideText(const std::string& path) {
  return "\u201C" + path +
         "\u201D leads outside your home folder and the assistant's projects, so Tovik doesn't open it.";
}

// An action that matches none of the three branches, such as nothing(), leaves the opener
// untouched.
void perform(const Action& action, FileOpener& opener) {
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Action::OpenWeb>) {
          opener.openAddress(a.address);
        } else if constexpr (std::is_same_v<T, Action::Open>) {
          opener.open(a.path);
        } else if constexpr (std::is_same_v<T, Action::Reveal>) {
          opener.reveal(a.path);
        }
      },
      action.value());
}

// Runs action() itself, file test included, so the words follow the same rules as the action that
// perform() carries out; there is no tip when nothing would happen.
std::optional<std::string> tip(const ChatLinkTarget& target, std::string_view jiraSite, const FileTest& fileTest) {
  const auto result = action(target, jiraSite, fileTest);
  return std::visit(
      [](const auto& a) -> std::optional<std::string> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Action::OpenWeb>) return "Open " + a.address;
        if constexpr (std::is_same_v<T, Action::Open>) return "Open " + a.path;
        if constexpr (std::is_same_v<T, Action::Reveal>) return "Show in folder: " + a.path;
        return std::nullopt;
      },
      result.value());
}

}  // namespace tovik::ChatLinks
