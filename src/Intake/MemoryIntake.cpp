#include "Intake/MemoryIntake.h"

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

// The picture as 8-bit grey at full size, as stored (no orientation applied).
QImage greyPicture(std::string_view data) {
  QByteArray bytes = QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()));
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  if (intake_detail::pictureFormat(reader).empty()) return {};
  reader.setAutoTransform(false);
  QImage image = reader.read();
  if (image.isNull()) return {};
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
  return image.convertToFormat(QImage::Format_Grayscale8);
}

constexpr int32_t kRecognitionDeadlineMs = 60'000;

int resolutionOf(const QImage& image) {
  const int dpi = static_cast<int>(std::lround(image.dotsPerMeterX() * 0.0254));
  return dpi >= 70 && dpi <= 1200 ? dpi : 300;
}

}  // namespace

std::string MemoryIntake::wordsInPicture(std::string_view data) {
  QImage image = greyPicture(data);
  if (image.isNull()) return {};
  // Opened here, at the first picture, not when the program starts.
  const platform::TesseractFunctions* tess = platform::tesseract();
  if (!tess) return {};
  platform::TesseractHandle api = platform::englishRecognizer(*tess);
  if (!api) return {};
  tess->setImage(api.get(), image.constBits(), image.width(), image.height(), 1,
                 static_cast<int>(image.bytesPerLine()));
  tess->setSourceResolution(api.get(), resolutionOf(image));
  // A picture that is all texture can keep the recognizer busy for minutes; past the
  // deadline the run fails and the picture has no words.
  std::unique_ptr<ETEXT_DESC, decltype(tess->deleteMonitor)> monitor(tess->createMonitor(), tess->deleteMonitor);
  if (!monitor) return {};
  tess->setDeadline(monitor.get(), kRecognitionDeadlineMs);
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
                             wordsInPicture(data), std::nullopt};
  }
  auto pdf = intake_detail::readPDF(data, stop);
  if (!pdf && pdf.error() == intake_detail::PDFRefusal::refused) return std::unexpected(ChatFileProblem::unreadable(name));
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
