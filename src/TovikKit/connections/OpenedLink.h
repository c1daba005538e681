#pragma once
// What a followed in-app link opened inside the app (a ticket sheet or a file preview), and
// the reading of a file for the preview. Pure values; `FilePreview::load` is the transcript's
// one reader of linked files (FileText::load), on the caller's thread, bounded by kMaxBytes.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tovik {

struct OpenedLink {
  enum class Kind { ticket, file };
  Kind kind = Kind::ticket;
  std::string key;            // ticket
  std::string path;           // file: as written in the link
  std::optional<int> line;    // file: 1-based
  std::string text;           // file: the whole text as loaded

  static OpenedLink ticket(std::string key) { return {Kind::ticket, std::move(key), {}, {}, {}}; }
  static OpenedLink file(std::string path, std::optional<int> line, std::string text) {
    return {Kind::file, {}, std::move(path), line, std::move(text)};
  }

  // The sheet's identity: the file's text takes no part in it.
  std::string id() const;
  bool operator==(const OpenedLink&) const = default;
};

namespace FilePreview {

inline constexpr long long kMaxBytes = 1'000'000;

// The text of a previewable file: a regular file (a symbolic link is not followed), at most
// kMaxBytes, with no NUL byte, valid UTF-8. None otherwise; nothing is reported.
std::optional<std::string> load(const std::string& path);
// The 0-based line to highlight for a 1-based `line`, counted as the code editor counts.
std::set<int> highlighted(std::optional<int> line, std::string_view text);

}  // namespace FilePreview

}  // namespace tovik
