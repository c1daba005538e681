/*
 * Builds test input in memory: Qt draws pictures and encodes them to bytes, while EXIF blocks and
 * PDFs are put together byte by byte. Picture makers return a QImage that goes through `encoded`,
 * and `decoded` turns bytes back into pixels for checking. The two PDF builders share one scheme:
 * objects are listed in number order, then written out while their byte offsets are noted for the
 * cross-reference table. Apart from the scratch folder's random name, the code uses no random
 * input that changes between runs.
 */
#include "IntakeFixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <fmt/format.h>

#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"

namespace tovik::testing {

namespace fs = std::filesystem;

// Throws if the folder can't be created, so a constructed object has its folder.
ScratchFolder::ScratchFolder() : m_path(fs::temp_directory_path() / ("intake-" + newUUID())) {
  fs::create_directories(m_path);
}

ScratchFolder::~ScratchFolder() {
  // The overload taking an error code keeps a failed removal from throwing out of the destructor,
  // which would end the whole test run.
  std::error_code ignored;
  fs::remove_all(m_path, ignored);
}

std::string encoded(const QImage& image, const char* format, int quality) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // Only the exact name "jpeg" takes the quality; with "jpg" it would be ignored.
  if (std::string_view(format) == "jpeg") writer.setQuality(quality);
  writer.write(image);
  return std::string(out.constData(), static_cast<size_t>(out.size()));
}

QImage decoded(std::string_view bytes) {
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Pixels come back as stored, with an EXIF orientation not applied, so a test sees whether the
  // picture itself was turned.
  reader.setAutoTransform(false);
  return reader.read();
}

QImage quarters(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // With an odd size the right and bottom parts get the extra pixel: a width of 5 gives 2
      // columns on the left and 3 on the right.
      const bool right = x >= width / 2;
      const bool bottom = y >= height / 2;
      QColor colour = !bottom ? (right ? Qt::green : Qt::red) : (right ? Qt::white : Qt::blue);
      image.setPixelColor(x, y, colour);
    }
  }
  return image;
}

QImage noise(int width, int height, bool alpha) {
  QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  // The fixed seed gives the same pixels on each run, so encoded sizes can be compared.
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    // Both formats hold 32 bits a pixel, so a row can be written as QRgb values; without alpha the
    // top byte must still be 0xFF.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const auto v = random();
      line[x] = qRgba(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, alpha ? ((v >> 24) & 0xFF) : 0xFF);
    }
  }
  return image;
}

QImage photo(int width, int height, bool alpha) {
  QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // Each channel swings 90 around 128, so it stays within 38 to 218 and never clips.
      const int r = 128 + static_cast<int>(90 * std::sin(x / 37.0));
      const int g = 128 + static_cast<int>(90 * std::sin(y / 23.0));
      const int b = 128 + static_cast<int>(90 * std::sin((x + y) / 51.0));
      // Opacity grows down the picture from 128: at a height of 100 the last row gets 128 + 127 *
      // 99 / 100 = 253.
      line[x] = qRgba(r, g, b, alpha ? 128 + 127 * y / height : 255);
    }
  }
  return image;
}

