#include "TovikKit/looks/CaptureFiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <fstream>
#include <memory>

#include "Intake/ChatFileProblem.h"
#include "TovikKit/looks/CaptureModel.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/RunApart.h"

namespace tovik {

namespace CaptureFiles {

namespace {

constexpr const char* kPastedImage = "Pasted image";

// Hands a file made ready off the main thread to the model on the main thread.
void deliver(QPointer<CaptureModel> target, std::string name, std::expected<std::string, std::string> bytes,
             QImage preview) {
  appPost(
      [target, name = std::move(name), bytes = std::move(bytes), preview = std::move(preview)]() mutable {
        if (!target) return;
        target->arrived();
        if (bytes) {
          target->add(std::move(*bytes), std::move(name), std::move(preview));
        } else {
          target->setState(CaptureModel::State::problem(bytes.error()));
        }
      });
}

}  // namespace

std::expected<std::string, std::string> read(const std::filesystem::path& path, std::int64_t limit,
                                             std::chrono::steady_clock::time_point deadline) {
  const std::string name = path.filename().string();
  std::error_code error;
  // A FIFO or a device could block or never end: only regular files are read.
  if (!std::filesystem::is_regular_file(path, error)) return std::unexpected(ChatFileProblem::unreadable(name).message);
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(ChatFileProblem::unreadable(name).message);
  if (std::int64_t(size) > limit) return std::unexpected(ChatFileProblem::tooBig(name).message);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(ChatFileProblem::unreadable(name).message);
  std::string bytes(size_t(size), '\0');
  // In pieces, so a slow disk or a network folder meets the deadline between them.
  constexpr size_t kPiece = 1 << 20;
  size_t at = 0;
  do {
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(ChatFileProblem::unreadable(name).message);
    const size_t n = std::min(kPiece, bytes.size() - at);
    in.read(bytes.data() + at, std::streamsize(n));
    if (in.gcount() != std::streamsize(n)) return std::unexpected(ChatFileProblem::unreadable(name).message);
    at += n;
  } while (at < bytes.size());
  if (in.peek() != std::char_traits<char>::eof()) {
    // It grew while being read: past the limit it is too big, else it is no steady file.
    return std::unexpected((std::int64_t(size) + 1 > limit ? ChatFileProblem::tooBig(name) : ChatFileProblem::unreadable(name)).message);
  }
  return bytes;
}

void readInto(CaptureModel& model, std::vector<std::filesystem::path> paths) {
  if (paths.empty()) return;
  const size_t room = size_t(std::max(model.room(), 0));
  if (paths.size() > room) {
    // Counted before any is read: the ones past the limit are never opened.
    paths.resize(room);
    model.setState(CaptureModel::State::problem(CaptureModel::fileLimitProblem()));
  }
  if (paths.empty()) return;
  model.expect(int(paths.size()));
  QPointer<CaptureModel> target(&model);
  // One task for the lot, so the files arrive in the order given.
  runApart([target, gone = model.goneFlag(), paths = std::move(paths)] {
    for (const std::filesystem::path& path : paths) {
      if (*gone) return;
      auto bytes = read(path, CaptureModel::kSizeLimit);
      QImage preview;
      if (bytes && !*gone) preview = CaptureModel::preview(*bytes, CaptureModel::kPreviewSide);
      deliver(target, path.filename().string(), std::move(bytes), std::move(preview));
    }
  });
}

void pictureInto(CaptureModel& model, std::string bytes, std::string name) {
  if (qint64(bytes.size()) > CaptureModel::kSizeLimit) {
    model.setState(CaptureModel::State::problem(ChatFileProblem::tooBig(name).message));
    return;
  }
  if (model.room() <= 0) {
    model.setState(CaptureModel::State::problem(CaptureModel::fileLimitProblem()));
    return;
  }
  model.expect(1);
  QPointer<CaptureModel> target(&model);
  runApart(
      [target, gone = model.goneFlag(), bytes = std::move(bytes), name = std::move(name)]() mutable {
        if (*gone) return;
        QImage preview = CaptureModel::preview(bytes, CaptureModel::kPreviewSide);
        deliver(target, std::move(name), std::move(bytes), std::move(preview));
      });
}

bool takePicture(CaptureModel& model, const QMimeData& mime) {
  // Another program's picture is taken as the bytes it offers, in whatever format, and decoded
  // by the picture helper: asked for as an image, Qt would decode it whole here.
  QStringList offered;
  for (const char* type : {"image/png", "image/tiff", "image/jpeg", "image/webp", "image/gif", "image/bmp"}) {
    if (mime.hasFormat(QString::fromLatin1(type))) offered.append(QString::fromLatin1(type));
  }
  for (const QString& type : mime.formats()) {
    if (type.startsWith(QStringLiteral("image/")) && !offered.contains(type)) offered.append(type);
  }
  for (const QString& type : offered) {
    QByteArray bytes = mime.data(type);
    if (bytes.isEmpty()) continue;
    pictureInto(model, bytes.toStdString(), kPastedImage);
    return true;
  }
  if (!offered.isEmpty() || !mime.hasImage()) return false;
  // A picture handed over as an image (from within this program) is encoded off the main thread.
  QImage image = qvariant_cast<QImage>(mime.imageData());
  if (image.isNull()) return false;
  if (model.room() <= 0) {
    model.setState(CaptureModel::State::problem(CaptureModel::fileLimitProblem()));
    return true;
  }
  model.expect(1);
  QPointer<CaptureModel> target(&model);
  runApart([target, gone = model.goneFlag(), image = std::move(image)] {
    if (*gone) return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    std::expected<std::string, std::string> bytes = png.toStdString();
    if (qint64(bytes->size()) > CaptureModel::kSizeLimit) {
      bytes = std::unexpected(ChatFileProblem::tooBig(kPastedImage).message);
    }
    QImage preview;
    if (bytes) preview = CaptureModel::preview(*bytes, CaptureModel::kPreviewSide);
    deliver(target, kPastedImage, std::move(bytes), std::move(preview));
  });
  return true;
}

}  // namespace CaptureFiles
}  // namespace tovik
