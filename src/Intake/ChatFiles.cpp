#include "Intake/ChatFiles.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/OutsideText.h"
#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "Intake/IntakeDetail.h"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderSuffix = "-files";

// Chat ids become folder names; only plain ids can, so no id leads out of `directory`.
bool isPlainID(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

bool isAsciiAlnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// True for "<directory>/<chat>-files/<UUID>.<ending>", with ".txt" after it for a text
// companion: the only paths this type ever writes or deletes for an attachment, whatever a
// saved history says. The chat folder must sit in `directory` as written and once symbolic
// links are resolved, so no history leads a write or a deletion anywhere else.
bool isStoredPath(const fs::path& path, const fs::path& directory) {
  std::string folder = path.parent_path().filename().string();
  if (folder.size() <= kFolderSuffix.size() || !text::endsWith(folder, kFolderSuffix)) return false;
  if (!isPlainID(std::string_view(folder).substr(0, folder.size() - kFolderSuffix.size()))) return false;
  std::string name = path.filename().string();
  if (name.size() < 38 || !isUUID(std::string_view(name).substr(0, 36)) || name[36] != '.') return false;
  std::string_view rest = std::string_view(name).substr(37);
  if (text::endsWith(rest, ".txt")) rest.remove_suffix(4);
  if (rest.empty() || rest.size() > 10 || !isAsciiAlnum(rest)) return false;
  if (directory.empty() || path.parent_path().parent_path().lexically_normal() != directory.lexically_normal())
    return false;
  std::error_code error;
  const fs::path resolvedFolder = fs::weakly_canonical(path.parent_path(), error);
  if (error) return false;
  const fs::path resolvedDirectory = fs::weakly_canonical(directory, error);
  if (error) return false;
  return resolvedFolder == resolvedDirectory / folder;
}

// The shelf name of a stored file: its folder's name, ".", its own name.
std::string shelfName(const fs::path& path) {
  return path.parent_path().filename().string() + "." + path.filename().string();
}

std::string cleanEnding(std::string_view wanted) {
  std::string ending;
  for (const std::string& character : text::characters(text::lowercased(wanted))) {
    if (character.size() == 1 && std::isalnum(static_cast<unsigned char>(character[0]))) ending += character;
    if (ending.size() == 10) break;
  }
  return ending.empty() ? std::string("txt") : ending;
}

enum class ReadFailure { tooBig, unreadable };

// Reads a regular file whole, refusing one the file system says is too large before reading,
// and never reading more than one byte past the limit.
std::expected<std::string, ReadFailure> readBounded(const fs::path& file) {
  // Non-blocking, so that opening a pipe cannot hang; it is refused just below.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ReadFailure::unreadable);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(ReadFailure::unreadable);
  if (info.st_size > ChatFiles::sizeLimit) return std::unexpected(ReadFailure::tooBig);
  std::string bytes;
  bytes.resize(static_cast<size_t>(info.st_size) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > static_cast<size_t>(ChatFiles::sizeLimit)) return std::unexpected(ReadFailure::tooBig);
      bytes.resize(std::min<size_t>(bytes.size() * 2, ChatFiles::sizeLimit + 1));
    }
    ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure::unreadable);
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  bytes.resize(filled);
  if (filled > static_cast<size_t>(ChatFiles::sizeLimit)) return std::unexpected(ReadFailure::tooBig);
  return bytes;
}

}  // namespace

fs::path ChatFiles::folder(std::string_view chat) const {
  return directory / (std::string(chat) + std::string(kFolderSuffix));
}

std::expected<Attachment, ChatFileProblem> ChatFiles::add(const fs::path& file, std::string_view chat,
                                                          std::stop_token stop) const {
  std::string name = file.filename().string();
  auto bytes = readBounded(file);
  if (!bytes) name = text::visibleControls(name, false);
  if (!bytes) {
    return std::unexpected(bytes.error() == ReadFailure::tooBig ? ChatFileProblem::tooBig(name)
                                                                : ChatFileProblem::unreadable(name));
  }
  return add(*bytes, name, chat, stop);
}

