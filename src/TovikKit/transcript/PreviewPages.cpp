#include "TovikKit/transcript/PreviewPages.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace tovik::PreviewPages {

namespace {

std::unique_ptr<poppler::document> open(const std::string& path) {
  static std::once_flag once;
  // Damaged files are ordinary input; Poppler would report each fault on stderr.
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxBytes) return nullptr;
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
  if (!document || document->is_locked()) return nullptr;
  return document;
}

}  // namespace

std::optional<int> count(const std::string& path) {
  auto document = open(path);
  if (!document) return std::nullopt;
  return document->pages();
}

std::optional<Picture> page(const std::string& path, int index, double dpi) {
  auto document = open(path);
  if (!document || index < 0 || index >= document->pages()) return std::nullopt;
  std::unique_ptr<poppler::page> page(document->create_page(index));
  if (!page) return std::nullopt;
  // Keep huge pages within kMaxSide by lowering the resolution.
  const poppler::rectf box = page->page_rect();
  const double longest = std::max(box.width(), box.height());
  if (longest > 0) dpi = std::min(dpi, kMaxSide * 72.0 / longest);
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_paper_color(0xFFFFFFFF);
  renderer.set_image_format(poppler::image::format_argb32);
  poppler::image image = renderer.render_page(page.get(), dpi, dpi);
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
  Picture picture;
  picture.width = image.width();
  picture.height = image.height();
  const size_t row = static_cast<size_t>(picture.width) * 4;
  picture.pixels.resize(row * static_cast<size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    std::memcpy(picture.pixels.data() + row * static_cast<size_t>(y),
                image.const_data() + static_cast<size_t>(image.bytes_per_row()) * static_cast<size_t>(y), row);
  }
  return picture;
}

}  // namespace tovik::PreviewPages
