// tovik-pdf-text: reads the text of one PDF, or draws one of its pages, in a process of its
// own, so a crafted file that makes Poppler take all memory or time ends this process and
// nothing else.
//
//   tovik-pdf-text MEMORY-BYTES MOST-PAGES MOST-TEXT-BYTES < file.pdf
//   tovik-pdf-text --page FILE MOST-FILE-BYTES MEMORY-BYTES MOST-PAGES INDEX DPI MOST-PIXELS
//
// The PDF arrives on standard input. On standard output: one line "pages N locked L", then
// the pages' text joined by "\n" (each page's closing form feeds and line breaks dropped),
// ending once it has MOST-TEXT-BYTES bytes (whatever is past that is never used). A
// document of more than MOST-PAGES pages gives the line "too-many-pages N" and exit code 3;
// bytes that are no PDF give exit code 2. Memory past MEMORY-BYTES ends the process.
//
// With --page, FILE (a regular file of at most MOST-FILE-BYTES) is read and the same head
// line written; then, when page INDEX (0 is the first) exists and can be drawn, a line
// "picture W H" and W × H × 4 bytes: the page drawn antialiased on white at DPI, lowered so
// that it has at most MOST-PIXELS pixels and 6000 on either side, rows packed, premultiplied
// 0xAARRGGBB in native byte order. A file past MOST-FILE-BYTES gives exit code 4.

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kNoPDF = 2;
constexpr int kTooManyPages = 3;
constexpr int kTooLargeFile = 4;
constexpr int kBadUse = 64;
constexpr double kMostSide = 6000;

bool parse(const char* text, uint64_t& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0') return false;
  out = value;
  return true;
}

bool writeAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// At most `limit` bytes and one more, so that more says the input was too large.
bool readInput(std::string& out, uint64_t limit) {
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    out.append(buffer, static_cast<size_t>(got));
    if (out.size() > limit) return false;
  }
}

// At most `limit` bytes and one more of a regular file; false when it can't be read.
bool readFile(const char* path, std::string& out, uint64_t limit) {
  // Non-blocking, so that a pipe cannot hang the open; only regular files are read.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char buffer[65536];
  while (ok && out.size() <= limit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    out.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return ok;
}

// Ends this process with the thread that started it, and bounds its processor time, so that
// nothing is left drawing for a program that went away without stopping it.
void tieToParent() {
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) std::_Exit(1);
  const rlimit cpu{120, 120};
  ::setrlimit(RLIMIT_CPU, &cpu);
}

bool limitMemory(uint64_t memory) {
  // Set before anything large is made: past it allocations fail and the process ends.
  const rlimit space{memory, memory};
  if (memory > 0 && ::setrlimit(RLIMIT_AS, &space) != 0) return false;
  // No core files of a crafted document.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  return true;
}

poppler::document* open(const std::string& data) {
  // Damaged files are ordinary input; Poppler would report each fault on stderr.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  return poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size()));
}

