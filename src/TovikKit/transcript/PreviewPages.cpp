/*
 * Hands the request to the PDF helper with this preview's own file size limit, then folds the
 * helper's failure codes into the fewer Refusal values or repacks its drawing as a Page.
 */
#include "TovikKit/transcript/PreviewPages.h"

#include "PdfModule/PdfText.h"

namespace tovik::PreviewPages {

std::expected<Page, Refusal> page(const std::string& path, int index, double dpi, std::stop_token stop) {
  if (index < 0) return std::unexpected(Refusal::unreadable);
  pdf::PageLimits limits;
  limits.fileBytes = kMaxBytes;
  auto drawn = pdf::drawPage(path, index, dpi, limits, std::move(stop));
  if (!drawn) {
    using Code = pdf::TextFailure::Code;
    // Each case must return: the code after this block reads `drawn` as a success, so a new
    // failure code needs a case here.
    switch (drawn.error().code) {
      case Code::tooLarge:
      case Code::tooLargeFile:
        return std::unexpected(Refusal::tooLarge);
      case Code::tooSlow:
        return std::unexpected(Refusal::tooSlow);
      case Code::tooManyPages:
        return std::unexpected(Refusal::tooManyPages);
      case Code::stopped:
        return std::unexpected(Refusal::stopped);
      case Code::notPDF:
      case Code::noHelper:
        return std::unexpected(Refusal::unreadable);
    }
  }
  // A call that succeeded may still have nothing to show; this check is what keeps Page::pages at
  // 1 or more.
  if (drawn->locked || drawn->pages <= 0 || drawn->width <= 0) return std::unexpected(Refusal::unreadable);
  return Page{static_cast<int>(drawn->pages), Picture{drawn->width, drawn->height, std::move(drawn->pixels)}};
}

}  // namespace tovik::PreviewPages
