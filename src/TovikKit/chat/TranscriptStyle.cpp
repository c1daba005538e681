#include "TovikKit/chat/TranscriptStyle.h"

namespace tovik::TranscriptStyle {

namespace {
QColor with(QColor c, double opacity) {
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}
}  // namespace

QColor orange(double opacity) { return with(QColor::fromRgb(255, 149, 0), opacity); }
QColor green(double opacity) { return with(QColor::fromRgb(52, 199, 89), opacity); }
QColor red(double opacity) { return with(QColor::fromRgb(255, 59, 48), opacity); }

QString glyph(std::string_view symbol) {
  // Marks of the ordinary text fonts only: an emoji is a box on a desktop without a colour
  // emoji font.
  static constexpr std::pair<std::string_view, const char*> table[] = {
      {"arrow.triangle.branch", "⎇"}, {"checklist", "☑"},     {"checkmark.circle", "✔"},
      {"clock.arrow.circlepath", "↻"}, {"pencil", "✎"},       {"rectangle.dashed", "⬚"},
      {"exclamationmark.triangle", "⚠"}, {"questionmark.circle", "?"}, {"xmark.circle", "✖"},
      {"arrow.down", "↓"},
  };
  for (const auto& [name, text] : table) {
    if (name == symbol) return QString::fromUtf8(text);
  }
  return QStringLiteral("•");
}

}  // namespace tovik::TranscriptStyle
