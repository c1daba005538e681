#pragma once
// The C interface of libtovik-pdf.so, the module that holds Poppler. The program opens it at
// the first PDF it reads (PdfLibrary.h), so only plain C types cross: the two sides share no
// C++ library state. Buffers the module returns are released with tovik_pdf_free.

#include <stddef.h>

#define TOVIK_PDF_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TovikPdfDocument TovikPdfDocument;

// The document in the file at `path`; null when it can't be read as a PDF.
TOVIK_PDF_EXPORT TovikPdfDocument* tovik_pdf_open_file(const char* path);
// The document in `data`, which is read in place and must outlive it; null when unreadable.
TOVIK_PDF_EXPORT TovikPdfDocument* tovik_pdf_open_data(const char* data, size_t size);
TOVIK_PDF_EXPORT void tovik_pdf_close(TovikPdfDocument* document);

// 1 when the document needs a password to be read.
TOVIK_PDF_EXPORT int tovik_pdf_locked(const TovikPdfDocument* document);
// The number of pages; 0 for a locked document, whose pages can't be read.
TOVIK_PDF_EXPORT int tovik_pdf_pages(const TovikPdfDocument* document);

// The UTF-8 text of page `index` (0 is the first), `*size` bytes long; null when the page
// can't be made.
TOVIK_PDF_EXPORT char* tovik_pdf_page_text(const TovikPdfDocument* document, int index, size_t* size);
// 1 with the page's size in points; 0 when the page can't be made.
TOVIK_PDF_EXPORT int tovik_pdf_page_size(const TovikPdfDocument* document, int index, double* width,
                                         double* height);
// Page `index` drawn antialiased on white at `dpi`: rows of `*width` × 4 bytes, premultiplied
// 0xAARRGGBB in native byte order; null when nothing could be drawn.
TOVIK_PDF_EXPORT unsigned char* tovik_pdf_render(const TovikPdfDocument* document, int index, double dpi,
                                                 int* width, int* height);

TOVIK_PDF_EXPORT void tovik_pdf_free(void* buffer);

#ifdef __cplusplus
}
#endif
