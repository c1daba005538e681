// tovik-picture: decodes one picture from outside in a process of its own, so a crafted file
// that makes an image library take all memory or time ends this process and nothing else.
//
//   tovik-picture MEMORY-BYTES MOST-SOURCE-PIXELS LONGEST-SIDE MOST-PIXELS ORIENT < picture
//   tovik-picture MEMORY-BYTES MOST-SOURCE-PIXELS LONGEST-SIDE MOST-PIXELS ORIENT FILE MOST-FILE-BYTES
//   tovik-picture --words MEMORY-BYTES MOST-SOURCE-PIXELS MOST-PIXELS DEADLINE-MS MOST-TEXT-BYTES < picture
//   tovik-picture --grey-lines MEMORY-BYTES WIDTH HEIGHT DPI DEADLINE-MS MOST-TEXT-BYTES < pixels
//
// The picture arrives on standard input, or is read from FILE (a regular file of at most
// MOST-FILE-BYTES). Its format is told from its content and must be one of
// picture::kAcceptedFormats. A picture claiming more than MOST-SOURCE-PIXELS is refused
// before a row is decoded. It is decoded (with its stated orientation when ORIENT is 1),
// scaled down to at most LONGEST-SIDE on its longer side and MOST-PIXELS pixels (0 leaves a
// bound out), and written on standard output as one line
// "picture FORMAT SOURCE-W SOURCE-H W H LAYOUT DPM-X DPM-Y", LAYOUT one of grey8, rgb32,
// argb32, then its rows packed. Exit codes: 2 no picture taken here, 3 too many pixels,
// 4 file too large, 5 the decoder failed. Memory past MEMORY-BYTES ends the process.
//
// With --words, the picture's words are read by Tesseract (opened here, English): the picture
// as stored, scaled to MOST-PIXELS, transparent parts on white, in grey. On standard output a
// line "words", then the text of each recognised line, each ended by a NUL, up to
// MOST-TEXT-BYTES. Recognition ends at DEADLINE-MS (exit code 6, as when Tesseract or its
// English data is missing).
//
// With --grey-lines, standard input holds exactly WIDTH × HEIGHT bytes of 8-bit grey, rows top
// first (a captured window), read by Tesseract at DPI as with --words; on standard output a
// line "lines", then for each recognised line "LEFT TOP RIGHT BOTTOM TEXT" in pixels, each
// ended by a NUL, up to MOST-TEXT-BYTES. Input of another size is refused (exit code 2).

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <tesseract/capi.h>

#include "PictureModule/PictureReading.h"

namespace {

constexpr int kNoPicture = 2;
constexpr int kTooManyPixels = 3;
constexpr int kTooLargeFile = 4;
constexpr int kUnreadable = 5;
constexpr int kNoWords = 6;
constexpr int kBadUse = 64;

// Qt's own limit on one decoded image. Only JPEG decodes at a reduced size, so this bounds
// what any other picture costs whole: Qt unpacks even a grey PNG at four bytes a pixel, and an
// 8,000-pixel square of it fits; a 9,000-pixel square does not.
constexpr int kDecodeLimitMB = 288;

bool parse(const char* text, uint64_t& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno != 0) return false;
  out = value;
  return true;
}

bool writeAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Reads `fd` to its end, at most `limit` bytes and one more, so that more says it was too large.
bool readAll(int fd, QByteArray& out, uint64_t limit) {
  char buffer[65536];
  while (static_cast<uint64_t>(out.size()) <= limit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    out.append(buffer, static_cast<qsizetype>(got));
  }
  return true;
}

bool readFile(const char* path, QByteArray& out, uint64_t limit) {
  // Non-blocking, so that a pipe cannot hang the open; only regular files are read.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && readAll(fd, out, limit);
  ::close(fd);
  return ok;
}

