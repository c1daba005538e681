#include "TovikKit/transcript/PreviewPages.h"

#include <sys/stat.h>

#include <algorithm>

#include "PdfModule/PdfLibrary.h"

namespace tovik::PreviewPages {

namespace {

std::optional<pdf::Document> open(const std::string& path, const pdf::Functions* functions) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxBytes) return std::nullopt;
  auto document = pdf::Document::openFile(path, functions);
  if (!document || document->locked()) return std::nullopt;
  return document;
}

}  // namespace

std::optional<int> count(const std::string& path) { return count(path, pdf::functions()); }

std::optional<Picture> page(const std::string& path, int index, double dpi) {
  return page(path, index, dpi, pdf::functions());
}

std::optional<int> count(const std::string& path, const pdf::Functions* pdf) {
  auto document = open(path, pdf);
  if (!document) return std::nullopt;
  return document->pages();
}

std::optional<Picture> page(const std::string& path, int index, double dpi, const pdf::Functions* pdf) {
  auto document = open(path, pdf);
  if (!document || index < 0 || index >= document->pages()) return std::nullopt;
  auto size = document->pageSize(index);
  if (!size) return std::nullopt;
  // Keep huge pages within kMaxSide by lowering the resolution.
  const double longest = std::max(size->width, size->height);
  if (longest > 0) dpi = std::min(dpi, kMaxSide * 72.0 / longest);
  auto drawn = document->render(index, dpi);
  if (!drawn) return std::nullopt;
  return Picture{drawn->width, drawn->height, std::move(drawn->pixels)};
}

}  // namespace tovik::PreviewPages
