// libtovik-pdf.so: Poppler behind TovikPdf.h. Nothing thrown may cross into C callers.

#include "PdfModule/TovikPdf.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

// Opens PDFs through Poppler and gives out page counts, text, sizes and pixels as plain C values.
// A handle from either open function owns its Poppler document until tovik_pdf_close. Calls about
// one page go through makePage, which checks the index against tovik_pdf_pages, and drop the page
// again before they return. Text and pixels are copied into malloc memory, which outlives the page
// and the handle until the caller passes it to tovik_pdf_free.
struct TovikPdfDocument {
  std::unique_ptr<poppler::document> document;
};

namespace {

// Damaged files are ordinary input; Poppler would report each fault on stderr.
void quietPoppler() {
  // Poppler keeps one error function for the whole process, so it is set once even when several
  // threads open documents together.
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// Takes ownership of `document`; a null one becomes a null handle, so a handle that exists has a
// document behind it.
TovikPdfDocument* wrap(poppler::document* document) {
  if (!document) return nullptr;
  return new TovikPdfDocument{std::unique_ptr<poppler::document>(document)};
}

// A null or locked document counts 0 pages, so any index fails here before the handle is
// dereferenced. With 3 pages, 0 to 2 pass.
std::unique_ptr<poppler::page> makePage(const TovikPdfDocument* document, int index) {
  if (index < 0 || index >= tovik_pdf_pages(document)) return nullptr;
  return std::unique_ptr<poppler::page>(document->document->create_page(index));
}

}  // namespace

extern "C" {

TovikPdfDocument* tovik_pdf_open_file(const char* path) try {
  if (!path) return nullptr;
  quietPoppler();
  return wrap(poppler::document::load_from_file(path));
} catch (...) {
  return nullptr;
}

TovikPdfDocument* tovik_pdf_open_data(const char* data, size_t size) try {
  // Poppler counts bytes in an int.
  if (!data || size > INT_MAX) return nullptr;
  quietPoppler();
  return wrap(poppler::document::load_from_raw_data(data, static_cast<int>(size)));
} catch (...) {
  return nullptr;
}

void tovik_pdf_close(TovikPdfDocument* document) { delete document; }

int tovik_pdf_locked(const TovikPdfDocument* document) { return document && document->document->is_locked() ? 1 : 0; }

int tovik_pdf_pages(const TovikPdfDocument* document) {
  // A locked document's page tree is never read; Poppler would count it through a null catalog.
  if (!document || document->document->is_locked()) return 0;
  return document->document->pages();
}

char* tovik_pdf_page_text(const TovikPdfDocument* document, int index, size_t* size) try {
  auto page = makePage(document, index);
  if (!page) return nullptr;
  const poppler::byte_array utf8 = page->text().to_utf8();
  // The extra byte holds a closing NUL that `*size` leaves out: "abc" takes 4 bytes and reports 3.
  // A page without text thus still gives a buffer, and null is left to mean failure.
  auto* text = static_cast<char*>(std::malloc(utf8.size() + 1));
  if (!text) return nullptr;
  if (!utf8.empty()) std::memcpy(text, utf8.data(), utf8.size());
  text[utf8.size()] = '\0';
  if (size) *size = utf8.size();
  return text;
} catch (...) {
  return nullptr;
}

int tovik_pdf_page_size(const TovikPdfDocument* document, int index, double* width, double* height) try {
  auto page = makePage(document, index);
  if (!page) return 0;
  const poppler::rectf box = page->page_rect();
  if (width) *width = box.width();
  if (height) *height = box.height();
  return 1;
} catch (...) {
  return 0;
}

unsigned char* tovik_pdf_render(const TovikPdfDocument* document, int index, double dpi, int* width,
                                int* height) try {
  auto page = makePage(document, index);
  if (!page) return nullptr;
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_paper_color(0xFFFFFFFF);
  renderer.set_image_format(poppler::image::format_argb32);
  const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return nullptr;
  // Rows are packed tight; Poppler's may be padded.
  const size_t row = static_cast<size_t>(image.width()) * 4;
  auto* pixels = static_cast<unsigned char*>(std::malloc(row * static_cast<size_t>(image.height())));
  if (!pixels) return nullptr;
  for (int y = 0; y < image.height(); ++y) {
    // The target steps by `row`, the source by Poppler's own stride: a picture 5 pixels wide fills
    // 20 bytes a row here, whatever padding follows in the source.
    std::memcpy(pixels + row * static_cast<size_t>(y),
                image.const_data() + static_cast<size_t>(image.bytes_per_row()) * static_cast<size_t>(y), row);
  }
  if (width) *width = image.width();
  if (height) *height = image.height();
  return pixels;
} catch (...) {
  return nullptr;
}

void tovik_pdf_free(void* buffer) { std::free(buffer); }

}  // extern "C"
