#pragma once
// The files a reply shows under its text: kept memory files and whole memory items named
// by markers ("memory-file:<item>/<file>", "memory-item:<id>") that are taken out of the
// text, and pictures and PDFs on disk named by their full paths, which stay in it. Also the
// preview copy of a kept file, described as an attachment.
// `parse` is pure; `attachment` does file work on the caller's thread. Safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "AssistantCore/Attachment.h"
#include "TovikKit/transcript/KeptFileSource.h"

namespace tovik::ReplyFiles {

class Shown {
 public:
  struct OnDisk {
    // Absolute path ("~" expanded) of a picture or PDF; not checked for existence.
    std::string path;
    bool operator==(const OnDisk&) const = default;
  };
  struct Kept {
    std::string item;
    std::string file;
    bool operator==(const Kept&) const = default;
  };
  struct Item {
    std::string id;
    bool operator==(const Item&) const = default;
  };
  using Value = std::variant<OnDisk, Kept, Item>;

  static Shown onDisk(std::string path) { return Shown(OnDisk{std::move(path)}); }
  static Shown kept(std::string item, std::string file) { return Shown(Kept{std::move(item), std::move(file)}); }
  static Shown item(std::string id) { return Shown(Item{std::move(id)}); }

  const Value& value() const { return m_value; }
  bool operator==(const Shown&) const = default;

 private:
  explicit Shown(Value value) : m_value(std::move(value)) {}
  Value m_value;
};

struct Parsed {
  // The text without markers and blank paragraphs, trimmed (unchanged when it holds no
  // marker word and no "/").
  std::string text;
  // Kept files first, then items, then paths; each once, in the order of first mention.
  std::vector<Shown> files;
  bool operator==(const Parsed&) const = default;
};

// Takes the markers out of a reply and lists what it shows. `home` replaces a leading "~".
Parsed parse(std::string_view text, std::string_view home);

// What the parse of a streaming reply read for good: the text up to its last line break or
// character that no marker or path holds.
struct Progress {
  // The text read, as it was, and the home folder it was read with.
  std::string read;
  std::string home;
  // Whether they hold a marker word or a "/".
  bool marked = false;
  // The finished paragraphs of their text without markers, blank ones left out, joined.
  std::string kept;
  // Their text without markers after the last paragraph break.
  std::string pending;
  std::vector<Shown> keptFiles;
  std::vector<Shown> items;
  std::vector<Shown> paths;
};
// As parse(text, home), reading only what follows the text `progress` read for good when
// `text` begins with it (else reading anew); then `progress` holds this text's.
Parsed parse(std::string_view text, std::string_view home, Progress& progress);

// A preview copy of a kept file in `folder`, named by the file's id with an extension of
// its kind, written once and reused; described as an attachment of the same kind, name and
// media type. None when the item is unknown or another assistant's, the file is not among
// its files, its id is not a plain id, or the body cannot be read or written.
std::optional<Attachment> attachment(const std::string& item, const std::string& file, const std::string& assistant,
                                     KeptFileSource& memories, const std::filesystem::path& folder);

}  // namespace tovik::ReplyFiles
