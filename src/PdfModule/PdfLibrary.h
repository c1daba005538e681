#pragma once
// PDF documents read through our module libtovik-pdf.so, opened at the first document rather
// than linked: Poppler and what it pulls in (cairo, fonts, image codecs) would otherwise load
// at every start for a feature most sessions never use.
//
// When the module can't be loaded every document fails to open, as an unreadable file would;
// the reason is logged once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "AssistantCore/LazyLibrary.h"
#include "PdfModule/TovikPdf.h"

namespace tovik::pdf {

struct Functions {
  decltype(&tovik_pdf_open_file) openFile;
  decltype(&tovik_pdf_open_data) openData;
  decltype(&tovik_pdf_close) close;
  decltype(&tovik_pdf_locked) locked;
  decltype(&tovik_pdf_pages) pages;
  decltype(&tovik_pdf_page_text) pageText;
  decltype(&tovik_pdf_page_size) pageSize;
  decltype(&tovik_pdf_render) render;
  decltype(&tovik_pdf_free) free;
};

// The functions of `module`; none when it or one of them is missing (said by
// `module.failure()`).
std::optional<Functions> resolve(LazyLibrary& module);

// The process's table, resolved at the first call (on any thread); null when the module
// can't be loaded, with the reason in `why` when given.
const Functions* functions(std::string* why = nullptr);

struct PageSize {
  double width = 0;  // points
  double height = 0;
};

struct Picture {
  int width = 0;
  int height = 0;
  // Rows of width × 4 bytes, premultiplied 0xAARRGGBB in native byte order.
  std::string pixels;
};

class Document {
 public:
  // The document in the file at `path`; none when `with` is null or the file is no readable PDF.
  static std::optional<Document> openFile(const std::string& path, const Functions* with = functions());
  // The document in `data`, read in place: the bytes must outlive the document.
  static std::optional<Document> openData(std::string_view data, const Functions* with = functions());

  [[nodiscard]] bool locked() const;
  [[nodiscard]] int pages() const;
  // The UTF-8 text of page `index` (0 is the first); none when the page can't be made.
  [[nodiscard]] std::optional<std::string> pageText(int index) const;
  [[nodiscard]] std::optional<PageSize> pageSize(int index) const;
  // Page `index` drawn antialiased on white at `dpi` dots per inch.
  [[nodiscard]] std::optional<Picture> render(int index, double dpi) const;

 private:
  struct Close {
    const Functions* functions;
    void operator()(TovikPdfDocument* document) const { functions->close(document); }
  };
  Document(const Functions* functions, TovikPdfDocument* document)
      : m_functions(functions), m_document(document, Close{functions}) {}

  const Functions* m_functions;
  std::unique_ptr<TovikPdfDocument, Close> m_document;
};

}  // namespace tovik::pdf
