#pragma once
// Kinds of files by name, from the desktop's shared MIME database (the "globs2",
// "subclasses" and "aliases" files under each XDG data folder's "mime" folder).
// Loaded once; read-only afterwards and safe from any thread.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

class MimeTypes {
 public:
  struct Options {
    // The "mime" folders to read, most important first. Empty: $XDG_DATA_HOME/mime, then
    // each $XDG_DATA_DIRS entry's "mime" (default /usr/local/share and /usr/share).
    std::vector<std::string> folders;
  };

  explicit MimeTypes(const Options& options);

  // The database of this desktop, loaded on first use.
  static const MimeTypes& shared();

  // The type of a file extension (without the dot): the heaviest simple "*.ext" glob,
  // matched without regard to case unless the glob is case-sensitive. None when unknown.
  std::optional<std::string> typeForExtension(std::string_view extension) const;

  // True when `type` is `base`, a subclass of it (through any chain), or an alias of either.
  // Every text/* type is a kind of text/plain.
  bool conforms(std::string_view type, std::string_view base) const;

  // True when `type` or one of its ancestors is of the top-level media type `media`
  // ("image" for every image/* type).
  bool conformsToMedia(std::string_view type, std::string_view media) const;

 private:
  bool anyAncestor(std::string_view type, const std::function<bool(const std::string&)>& test) const;
  std::string canonical(std::string_view type) const;

  struct Glob {
    int weight = 0;
    std::string type;
    bool caseSensitive = false;
  };
  // Extension (lower case unless case-sensitive) to its globs, heaviest first.
  std::map<std::string, std::vector<Glob>, std::less<>> m_globs;
  std::map<std::string, std::set<std::string>, std::less<>> m_parents;
  std::map<std::string, std::string, std::less<>> m_aliases;
};

}  // namespace tovik
