/*
 * Forwards PDF calls to a module that is loaded at run time. functions() resolves one table for
 * the process, the openers give no document without a table, and each open document keeps the
 * table pointer for its later calls and its closing. Text and pixels arrive in buffers of the
 * module, are copied into strings and go back to the module's own free.
 */
#include "PdfModule/PdfLibrary.h"

namespace tovik::pdf {

namespace {

// Frees a buffer the module allocated, with the module's own allocator.
template <typename T>
struct Release {
  const Functions* functions;
  void operator()(T* buffer) const { functions->free(buffer); }
};

}  // namespace

std::optional<Functions> resolve(LazyLibrary& module) {
  Functions f{};
  // One missing symbol gives no table at all, so callers test the table once and not each entry.
  if (!module.resolveAll(f.openFile, "tovik_pdf_open_file", f.openData, "tovik_pdf_open_data", f.close,
                         "tovik_pdf_close", f.locked, "tovik_pdf_locked", f.pages, "tovik_pdf_pages", f.pageText,
                         "tovik_pdf_page_text", f.pageSize, "tovik_pdf_page_size", f.render, "tovik_pdf_render",
                         f.free, "tovik_pdf_free")) {
    return std::nullopt;
  }
  return f;
}

const Functions* functions(std::string* why) {
  // Both statics are set up once, in this order, since the table is resolved from the module. A
  // failure is kept as well: later calls do not try again.
  static LazyLibrary module(LazyLibrary::moduleFiles("libtovik-pdf.so", TOVIK_PDF_MODULE_BUILD_PATH));
  static const std::optional<Functions> table = resolve(module);
  if (!table && why) *why = module.failure();
  return table ? &*table : nullptr;
}

std::optional<Document> Document::openFile(const std::string& path, const Functions* with) {
  if (!with) return std::nullopt;
  TovikPdfDocument* document = with->openFile(path.c_str());
  if (!document) return std::nullopt;
  return Document(with, document);
}

std::optional<Document> Document::openData(std::string_view data, const Functions* with) {
  if (!with) return std::nullopt;
  TovikPdfDocument* document = with->openData(data.data(), data.size());
  if (!document) return std::nullopt;
  return Document(with, document);
}

bool Document::locked() const { return m_functions->locked(m_document.get()) != 0; }

int Document::pages() const { return m_functions->pages(m_document.get()); }

std::optional<std::string> Document::pageText(int index) const {
  size_t size = 0;
  // The holder frees the buffer even if the copy below throws. The length comes from `size`, not
  // from a terminating zero.
  std::unique_ptr<char, Release<char>> text(m_functions->pageText(m_document.get(), index, &size),
                                            Release<char>{m_functions});
  if (!text) return std::nullopt;
  return std::string(text.get(), size);
}

std::optional<PageSize> Document::pageSize(int index) const {
  PageSize size;
  if (!m_functions->pageSize(m_document.get(), index, &size.width, &size.height)) return std::nullopt;
  return size;
}

std::optional<Picture> Document::render(int index, double dpi) const {
  Picture picture;
  std::unique_ptr<unsigned char, Release<unsigned char>> pixels(
      m_functions->render(m_document.get(), index, dpi, &picture.width, &picture.height),
      Release<unsigned char>{m_functions});
  if (!pixels) return std::nullopt;
  // Widened before multiplying: 30000 × 4 × 20000 is 2,400,000,000, past what a 32-bit int holds.
  picture.pixels.assign(reinterpret_cast<const char*>(pixels.get()),
                        static_cast<size_t>(picture.width) * 4 * static_cast<size_t>(picture.height));
  return picture;
}

}  // namespace tovik::pdf
