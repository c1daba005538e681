#include "Intake/MemoryIntake.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include "AssistantCore/Text.h"
#include "Intake/ChatFiles.h"
#include "Intake/IntakeDetail.h"
#include "Intake/PictureDecoding.h"
#include "Platform/Tesseract.h"

namespace tovik {

namespace {

struct Grey {
  QImage image;
  double scale = 1;  // the decoded width over the stored one
};

// The picture as 8-bit grey, as stored (no orientation applied), scaled down to at most
// MemoryIntake::wordsPixels pixels; null past ChatFiles::mostPixels.
Grey greyPicture(std::string_view data) {
  QByteArray bytes = QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()));
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  if (intake_detail::pictureFormat(reader).empty()) return {};
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (!size.isValid()) return {};
  const double pixels = static_cast<double>(size.width()) * size.height();
  if (pixels > static_cast<double>(ChatFiles::mostPixels)) return {};
  QImage image = intake_detail::readWithin(reader, 0, MemoryIntake::wordsPixels);
  if (image.isNull()) return {};
  const double scale = static_cast<double>(image.width()) / size.width();
  if (image.hasAlphaChannel()) {
    // Transparent parts read as white paper, not as black.
    QImage paper(image.size(), QImage::Format_ARGB32_Premultiplied);
    paper.fill(Qt::white);
    QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height(); ++y) {
      const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
      auto* out = reinterpret_cast<QRgb*>(paper.scanLine(y));
      for (int x = 0; x < source.width(); ++x) {
        const int white = 255 - qAlpha(in[x]);
        out[x] = qRgb(qRed(in[x]) + white, qGreen(in[x]) + white, qBlue(in[x]) + white);
      }
    }
    image = paper;
  }
  return {image.convertToFormat(QImage::Format_Grayscale8), scale};
}

int resolutionOf(const QImage& image, double scale) {
  const int dpi = static_cast<int>(std::lround(image.dotsPerMeterX() * 0.0254 * scale));
  return dpi >= 70 && dpi <= 1200 ? dpi : std::clamp(static_cast<int>(std::lround(300 * scale)), 70, 300);
}

bool stopAsked(void* stop, int) { return static_cast<const std::stop_token*>(stop)->stop_requested(); }

}  // namespace

std::string MemoryIntake::wordsInPicture(std::string_view data, std::stop_token stop) {
  // One deadline for decoding and recognition together.
  const auto deadline = std::chrono::steady_clock::now() + wordsDeadline;
  const Grey grey = greyPicture(data);
  const QImage& image = grey.image;
  if (image.isNull() || stop.stop_requested()) return {};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return {};
  // Opened here, at the first picture, not when the program starts.
  const platform::TesseractFunctions* tess = platform::tesseract();
  if (!tess) return {};
  platform::TesseractHandle api = platform::englishRecognizer(*tess);
  if (!api) return {};
  tess->setImage(api.get(), image.constBits(), image.width(), image.height(), 1,
                 static_cast<int>(image.bytesPerLine()));
  // The resolution the file states, followed down when the picture was scaled.
  tess->setSourceResolution(api.get(), resolutionOf(image, grey.scale));
  // A picture that is all texture can keep the recognizer busy for minutes; past the
  // deadline, or at a stop, the run fails and the picture has no words.
  std::unique_ptr<ETEXT_DESC, decltype(tess->deleteMonitor)> monitor(tess->createMonitor(), tess->deleteMonitor);
  if (!monitor) return {};
  tess->setDeadline(monitor.get(), static_cast<int>(left.count()));
  tess->setCancel(monitor.get(), stopAsked);
  tess->setCancelThis(monitor.get(), &stop);
  if (tess->recognize(api.get(), monitor.get()) != 0) return {};
  std::vector<std::string> lines;
  std::unique_ptr<TessResultIterator, decltype(tess->deleteIterator)> it(tess->iterator(api.get()),
                                                                        tess->deleteIterator);
  if (it) {
    do {
      std::unique_ptr<char, decltype(tess->deleteText)> line(tess->text(it.get(), tesseract::RIL_TEXTLINE),
                                                             tess->deleteText);
      if (!line) continue;
      std::string text = text::trimWhitespace(line.get());
      if (!text.empty()) lines.push_back(std::move(text));
    } while (tess->next(it.get(), tesseract::RIL_TEXTLINE));
  }
  return intake_detail::firstCharacters(text::join(lines, "\n"), textLimit);
}

std::expected<Memories::NewFile, ChatFileProblem> MemoryIntake::file(std::string_view data, std::string_view name,
                                                                     std::stop_token stop) {
  using Kind = MemoryItem::File::Kind;
  if (static_cast<int64_t>(data.size()) > ChatFiles::sizeLimit) {
    return std::unexpected(ChatFileProblem::tooBig(name));
  }
  if (auto picture = ChatFiles::picture(data, true)) {
    return Memories::NewFile{std::move(picture->data), std::string(name), picture->mediaType, Kind::image,
                             wordsInPicture(data, stop), std::nullopt};
  }
  auto pdf = intake_detail::readPDF(data, stop);
  if (!pdf && pdf.error() != intake_detail::PDFRefusal::notPDF) {
    return std::unexpected(intake_detail::refusal(pdf.error(), name));
  }
  if (pdf) {
    return Memories::NewFile{std::string(data), std::string(name), "application/pdf", Kind::pdf,
                             intake_detail::firstCharacters(pdf->text, textLimit), std::nullopt};
  }
  if (intake_detail::isPlainText(data)) {
    return Memories::NewFile{std::string(data), std::string(name), "text/plain", Kind::text,
                             intake_detail::firstCharacters(data, textLimit), std::nullopt};
  }
  return std::unexpected(ChatFileProblem::unreadable(name));
}

}  // namespace tovik
