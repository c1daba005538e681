#include "BuiltinTools/LiveScreenReader.h"

#include <cmath>

#include <unistd.h>

#include "AssistantCore/Text.h"
#include "BuiltinTools/PermissionMessages.h"
#include "PictureModule/PictureReading.h"

namespace tovik {
namespace {

bool before(const platform::RecognizedLine& a, const platform::RecognizedLine& b) {
  if (std::fabs(a.midY - b.midY) > 0.01) return b.midY < a.midY;
  return a.minX < b.minX;
}

// A stable merge sort: the same-row test is not a strict weak ordering, and a merge sort
// stays well defined (and in bounds) for any test.
void mergeSort(std::vector<platform::RecognizedLine>& lines) {
  std::vector<platform::RecognizedLine> buffer(lines.size());
  for (size_t width = 1; width < lines.size(); width *= 2) {
    for (size_t left = 0; left < lines.size(); left += 2 * width) {
      size_t mid = std::min(left + width, lines.size());
      size_t right = std::min(left + 2 * width, lines.size());
      size_t i = left, j = mid, k = left;
      while (i < mid && j < right) buffer[k++] = before(lines[j], lines[i]) ? lines[j++] : lines[i++];
      while (i < mid) buffer[k++] = lines[i++];
      while (j < right) buffer[k++] = lines[j++];
    }
    lines.swap(buffer);
  }
}

}  // namespace

LiveScreenReader::LiveScreenReader(platform::ScreenOptions options) : m_options(std::move(options)) {
  if (m_options.ownProcess == 0) m_options.ownProcess = static_cast<int>(::getpid());
}

std::string LiveScreenReader::orderedText(std::vector<platform::RecognizedLine> lines) {
  mergeSort(lines);
  std::vector<std::string> texts;
  for (const auto& line : lines) {
    if (!line.text.empty()) texts.push_back(line.text);
  }
  return text::join(texts, "\n");
}

std::expected<std::string, ToolError> LiveScreenReader::frontWindowText(std::stop_token stop) {
  auto image = platform::captureFrontWindow(m_options);
  if (!image) {
    switch (image.error().code) {
      case platform::PlatformError::Code::unavailable:
        return std::unexpected(ToolError::failed(PermissionMessages::screenRecording));
      case platform::PlatformError::Code::notFound:
        return std::unexpected(ToolError::failed("There is no window to read."));
      default:
        return std::unexpected(ToolError::failed("Couldn't capture the window."));
    }
  }
  if (stop.stop_requested()) return std::unexpected(ToolError::cancelled());
  // Recognition runs in the picture helper, under its memory and time limits: a window of
  // noise can keep Tesseract busy for half a minute, and a stop must end it at once.
  const std::string_view grey(reinterpret_cast<const char*>(image->pixels.data()), image->pixels.size());
  auto placed = picture::greyLines(image->width, image->height, grey, 72 * std::max(1, m_options.scale), {},
                                   std::move(stop));
  if (!placed) {
    if (placed.error().code == picture::Failure::Code::stopped) return std::unexpected(ToolError::cancelled());
    return std::unexpected(ToolError::failed("Couldn't read the text in the window."));
  }
  std::vector<platform::RecognizedLine> lines;
  lines.reserve(placed->size());
  for (auto& line : *placed) {
    const double mid = (line.top + line.bottom) / 2.0 / image->height;
    lines.push_back({std::move(line.text), 1.0 - mid, static_cast<double>(line.left) / image->width});
  }
  return orderedText(std::move(lines));
}

}  // namespace tovik
