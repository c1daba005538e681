// tovik-pdf-text: reads the text of one PDF in a process of its own, so a crafted file that
// makes Poppler take all memory or time ends this process and nothing else.
//
//   tovik-pdf-text MEMORY-BYTES MOST-PAGES MOST-TEXT-BYTES < file.pdf
//
// The PDF arrives on standard input. On standard output: one line "pages N locked L", then
// the pages' text joined by "\n" (each page's closing form feeds and line breaks dropped),
// ending once it has MOST-TEXT-BYTES bytes (whatever is past that is never used). A
// document of more than MOST-PAGES pages gives the line "too-many-pages N" and exit code 3;
// bytes that are no PDF give exit code 2. Memory past MEMORY-BYTES ends the process.

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kNoPDF = 2;
constexpr int kTooManyPages = 3;
constexpr int kBadUse = 64;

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

}  // namespace

int main(int argc, char** argv) try {
  uint64_t memory = 0;
  uint64_t mostPages = 0;
  uint64_t mostText = 0;
  if (argc != 4 || !parse(argv[1], memory) || !parse(argv[2], mostPages) || !parse(argv[3], mostText)) {
    std::fputs("usage: tovik-pdf-text MEMORY-BYTES MOST-PAGES MOST-TEXT-BYTES < file.pdf\n", stderr);
    return kBadUse;
  }
  // Set before anything large is made: past it allocations fail and the process ends.
  const rlimit space{memory, memory};
  if (memory > 0 && ::setrlimit(RLIMIT_AS, &space) != 0) return kBadUse;
  // No core files of a crafted document.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);

  std::string data;
  if (!readInput(data, INT_MAX)) return kNoPDF;
  // Damaged files are ordinary input; Poppler would report each fault on stderr.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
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