std::expected<Attachment, ChatFileProblem> ChatFiles::add(std::string_view data, std::string_view given,
                                                          std::string_view chat, std::stop_token stop) const {
  // The name as it is shown, exposed and handed to the model, made once: a name can hold a
  // bidirectional override ("invoice_\u202Efdp.exe\u202C.txt" drawn as "invoice_exe.pdf.txt").
  const std::string shownName = text::visibleControls(given, false);
  const std::string_view name = shownName;
  if (static_cast<int64_t>(data.size()) > sizeLimit) return std::unexpected(ChatFileProblem::tooBig(name));

  // Writes the bytes as a new stored file of the chat, and onto the shelf.
  auto save = [&](std::string_view bytes, std::string_view ending) -> std::expected<fs::path, ChatFileProblem> {
    if (!isPlainID(chat)) return std::unexpected(ChatFileProblem::notSaved());
    fs::path path = folder(chat) / (newUUID() + "." + cleanEnding(ending));
    // Missing folders are made private to the user (0700) by the atomic write.
    if (!writeFileAtomically(path, bytes, {.removeStaleTemporaries = true})) return std::unexpected(ChatFileProblem::notSaved());
    if (shelf && !shelf->write(bytes, shelfName(path))) return std::unexpected(ChatFileProblem::notSaved());
    return path;
  };

  if (auto picture = ChatFiles::picture(data, false)) {
    auto path = save(picture->data, picture->ending);
    if (!path) return std::unexpected(path.error());
    return Attachment{Attachment::Kind::image, std::string(name), picture->mediaType, path->string(), std::nullopt};
  }

  auto pdf = intake_detail::readPDF(data, stop);
  if (!pdf && pdf.error() != intake_detail::PDFRefusal::notPDF) {
    return std::unexpected(intake_detail::refusal(pdf.error(), name));
  }
  if (pdf) {
    auto path = save(data, "pdf");
    if (!path) return std::unexpected(path.error());
    Attachment attachment{Attachment::Kind::pdf, std::string(name), "application/pdf", path->string(), pdf->pages};
    std::string text = intake_detail::firstCharacters(pdf->text, pdfTextLimit);
    fs::path companion = attachment.extractedTextPath();
    if (!writeFileAtomically(companion, text, {.removeStaleTemporaries = true})) return std::unexpected(ChatFileProblem::notSaved());
    if (shelf && !shelf->write(text, shelfName(companion))) return std::unexpected(ChatFileProblem::notSaved());
    return attachment;
  }

  if (intake_detail::isPlainText(data)) {
    std::string extension = fs::path(std::string(given)).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    auto path = save(data, extension.empty() ? std::string_view("txt") : std::string_view(extension));
    if (!path) return std::unexpected(path.error());
    return Attachment{Attachment::Kind::text, std::string(name), "text/plain", path->string(), std::nullopt};
  }

  return std::unexpected(ChatFileProblem::unreadable(name));
}

void ChatFiles::remove(const Attachment& attachment) const {
  for (const fs::path& path : {fs::path(attachment.path), fs::path(attachment.extractedTextPath())}) {
    if (!isStoredPath(path, directory)) continue;
    std::error_code ignored;
    fs::remove(path, ignored);
    if (shelf) shelf->remove(shelfName(path));
  }
}

void ChatFiles::deleteChat(std::string_view chat) const {
  if (!isPlainID(chat)) return;
  std::error_code ignored;
  fs::remove_all(folder(chat), ignored);
  if (!shelf) return;
  // The dot after "-files" keeps chat "a1" from taking the entries of chat "a10".
  std::string prefix = std::string(chat) + std::string(kFolderSuffix) + ".";
  for (const std::string& name : shelf->names()) {
    if (text::startsWith(name, prefix)) shelf->remove(name);
  }
}

void ChatFiles::materialize(const std::vector<Attachment>& attachments) const {
  if (!shelf) return;
  for (const Attachment& attachment : attachments) {
    for (const fs::path& path : {fs::path(attachment.path), fs::path(attachment.extractedTextPath())}) {
      if (!isStoredPath(path, directory)) continue;
      std::error_code error;
      if (fs::exists(fs::symlink_status(path, error))) continue;
      auto data = shelf->read(shelfName(path));
      if (!data) continue;
      (void)writeFileAtomically(path, *data, {.removeStaleTemporaries = true});
    }
  }
}

}  // namespace tovik
