#include "TovikKit/chat/PastedFiles.h"

#include <algorithm>

#include <QMimeData>
#include <QUrl>

#include "Intake/ChatFiles.h"
#include "Platform/SystemClipboard.h"

namespace tovik::PastedFiles {

namespace {

constexpr const char* kGnomeCopied = "x-special/gnome-copied-files";

constexpr const char* kPictureTypes[] = {"image/png", "image/tiff"};

std::optional<std::string> picture(const QMimeData& mime) {
  for (const char* type : kPictureTypes) {
    if (mime.hasFormat(type)) {
      const QByteArray bytes = mime.data(type);
      // One byte past the limit is enough to be refused as too big; the rest is never copied.
      if (!bytes.isEmpty()) return bytes.left(ChatFiles::sizeLimit + 1).toStdString();
    }
  }
  return std::nullopt;
}

std::vector<QUrl> urls(const QMimeData& mime) {
  std::vector<QUrl> out;
  if (mime.hasUrls()) {
    for (const QUrl& url : mime.urls()) out.push_back(url);
    return out;
  }
  if (!mime.hasFormat(kGnomeCopied)) return out;
  // "copy" or "cut" on the first line, then one URI a line.
  const QList<QByteArray> lines = mime.data(kGnomeCopied).split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (!line.isEmpty()) out.push_back(QUrl::fromEncoded(line));
  }
  return out;
}

// The file's path as the bytes the file system knows: a name that is not UTF-8 stays
// percent-encoded in the URL, and QString would turn its bytes into replacement characters.
std::filesystem::path localPath(const QUrl& url) {
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  return std::filesystem::path(bytes.toStdString());
}

}  // namespace

std::vector<Item> items(const std::vector<std::filesystem::path>& files, bool hasText,
                        const std::function<std::optional<std::string>()>& image) {
  std::vector<Item> out;
  if (!files.empty()) {
    for (const auto& file : files) out.push_back(File{file});
    return out;
  }
  if (hasText) return out;
  if (auto bytes = image ? image() : std::nullopt) out.push_back(Data{std::move(*bytes), pastedImageName});
  return out;
}

std::vector<std::filesystem::path> files(const QMimeData& mime) {
  std::vector<std::filesystem::path> out;
  for (const QUrl& url : urls(mime)) {
    if (url.isLocalFile()) out.push_back(localPath(url));
  }
  return out;
}

std::vector<Item> items(const QMimeData& mime) {
  const bool hasText = mime.hasText() && !mime.text().isEmpty();
  return items(files(mime), hasText, [&] { return picture(mime); });
}

std::vector<Item> offered(const QMimeData& mime) {
  const bool hasText = mime.hasText() && !mime.text().isEmpty();
  std::vector<Item> out = items(files(mime), hasText, [] { return std::nullopt; });
  if (!out.empty() || hasText) return out;
  for (const char* type : kPictureTypes) {
    if (mime.hasFormat(type)) return {Offered{type, pastedImageName}};
  }
  return out;
}

std::vector<Item> offered(const platform::ClipboardOffer& offer) {
  std::vector<std::filesystem::path> paths;
  for (const std::string& uri : offer.uris) {
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(uri));
    if (url.isLocalFile()) paths.push_back(localPath(url));
  }
  const bool hasText = offer.text && !offer.text->empty();
  std::vector<Item> out = items(paths, hasText, [] { return std::nullopt; });
  if (!out.empty() || hasText) return out;
  for (const char* type : kPictureTypes) {
    if (std::ranges::find(offer.types, type) != offer.types.end()) return {Offered{type, pastedImageName}};
  }
  return out;
}

std::vector<Item> dropped(const QMimeData& mime) {
  std::vector<Item> out;
  if (!urls(mime).empty()) {
    for (const auto& file : files(mime)) out.push_back(File{file});
    return out;
  }
  if (auto bytes = picture(mime)) out.push_back(Data{std::move(*bytes), pastedImageName});
  return out;
}

bool mayDrop(const QMimeData& mime) {
  // The forms alone: a drag's data is read only once it is dropped.
  return mime.hasUrls() || mime.hasFormat(kGnomeCopied) ||
         std::ranges::any_of(kPictureTypes, [&](const char* type) { return mime.hasFormat(type); });
}

}  // namespace tovik::PastedFiles