int drawPage(int argc, char** argv) {
  uint64_t fileBytes = 0, memory = 0, mostPages = 0, index = 0, mostPixels = 0;
  double dpi = 0;
  char* dpiEnd = nullptr;
  if (argc != 9 || !parse(argv[3], fileBytes) || !parse(argv[4], memory) || !parse(argv[5], mostPages) ||
      !parse(argv[6], index) || !parse(argv[8], mostPixels) || (dpi = std::strtod(argv[7], &dpiEnd), *dpiEnd) ||
      !(dpi > 0) || fileBytes > INT_MAX) {
    std::fputs("usage: tovik-pdf-text --page FILE MOST-FILE-BYTES MEMORY-BYTES MOST-PAGES INDEX DPI MOST-PIXELS\n",
               stderr);
    return kBadUse;
  }
  if (!limitMemory(memory)) return kBadUse;
  std::string data;
  if (!readFile(argv[2], data, fileBytes)) return kNoPDF;
  if (data.size() > fileBytes) return kTooLargeFile;
  std::unique_ptr<poppler::document> document(open(data));
  if (!document) return kNoPDF;
  const bool locked = document->is_locked();
  const int pages = locked ? 0 : document->pages();
  if (pages < 0) return kNoPDF;
  if (static_cast<uint64_t>(pages) > mostPages) return kTooManyPages;
  const std::string head = "pages " + std::to_string(pages) + " locked " + (locked ? "1" : "0") + "\n";
  if (!writeAll(head.data(), head.size())) return 1;
  if (index >= static_cast<uint64_t>(pages)) return 0;
  std::unique_ptr<poppler::page> page(document->create_page(static_cast<int>(index)));
  if (!page) return 0;
  // Points to inches; the resolution is lowered until the page fits both bounds.
  const poppler::rectf box = page->page_rect();
  const double width = std::abs(box.width()) / 72, height = std::abs(box.height()) / 72;
  if (!(width > 0) || !(height > 0)) return 0;
  dpi = std::min({dpi, kMostSide / std::max(width, height), std::sqrt(static_cast<double>(mostPixels) / (width * height))});
  // Poppler rounds each side up: lowered a little further until the rounded page fits.
  for (int i = 0; i < 20 && std::ceil(width * dpi) * std::ceil(height * dpi) > static_cast<double>(mostPixels); ++i) {
    dpi *= 0.995;
  }
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_paper_color(0xFFFFFFFF);
  renderer.set_image_format(poppler::image::format_argb32);
  const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return 0;
  if (static_cast<uint64_t>(image.width()) * static_cast<uint64_t>(image.height()) > mostPixels + mostPixels / 8) return 0;
  const std::string size = "picture " + std::to_string(image.width()) + " " + std::to_string(image.height()) + "\n";
  if (!writeAll(size.data(), size.size())) return 1;
  // Rows are written tight; Poppler's may be padded.
  const size_t row = static_cast<size_t>(image.width()) * 4;
  for (int y = 0; y < image.height(); ++y) {
    if (!writeAll(image.const_data() + static_cast<size_t>(image.bytes_per_row()) * static_cast<size_t>(y), row)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) try {
  tieToParent();
  if (argc > 1 && std::string(argv[1]) == "--page") return drawPage(argc, argv);
  uint64_t memory = 0;
  uint64_t mostPages = 0;
  uint64_t mostText = 0;
  if (argc != 4 || !parse(argv[1], memory) || !parse(argv[2], mostPages) || !parse(argv[3], mostText)) {
    std::fputs("usage: tovik-pdf-text MEMORY-BYTES MOST-PAGES MOST-TEXT-BYTES < file.pdf\n", stderr);
    return kBadUse;
  }
  if (!limitMemory(memory)) return kBadUse;

  std::string data;
  if (!readInput(data, INT_MAX)) return kNoPDF;
  std::unique_ptr<poppler::document> document(open(data));
  if (!document) return kNoPDF;
  const bool locked = document->is_locked();
  // A locked document's page tree is never read.
  const int pages = locked ? 0 : document->pages();
  if (pages < 0) return kNoPDF;
  if (static_cast<uint64_t>(pages) > mostPages) {
    const std::string line = "too-many-pages " + std::to_string(pages) + "\n";
    writeAll(line.data(), line.size());
    return kTooManyPages;
  }
  const std::string head = "pages " + std::to_string(pages) + " locked " + (locked ? "1" : "0") + "\n";
  if (!writeAll(head.data(), head.size())) return 1;

  uint64_t sent = 0;
  bool first = true;
  for (int i = 0; i < pages && sent < mostText; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    std::string text(utf8.begin(), utf8.end());
    // Poppler ends a page with a form feed; pages are joined by line breaks instead.
    while (!text.empty() && (text.back() == '\f' || text.back() == '\n')) text.pop_back();
    if (!first) text.insert(text.begin(), '\n');
    first = false;
    if (text.size() > mostText - sent) {
      text.resize(static_cast<size_t>(mostText - sent));
      // No character cut in half.
      while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
      if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0xC0) text.pop_back();
    }
    if (!writeAll(text.data(), text.size())) return 1;
    sent += text.size();
  }
  return 0;
} catch (...) {
  // Out of memory included: no partial text is trusted.
  return 1;
}