std::string jpegWithOrientation(const QImage& image, int orientation) {
  std::string jpeg = encoded(image, "jpeg", 95);
  // APP1 "Exif": a big-endian TIFF header and one IFD holding only the orientation tag.
  std::string tiff = std::string("MM\0*", 4) + std::string("\0\0\0\x08", 4);
  // Lengths are passed explicitly here because the bytes contain zeros, at which a plain literal
  // would be cut.
  tiff += std::string("\0\x01", 2);                                    // one entry
  tiff += std::string("\x01\x12\0\x03\0\0\0\x01", 8);                  // 0x0112, SHORT, count 1
  // The value field is four bytes wide; a big-endian SHORT fills the first two, so the orientation
  // is the second byte.
  tiff += std::string{'\0', static_cast<char>(orientation), '\0', '\0'};  // value, left-justified
  tiff += std::string("\0\0\0\0", 4);                                  // no next IFD
  std::string payload = std::string("Exif\0\0", 6) + tiff;
  // A JPEG segment's length counts its own two bytes but not the marker. Here that is 6 + 26 + 2 =
  // 34, written high byte first.
  const size_t length = payload.size() + 2;
  std::string segment = std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF);
  segment += payload;
  // Right after the start-of-image marker.
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// The height follows from the number of lines, 410 for three, but the width is fixed: a line too
// long for it is cut off at the edge. Drawing text needs a running QGuiApplication.
QImage printed(const std::vector<std::string>& lines, int width) {
  const int lineHeight = 110;
  QImage image(width, 80 + lineHeight * static_cast<int>(lines.size()), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font("DejaVu Sans");
  font.setPixelSize(64);
  painter.setFont(font);
  painter.setPen(Qt::black);
  // `drawText` takes the baseline, not the top, so the first line sits 75 below the 40 pixel
  // margin.
  int y = 40 + 75;
  for (const std::string& line : lines) {
    painter.drawText(40, y, QString::fromStdString(line));
    y += lineHeight;
  }
  // Painting has to finish before the image is handed out.
  painter.end();
  return image;
}

namespace {

std::string pdfString(std::string_view text) {
  std::string out = "(";
  for (char c : text) {
    // Brackets and backslashes would otherwise end or alter the PDF string: "a(b" becomes
    // "(a\(b)". Other bytes pass through unchanged.
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

}  // namespace

std::string pdfWith(const std::vector<std::string>& pages) {
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Objects 1 to 3 are the catalog, page tree and font, then each page is followed by its content.
  // The second page is therefore object 6 with content 7, and the order of the `push_back` calls
  // must keep to this.
  for (size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents {} 0 R >>",
        5 + 2 * i));
    std::string content;
    if (pages[i].empty()) {
      content = "0 0 1 RG 4 w 100 100 m 500 600 l S";  // a line drawing and no text
    } else {
      content = "BT /F1 8 Tf 10 TL 40 760 Td";
      // `T*` moves down by the 10 points set with `TL`, so each line of the entry gets its own
      // line on the page.
      for (const std::string& line : text::split(pages[i], '\n')) content += " " + pdfString(line) + " Tj T*";
      content += " ET";
    }
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the object's first byte.
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Each entry must be exactly 20 bytes, which is why a space stands before the line break.
  for (size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

std::string pdfBomb(uint64_t inflated) {
  // One string of "A"s drawn as text. Its compressed form is made from one block: after a
  // full flush the compressor starts afresh, so every further megabyte compresses to the
  // same bytes, and the checksum of the whole is combined from the parts.
  const std::string head = "BT /F1 8 Tf 40 760 Td (";
  const std::string tail = ") Tj ET";
  const std::string chunk(1 << 20, 'A');
  z_stream z{};
  // Negative window bits give raw deflate data without header or checksum; both are added by hand
  // below, since the checksum must cover the repeated blocks too.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string raw;
  char out[65536];
  auto pump = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    // A full output buffer means more may be waiting, so `deflate` is called again until it leaves
    // room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      raw.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  };
  auto adler = [](const std::string& in) { return adler32(1, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size())); };
  // At least two, as two chunks really are compressed; otherwise rounded down to whole megabytes.
  const uint64_t chunks = std::max<uint64_t>(2, inflated / chunk.size());
  pump(head, Z_FULL_FLUSH);
  pump(chunk, Z_FULL_FLUSH);
  const size_t before = raw.size();
  pump(chunk, Z_FULL_FLUSH);
  // The flush ends on a byte boundary and drops the history, so these bytes can be repeated as
  // they are. For 768 chunks, two are compressed and 766 copied.
  const std::string unit = raw.substr(before);
  for (uint64_t i = 2; i < chunks; ++i) raw += unit;
  pump(tail, Z_FINISH);
  deflateEnd(&z);
  uLong sum = adler(head);
  const uLong chunkSum = adler(chunk);
  // Combining needs only the checksum and length of the added part, so the inflated text is never
  // built in memory.
  for (uint64_t i = 0; i < chunks; ++i) sum = adler32_combine(sum, chunkSum, static_cast<z_off_t>(chunk.size()));
  sum = adler32_combine(sum, adler(tail), static_cast<z_off_t>(tail.size()));
  std::string compressed = "\x78\xda" + raw;
  // The zlib format ends with the Adler-32 checksum, highest byte first.
  for (int shift = 24; shift >= 0; shift -= 8) compressed.push_back(static_cast<char>((sum >> shift) & 0xFF));

  // The position in this list gives the object number, which the references inside rely on;
  // `Length` is the compressed size.
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
      "/Contents 5 0 R >>",
      fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", compressed.size()) + compressed +
          "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n", i + 1) + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

bool near(QColor a, QColor b) {
  // Each channel may differ by up to 39; alpha is not compared.
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

}  // namespace tovik::testing
