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

namespace {

bool marked(std::string_view text) {
  return text.find("memory-file:") != std::string_view::npos || text.find("memory-item:") != std::string_view::npos ||
         text.find('/') != std::string_view::npos;
}

// One line (or the unfinished last one) without its markers, adding what it names.
std::string readLine(std::string_view line, std::string_view home, std::vector<Shown>& keptFiles,
                     std::vector<Shown>& items, std::vector<Shown>& paths) {
  // The patterns are run only on lines that hold what each needs (its marker word; a "/"):
  // a long reply is read line by line.
  const auto fileMatches = line.find("memory-file:") != std::string_view::npos ? fileMarker().findAll(line)
                                                                               : std::vector<Regex::Match>{};
  for (const auto& match : fileMatches) {
    add(keptFiles, Shown::kept(std::string(group(line, match, 0)), std::string(group(line, match, 1))));
  }
  const std::string withoutFiles = removeMatches(line, fileMatches);
  const auto itemMatches = withoutFiles.find("memory-item:") != std::string::npos ? itemMarker().findAll(withoutFiles)
                                                                                  : std::vector<Regex::Match>{};
  for (const auto& match : itemMatches) add(items, Shown::item(std::string(group(withoutFiles, match, 0))));
  std::string out = removeMatches(withoutFiles, itemMatches);
  // A path lies inside one line; a line with one is no blank paragraph's.
  if (out.find('/') == std::string::npos) return out;
  for (const auto& match : localPath().findAll(out)) {
    std::string path = out.substr(match.whole.start, match.whole.length);
    if (path.starts_with("~")) path = std::string(home) + path.substr(1);
    add(paths, Shown::onDisk(std::move(path)));
  }
  return out;
}

// Takes the paragraphs that a break ends off the front of `text` and adds the ones that are
// not blank to `kept`.
// No break begins before `from` (the text there was taken from already).
void takeParagraphs(std::string& text, std::string& kept, size_t from = 0) {
  size_t start = 0;
  for (size_t pair = text.find("\n\n", from); pair != std::string::npos; pair = text.find("\n\n", start)) {
    const std::string_view piece = std::string_view(text).substr(start, pair - start);
    if (!text::isBlank(piece)) {
      if (!kept.empty()) kept += "\n\n";
      kept += piece;
    }
    start = pair + 2;
  }
  text.erase(0, start);
}

// Where what came before is read for good: after a line break, or after a character that no
// marker or path holds (then nothing found reaches over it, and nothing before it is
// closed or continued by what follows).
bool settlesAfter(char c) {
  return c == '\n' || c == '*' || c == '<' || c == '>' || c == '|' || c == '"' || c == ',' || c == ';';
}

// Reads text that ends a line or where it settles into `progress`.
void readFor(std::string_view text, std::string_view home, Progress& progress) {
  // What is pending holds no break: only the new text, and its junction, is searched.
  const size_t from = progress.pending.empty() ? 0 : progress.pending.size() - 1;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    progress.pending += readLine(text.substr(at, end - at), home, progress.keptFiles, progress.items, progress.paths);
    if (end < text.size()) progress.pending += '\n';
    at = end + 1;
  }
  takeParagraphs(progress.pending, progress.kept, from);
}

}  // namespace

Parsed parse(std::string_view text, std::string_view home, Progress& progress) {
  if (!text.starts_with(progress.read) || progress.home != home) {
    progress = Progress{};
    progress.home = home;
  }
  size_t settled = text.size();
  while (settled > progress.read.size() && !settlesAfter(text[settled - 1])) --settled;
  if (settled > progress.read.size()) {
    const std::string_view more = text.substr(progress.read.size(), settled - progress.read.size());
    // Text with nothing to take out is given back as it is; once something shows, all of it
    // is read.
    if (!progress.marked && marked(more)) {
      progress.marked = true;
      readFor(progress.read, home, progress);
    }
    if (progress.marked) readFor(more, home, progress);
    progress.read.append(more);
  }
  const std::string_view tail = text.substr(progress.read.size());
  if (!progress.marked && !marked(tail)) return Parsed{std::string(text), {}};
  if (!progress.marked) {
    progress.marked = true;
    readFor(progress.read, home, progress);
  }
  std::vector<Shown> keptFiles = progress.keptFiles;
  std::vector<Shown> items = progress.items;
  std::vector<Shown> paths = progress.paths;
  std::string rest = progress.pending;
  rest += readLine(tail, home, keptFiles, items, paths);
  std::string kept;
  kept.reserve(progress.kept.size() + rest.size() + 2);
  kept = progress.kept;
  takeParagraphs(rest, kept, progress.pending.empty() ? 0 : progress.pending.size() - 1);
  if (!text::isBlank(rest)) {
    if (!kept.empty()) kept += "\n\n";
    kept += rest;
  }
  std::vector<Shown> files = std::move(keptFiles);
  for (auto& shown : items) add(files, std::move(shown));
  for (auto& shown : paths) add(files, std::move(shown));
  // Trimmed in place: the text is copied once.
  const std::string_view trimmed = text::trimmedWhitespace(kept);
  kept.resize(static_cast<size_t>(trimmed.data() - kept.data()) + trimmed.size());
  kept.erase(0, static_cast<size_t>(trimmed.data() - kept.data()));
  return Parsed{std::move(kept), std::move(files)};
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
