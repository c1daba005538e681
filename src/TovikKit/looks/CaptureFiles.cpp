#include "TovikKit/looks/CaptureFiles.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <fstream>

#include "Intake/ChatFileProblem.h"
#include "TovikKit/looks/CaptureModel.h"

namespace tovik {

namespace CaptureFiles {

std::expected<std::string, std::string> read(const std::filesystem::path& path, std::int64_t limit) {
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
  in.read(bytes.data(), std::streamsize(size));
  if (in.gcount() != std::streamsize(size)) return std::unexpected(ChatFileProblem::unreadable(name).message);
  if (in.peek() != std::char_traits<char>::eof()) {
    // It grew while being read: past the limit it is too big, else it is no steady file.
    return std::unexpected((std::int64_t(size) + 1 > limit ? ChatFileProblem::tooBig(name) : ChatFileProblem::unreadable(name)).message);
  }
  return bytes;
}

void readInto(CaptureModel& model, std::vector<std::filesystem::path> paths) {
  QPointer<CaptureModel> target(&model);
  for (std::filesystem::path& path : paths) {
    QThreadPool::globalInstance()->start([target, path = std::move(path)] {
      auto bytes = read(path, CaptureModel::kSizeLimit);
      QMetaObject::invokeMethod(
          qApp, [target, name = path.filename().string(), bytes = std::move(bytes)]() mutable {
            if (!target) return;
            if (bytes) target->add(std::move(*bytes), name);
            else target->setState(CaptureModel::State::problem(bytes.error()));
          },
          Qt::QueuedConnection);
    });
  }
}

}  // namespace CaptureFiles
}  // namespace tovik