// Ends this process with the thread that started it, bounds its processor time and memory,
// and keeps the decoders' complaints out of the answer.
bool limit(uint64_t memory) {
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) std::_Exit(1);
  const rlimit cpu{120, 120};
  ::setrlimit(RLIMIT_CPU, &cpu);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // Standard error shares the caller's pipe with the answer.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) ::dup2(null, STDERR_FILENO);
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  // Each thread's malloc arena reserves address space of its own; Qt scales large pictures on
  // several threads, which would spend the limit on reservations.
  ::mallopt(M_ARENA_MAX, 2);
  // Set before anything large is made: past it allocations fail and the process ends.
  const rlimit space{memory, memory};
  return memory == 0 || ::setrlimit(RLIMIT_AS, &space) == 0;
}

std::string formatOf(QImageReader& reader) {
  reader.setDecideFormatFromContent(true);
  reader.setAllocationLimit(kDecodeLimitMB);
  const QByteArray format = reader.format().toLower();
  const std::string_view name(format.constData(), static_cast<size_t>(format.size()));
  for (std::string_view taken : tovik::picture::kAcceptedFormats) {
    if (name == taken) return std::string(name == "jpg" ? "jpeg" : name == "tif" ? "tiff" : name);
  }
  return {};
}

// How much a picture of `size` is scaled by to fit both bounds; 1 when it fits.
double fitting(QSize size, int longestSide, int64_t mostPixels) {
  double scale = 1;
  const int longer = std::max(size.width(), size.height());
  if (longestSide > 0 && longer > longestSide) scale = std::min(scale, static_cast<double>(longestSide) / longer);
  const double pixels = static_cast<double>(size.width()) * size.height();
  if (mostPixels > 0 && pixels > static_cast<double>(mostPixels)) {
    scale = std::min(scale, std::sqrt(static_cast<double>(mostPixels) / pixels));
  }
  return scale;
}

QSize scaled(QSize size, double scale) {
  return QSize(std::max(1, static_cast<int>(std::floor(size.width() * scale + 0.5))),
               std::max(1, static_cast<int>(std::floor(size.height() * scale + 0.5))));
}

// Each `k` × `k` block of a grey picture averaged into one pixel (the right and bottom rest
// dropped).
QImage averaged(const QImage& grey, int k) {
  const int width = grey.width() / k;
  const int height = grey.height() / k;
  QImage out(width, height, QImage::Format_Grayscale8);
  if (out.isNull()) return {};
  std::vector<uint32_t> sums(static_cast<size_t>(width));
  const uint32_t area = static_cast<uint32_t>(k) * static_cast<uint32_t>(k);
  for (int y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int dy = 0; dy < k; ++dy) {
      const uchar* row = grey.constScanLine(y * k + dy);
      for (int x = 0; x < width; ++x) {
        const uchar* block = row + static_cast<ptrdiff_t>(x) * k;
        for (int dx = 0; dx < k; ++dx) sums[static_cast<size_t>(x)] += block[dx];
      }
    }
    uchar* target = out.scanLine(y);
    for (int x = 0; x < width; ++x) target[x] = static_cast<uchar>(sums[static_cast<size_t>(x)] / area);
  }
  return out;
}

// The picture scaled down (never up) to the bounds. A JPEG is decoded small; other formats
// are decoded whole, and a grey picture is then first shrunk by averaging blocks of pixels:
// Qt's smooth scaling would widen it to four bytes a pixel at full size.
QImage readWithin(QImageReader& reader, QSize size, int longestSide, int64_t mostPixels) {
  // Qt's PNG reader claims to decode small, but decodes whole at four bytes a pixel and
  // scales after. The bounds hold for either orientation.
  if (reader.format() == "jpeg") {
    const double scale = fitting(size, longestSide, mostPixels);
    if (scale < 1) reader.setScaledSize(scaled(size, scale));
  }
  QImage image = reader.read();
  if (image.isNull()) return image;
  const double scale = fitting(image.size(), longestSide, mostPixels);
  if (scale >= 1) return image;
  const QSize target = scaled(image.size(), scale);
  if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB ||
      (image.format() == QImage::Format_Indexed8 && image.allGray())) {
    image = image.convertToFormat(QImage::Format_Grayscale8);
  }
  if (image.format() == QImage::Format_Grayscale8) {
    const int k = std::min(image.width() / target.width(), image.height() / target.height());
    if (k >= 2) image = averaged(image, k);
    if (image.isNull()) return image;
  }
  if (image.size() == target) return image;
  return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The picture as 8-bit grey, transparent parts as white paper, with the scale it was read at.
