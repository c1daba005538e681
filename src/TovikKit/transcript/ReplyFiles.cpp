#include "TovikKit/transcript/ReplyFiles.h"

#include <algorithm>
#include <system_error>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Text.h"
#include "TovikKit/transcript/Regex.h"

namespace tovik::ReplyFiles {

namespace {

using transcript_detail::Regex;

const Regex& fileMarker() {
  static const Regex regex(R"(`?memory-file:([A-Za-z0-9-]{1,64})/([A-Za-z0-9-]{1,64})`?)");
  return regex;
}

const Regex& itemMarker() {
  static const Regex regex(R"(`?memory-item:([A-Za-z0-9-]{1,64})`?)");
  return regex;
}

// Pictures and PDFs under the places where a user's files live.
const Regex& localPath() {
  static const Regex regex(
      R"((?<![\w/])(?:~|/home|/media|/mnt|/run/media|/tmp|/Users|/Volumes|/private)/[^\n`*<>|",;:]*?\.)"
      R"((?:png|jpg|jpeg|gif|heic|webp|tif|tiff|bmp|pdf)(?!\w))",
      /*caseInsensitive=*/true);
  return regex;
}

void add(std::vector<Shown>& files, Shown shown) {
  if (std::find(files.begin(), files.end(), shown) == files.end()) files.push_back(std::move(shown));
}

std::string_view group(std::string_view text, const Regex::Match& match, size_t index) {
  const auto& g = match.groups.at(index);
  return g ? text.substr(g->start, g->length) : std::string_view();
}

std::string removeMatches(std::string_view text, const std::vector<Regex::Match>& matches) {
  std::string out;
  size_t at = 0;
  for (const auto& match : matches) {
    out.append(text.substr(at, match.whole.start - at));
    at = match.whole.end();
  }
  out.append(text.substr(at));
  return out;
}

bool isPlainID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string copyExtension(const KeptFile& file) {
  if (file.kind == Attachment::Kind::image) return file.mediaType == "image/png" ? "png" : "jpg";
  std::string extension;
  if (auto dot = file.name.rfind('.'); dot != std::string::npos) {
    for (char c : file.name.substr(dot + 1)) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) extension += c;
      if (extension.size() == 10) break;
    }
  }
  if (extension.empty()) return file.kind == Attachment::Kind::pdf ? "pdf" : "txt";
  return extension;
}

}  // namespace

Parsed parse(std::string_view text, std::string_view home) {
  if (text.find("memory-file:") == std::string_view::npos && text.find("memory-item:") == std::string_view::npos &&
      text.find('/') == std::string_view::npos)
    return Parsed{std::string(text), {}};

  std::vector<Shown> files;
  auto fileMatches = fileMarker().findAll(text);
  for (const auto& match : fileMatches) add(files, Shown::kept(std::string(group(text, match, 0)), std::string(group(text, match, 1))));
  std::string withoutFiles = removeMatches(text, fileMatches);

  auto itemMatches = itemMarker().findAll(withoutFiles);
  for (const auto& match : itemMatches) add(files, Shown::item(std::string(group(withoutFiles, match, 0))));
  std::string withoutMarkers = removeMatches(withoutFiles, itemMatches);

  // Drop the blank paragraphs a marker on its own line leaves behind.
  std::vector<std::string> paragraphs;
  size_t start = 0;
  while (true) {
    size_t pair = withoutMarkers.find("\n\n", start);
    std::string piece = withoutMarkers.substr(start, pair == std::string::npos ? std::string::npos : pair - start);
    if (!text::isBlank(piece)) paragraphs.push_back(std::move(piece));
    if (pair == std::string::npos) break;
    start = pair + 2;
  }
  std::string kept = text::join(paragraphs, "\n\n");

  for (const auto& match : localPath().findAll(kept)) {
    std::string path = kept.substr(match.whole.start, match.whole.length);
    if (path.starts_with("~")) path = std::string(home) + path.substr(1);
    add(files, Shown::onDisk(std::move(path)));
  }
  return Parsed{text::trimWhitespace(kept), std::move(files)};
}

std::optional<Attachment> attachment(const std::string& item, const std::string& file, const std::string& assistant,
                                     KeptFileSource& memories, const std::filesystem::path& folder) {
  auto files = memories.itemFiles(item, assistant);
  if (!files) return std::nullopt;
  auto it = std::find_if(files->begin(), files->end(), [&](const KeptFile& f) { return f.id == file; });
  if (it == files->end()) return std::nullopt;
  // The id names the copy; anything but a plain id could point outside the folder.
  if (!isPlainID(it->id)) return std::nullopt;

  std::filesystem::path place = folder / (it->id + "." + copyExtension(*it));
  std::error_code ec;
  if (!std::filesystem::exists(place, ec)) {
    auto body = memories.fileBody(it->id);
    if (!body) return std::nullopt;
    // Missing folders are made private (0700); the copy is readable by the user alone.
    if (!writeFileAtomically(place, *body, AtomicWriteOptions{.mode = 0600, .createParents = true})) return std::nullopt;
  }
  return Attachment{it->kind, it->name, it->mediaType, place.string(), std::nullopt};
}

}  // namespace tovik::ReplyFiles
