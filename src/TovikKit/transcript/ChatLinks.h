#pragma once
// Makes a reply's ticket keys and existing file paths clickable: finds them in the text,
// writes and strictly reads back the app's own link addresses ("tovik-link"), and decides
// what following a link does (open a web address, open a folder or document, show an item
// in the file manager, or nothing) and how its tooltip reads.
// Pure functions apart from the file-system questions they ask; safe from any thread.
// Ranges are byte ranges of the UTF-8 text searched.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "TovikKit/transcript/ChatLinkTarget.h"
#include "TovikKit/transcript/FileOpener.h"

namespace tovik::ChatLinks {

inline constexpr std::string_view scheme = "tovik-link";

// One hit of the finding: where it is in the text and what it points at.
struct Found {
  TextRange range;
  ChatLinkTarget target;
  bool operator==(const Found&) const = default;
};

// Whether anything exists at an absolute path.
using ExistsTest = std::function<bool(const std::string& path)>;

// The words that look like a ticket's project part but name standards and products
// ("UTF", "SHA", "ISO", ...).
const std::set<std::string, std::less<>>& notProjects();

// True when the whole text is a ticket key (two to ten upper-case letters and digits
// beginning with a letter, "-", a number of one to seven digits not beginning with 0) whose
// project part is not in notProjects().
bool isTicketKey(std::string_view text);

// The path in canonical absolute form: "." dropped, ".." climbing (never above "/"), no
// trailing "/" except for "/" itself. A relative path is taken from "/"; "~" is not special.
std::string normalized(std::string_view path);

// The absolute path that a written path names when it lies inside the home folder (for
// "~" and absolute paths) or a root and `exists` says so; none otherwise. Relative paths
// are tried against each root in order; a root or home that is "/" never admits a path.
std::optional<std::string> resolve(std::string_view path, const std::vector<std::string>& roots,
                                   std::string_view home, const ExistsTest& exists);

// Ticket-key hits, in text order.
std::vector<Found> tickets(std::string_view text);

// Path and file-name hits that resolve, in text order; "path:line[:column]" gives the line.
std::vector<Found> files(std::string_view text, const std::vector<std::string>& roots, std::string_view home,
                         const ExistsTest& exists);

// Every hit: file hits, then (when `lookForTickets`) ticket hits that overlap none of them,
// sorted by start. `exists` is asked only about paths inside the home folder or a root.
std::vector<Found> find(std::string_view text, bool lookForTickets, const std::vector<std::string>& roots,
                        std::string_view home, const ExistsTest& exists);

// The in-app link address of a target; "file:///dev/null" should it not form an address.
std::string url(const ChatLinkTarget& target);

// The target that an in-app link address names; none for any address that is not a
// well-formed in-app link (other scheme, bad key, relative path, bad line, extra items).
std::optional<ChatLinkTarget> target(std::string_view address);

// A link over part of a reply: its range in bytes and in UTF-16 units (for views that
// count those), and its address.
struct LinkSpan {
  TextRange bytes;
  TextRange utf16;
  std::string address;
  bool operator==(const LinkSpan&) const = default;
};

// The links to lay over the text: one per hit of find(), in order.
std::vector<LinkSpan> linked(std::string_view text, bool lookForTickets, const std::vector<std::string>& roots,
                             std::string_view home, const ExistsTest& exists);

// How an existing item behaves when followed.
enum class FileKind {
  folder,    // a plain folder
  document,  // a file safe to open in its default application
  other,     // anything else: only shown in the file manager
};

// Lower-case extensions of files that could run something or lead elsewhere when opened.
const std::set<std::string, std::less<>>& runsWhenOpened();

// The kind of what is at the path (following symbolic links); none when nothing is there.
// A document is a regular file whose extension's type is text, an image or PDF, with no
// execute bit, whose extension is not in runsWhenOpened() and whose type is not a program,
// script or desktop launcher.
std::optional<FileKind> kindOnDisk(const std::string& path);

using FileTest = std::function<std::optional<FileKind>(const std::string& path)>;

// The file test for links the user follows: the path's real location (symbolic links
// resolved) must lie inside the real home folder or a real root, neither being "/";
// then the kind of that real location. None for anything else.
FileTest guardedFileTest(std::vector<std::string> roots, std::string home);

class Action {
 public:
  struct OpenWeb {
    std::string address;
    bool operator==(const OpenWeb&) const = default;
  };
  struct Open {
    std::string path;
    bool operator==(const Open&) const = default;
  };
  struct Reveal {
    std::string path;
    bool operator==(const Reveal&) const = default;
  };
  struct Nothing {
    bool operator==(const Nothing&) const = default;
  };
  using Value = std::variant<OpenWeb, Open, Reveal, Nothing>;

  static Action openWeb(std::string address) { return Action(OpenWeb{std::move(address)}); }
  static Action open(std::string path) { return Action(Open{std::move(path)}); }
  static Action reveal(std::string path) { return Action(Reveal{std::move(path)}); }
  static Action nothing() { return Action(Nothing{}); }

  const Value& value() const { return m_value; }
  bool operator==(const Action&) const = default;

 private:
  explicit Action(Value value) : m_value(std::move(value)) {}
  Value m_value;
};

// What following the target does: a ticket opens its browse address on the Jira site
// (nothing without one); a file opens when it is a folder or document, is revealed when
// it is anything else, and gives nothing when the test finds nothing.
Action action(const ChatLinkTarget& target, std::string_view jiraSite, const FileTest& fileTest);

// Whether nothing is at the path any more, or only a symbolic link that leads nowhere.
bool gone(const std::string& path);
// What is told when a followed link's file is gone.
std::string goneText(const std::string& path);
// What is told when a followed link's file (its real location) lies outside the home folder and the projects.
std::string outsideText(const std::string& path);
// Why a followed file the guarded test refused is not opened: gone, outside (as
// guardedFileTest finds its real location), or not to be read.
std::string notFollowedText(const std::string& path, const std::vector<std::string>& roots, const std::string& home);

// Carries the action out through the desktop's doors.
void perform(const Action& action, FileOpener& opener);

// "Open <address or path>", "Show in folder: <path>", or none for nothing.
std::optional<std::string> tip(const ChatLinkTarget& target, std::string_view jiraSite, const FileTest& fileTest);

}  // namespace tovik::ChatLinks