QImage greyPicture(QImage image, double& scale, QSize size) {
  scale = static_cast<double>(image.width()) / size.width();
  if (image.hasAlphaChannel()) {
    QImage paper(image.size(), QImage::Format_ARGB32_Premultiplied);
    paper.fill(Qt::white);
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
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

int resolutionOf(const QImage& image, double scale) {
  const int dpi = static_cast<int>(std::lround(image.dotsPerMeterX() * 0.0254 * scale));
  return dpi >= 70 && dpi <= 1200 ? dpi : std::clamp(static_cast<int>(std::lround(300 * scale)), 70, 300);
}

template <typename F>
bool resolve(void* library, F& function, const char* name) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

// Tesseract's lines of `grey`, each ended by a NUL, written as they come (each after its box
// when `boxes`); false when Tesseract can't be had or did not finish in time.
bool recognise(const uchar* grey, int width, int height, int bytesPerLine, int dpi, int deadlineMs, uint64_t mostText,
               bool boxes) {
  // Opened only here: most pictures are decoded without it.
  void* library = ::dlopen("libtesseract.so.5", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  decltype(&TessBaseAPICreate) create;
  decltype(&TessBaseAPIInit2) init;
  decltype(&TessBaseAPISetVariable) setVariable;
  decltype(&TessBaseAPISetImage) setImage;
  decltype(&TessBaseAPISetSourceResolution) setResolution;
  decltype(&TessBaseAPIRecognize) recognize;
  decltype(&TessBaseAPIGetIterator) iterator;
  decltype(&TessResultIteratorNext) next;
  decltype(&TessResultIteratorGetUTF8Text) text;
  decltype(&TessDeleteText) deleteText;
  decltype(&TessMonitorCreate) createMonitor;
  decltype(&TessMonitorSetDeadlineMSecs) setDeadline;
  decltype(&TessResultIteratorGetPageIterator) pageOf;
  decltype(&TessPageIteratorBoundingBox) boxOf;
  if (!resolve(library, pageOf, "TessResultIteratorGetPageIterator") ||
      !resolve(library, boxOf, "TessPageIteratorBoundingBox") ||!resolve(library, create, "TessBaseAPICreate") || !resolve(library, init, "TessBaseAPIInit2") ||
      !resolve(library, setVariable, "TessBaseAPISetVariable") || !resolve(library, setImage, "TessBaseAPISetImage") ||
      !resolve(library, setResolution, "TessBaseAPISetSourceResolution") ||
      !resolve(library, recognize, "TessBaseAPIRecognize") || !resolve(library, iterator, "TessBaseAPIGetIterator") ||
      !resolve(library, next, "TessResultIteratorNext") || !resolve(library, text, "TessResultIteratorGetUTF8Text") ||
      !resolve(library, deleteText, "TessDeleteText") || !resolve(library, createMonitor, "TessMonitorCreate") ||
      !resolve(library, setDeadline, "TessMonitorSetDeadlineMSecs")) {
    return false;
  }
  TessBaseAPI* api = create();
  if (!api || init(api, nullptr, "eng", tesseract::OEM_DEFAULT) != 0) return false;
  setVariable(api, "debug_file", "/dev/null");
  // Tesseract's OpenMP workers spin while they wait, which on a busy machine multiplies the
  // time many times over; dynamic teams stop that.
  void (*dynamicThreads)(int) = nullptr;
  if (void* openmp = ::dlopen("libgomp.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) resolve(openmp, dynamicThreads, "omp_set_dynamic");
  if (dynamicThreads) dynamicThreads(1);
  setImage(api, grey, width, height, 1, bytesPerLine);
  setResolution(api, dpi);
  // A picture that is all texture can keep the recognizer busy for minutes.
  ETEXT_DESC* monitor = createMonitor();
  if (!monitor) return false;
  setDeadline(monitor, deadlineMs);
  if (recognize(api, monitor) != 0) return false;
  if (!writeAll(boxes ? "lines\n" : "words\n", 6)) return false;
  TessResultIterator* it = iterator(api);
  uint64_t sent = 0;
  if (it) {
    do {
      char* line = text(it, tesseract::RIL_TEXTLINE);
      if (!line) continue;
      std::string box;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (boxes && boxOf(pageOf(it), tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
        box = std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(right) + " " +
              std::to_string(bottom) + " ";
      } else if (boxes) {
        deleteText(line);
        continue;
      }
      const size_t size = box.size() + std::strlen(line) + 1;  // with its NUL
      if (sent + size > mostText) {
        deleteText(line);
        break;
      }
      if (!writeAll(box.data(), box.size()) || !writeAll(line, size - box.size())) return false;
      sent += size;
      deleteText(line);
    } while (next(it, tesseract::RIL_TEXTLINE));
  }
  return true;
}

int words(int argc, char** argv) {
  uint64_t memory = 0, mostSource = 0, mostPixels = 0, deadline = 0, mostText = 0;
  if (argc != 7 || !parse(argv[2], memory) || !parse(argv[3], mostSource) || !parse(argv[4], mostPixels) ||
      !parse(argv[5], deadline) || !parse(argv[6], mostText) || mostPixels == 0 || mostPixels > INT64_MAX ||
      mostSource > INT64_MAX || deadline == 0 || deadline > INT_MAX) {
    std::fputs("usage: tovik-picture --words MEMORY-BYTES MOST-SOURCE-PIXELS MOST-PIXELS DEADLINE-MS MOST-TEXT-BYTES\n",
               stderr);
    return kBadUse;
  }
  const auto start = std::chrono::steady_clock::now();
  if (!limit(memory)) return kBadUse;
  QByteArray data;
  if (!readAll(STDIN_FILENO, data, INT_MAX)) return kNoPicture;
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return kNoPicture;
  QImageReader reader(&buffer);
  if (formatOf(reader).empty()) return kNoPicture;
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return kNoPicture;
  if (static_cast<double>(size.width()) * size.height() > static_cast<double>(mostSource)) return kTooManyPixels;
  QImage image = readWithin(reader, size, 0, static_cast<int64_t>(mostPixels));
  if (image.isNull()) return kUnreadable;
  double scale = 1;
  const QImage grey = greyPicture(std::move(image), scale, size);
  if (grey.isNull()) return kUnreadable;
  // One deadline for decoding and recognition together.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const int64_t left = static_cast<int64_t>(deadline) - spent.count();
  if (left <= 0) return kNoWords;
  return recognise(grey.constBits(), grey.width(), grey.height(), static_cast<int>(grey.bytesPerLine()),
                   resolutionOf(grey, scale), static_cast<int>(left), mostText, false)
             ? 0
             : kNoWords;
}

int greyLines(int argc, char** argv) {
  uint64_t memory = 0, width = 0, height = 0, dpi = 0, deadline = 0, mostText = 0;
  if (argc != 8 || !parse(argv[2], memory) || !parse(argv[3], width) || !parse(argv[4], height) ||
      !parse(argv[5], dpi) || !parse(argv[6], deadline) || !parse(argv[7], mostText) || width == 0 || height == 0 ||
      width > 100'000 || height > 100'000 || width * height > INT_MAX || dpi == 0 || dpi > 2400 || deadline == 0 ||
      deadline > INT_MAX) {
    std::fputs("usage: tovik-picture --grey-lines MEMORY-BYTES WIDTH HEIGHT DPI DEADLINE-MS MOST-TEXT-BYTES\n", stderr);
    return kBadUse;
  }
  const auto start = std::chrono::steady_clock::now();
  if (!limit(memory)) return kBadUse;
  const uint64_t size = width * height;
  QByteArray pixels;
  if (!readAll(STDIN_FILENO, pixels, size) || static_cast<uint64_t>(pixels.size()) != size) return kNoPicture;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const int64_t left = static_cast<int64_t>(deadline) - spent.count();
  if (left <= 0) return kNoWords;
  return recognise(reinterpret_cast<const uchar*>(pixels.constData()), static_cast<int>(width),
                   static_cast<int>(height), static_cast<int>(width), static_cast<int>(dpi), static_cast<int>(left),
                   mostText, true)
             ? 0
             : kNoWords;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc > 1 && std::string(argv[1]) == "--words") return words(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--grey-lines") return greyLines(argc, argv);
  uint64_t memory = 0, mostSource = 0, longest = 0, mostPixels = 0, orient = 0, fileBytes = 0;
  const bool fromFile = argc == 8;
  if ((argc != 6 && !fromFile) || !parse(argv[1], memory) || !parse(argv[2], mostSource) ||
      !parse(argv[3], longest) || !parse(argv[4], mostPixels) || !parse(argv[5], orient) || orient > 1 ||
      longest > INT_MAX || mostPixels > INT64_MAX || mostSource > INT64_MAX || (longest == 0 && mostPixels == 0) ||
      (fromFile && (!parse(argv[7], fileBytes) || fileBytes > INT_MAX))) {
    std::fputs("usage: tovik-picture MEMORY-BYTES MOST-SOURCE-PIXELS LONGEST-SIDE MOST-PIXELS ORIENT "
               "[FILE MOST-FILE-BYTES]\n",
               stderr);
    return kBadUse;
  }
  if (!limit(memory)) return kBadUse;

  QByteArray data;
  if (fromFile) {
    if (!readFile(argv[6], data, fileBytes)) return kNoPicture;
    if (static_cast<uint64_t>(data.size()) > fileBytes) return kTooLargeFile;
  } else if (!readAll(STDIN_FILENO, data, INT_MAX)) {
    return kNoPicture;
  }
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return kNoPicture;
  QImageReader reader(&buffer);
  const std::string format = formatOf(reader);
  if (format.empty()) return kNoPicture;
  reader.setAutoTransform(orient == 1);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return kNoPicture;
  if (static_cast<double>(size.width()) * size.height() > static_cast<double>(mostSource)) return kTooManyPixels;

  QImage image = readWithin(reader, size, static_cast<int>(longest), static_cast<int64_t>(mostPixels));
  if (image.isNull()) return kUnreadable;
  const char* layout = "grey8";
  if (image.format() != QImage::Format_Grayscale8) {
    const bool alpha = image.hasAlphaChannel();
    image = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    layout = alpha ? "argb32" : "rgb32";
    if (image.isNull()) return kUnreadable;
  }
  const std::string head = "picture " + format + " " + std::to_string(size.width()) + " " +
                           std::to_string(size.height()) + " " + std::to_string(image.width()) + " " +
                           std::to_string(image.height()) + " " + layout + " " +
                           std::to_string(image.dotsPerMeterX()) + " " + std::to_string(image.dotsPerMeterY()) + "\n";
  if (!writeAll(head.data(), head.size())) return 1;
  const size_t row = static_cast<size_t>(image.width()) * (image.format() == QImage::Format_Grayscale8 ? 1 : 4);
  for (int y = 0; y < image.height(); ++y) {
    if (!writeAll(reinterpret_cast<const char*>(image.constScanLine(y)), row)) return 1;
  }
  return 0;
} catch (...) {
  // Out of memory included: no partial picture is trusted.
  return 1;
}
