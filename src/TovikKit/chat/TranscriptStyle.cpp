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
  static constexpr std::pair<std::string_view, const char*> table[] = {
      {"arrow.triangle.branch", "⎇"},   {"calendar", "📅"},       {"calendar.badge.plus", "📆"},
      {"checklist", "☑"},               {"checkmark.circle", "✔"},   {"clock.arrow.circlepath", "↻"},
      {"doc.badge.plus", "📄"},      {"doc.on.clipboard", "📋"}, {"doc.text", "📄"},
      {"doc.text.magnifyingglass", "🔍"}, {"folder", "📁"},  {"globe", "🌐"},
      {"link", "🔗"},                {"macwindow", "🗔"},      {"magnifyingglass", "🔍"},
      {"note.text", "🗒"},           {"pencil", "✎"},             {"rectangle.dashed", "⬚"},
      {"safari", "🧭"},              {"sparkles", "✨"},           {"lock.fill", "🔒"},
      {"pin.fill", "📌"},            {"paperclip", "📎"},      {"mic", "🎤"},
      {"mic.fill", "🎤"},            {"book.closed", "📕"},    {"text.bubble", "💬"},
      {"exclamationmark.triangle", "⚠"}, {"questionmark.circle", "?"},    {"xmark.circle", "✖"},
      {"arrow.down", "↓"},              {"doc.badge.ellipsis", "📝"},
  };
  for (const auto& [name, text] : table) {
    if (name == symbol) return QString::fromUtf8(text);
  }
  return QStringLiteral("•");
}

}  // namespace tovik::TranscriptStyle
