/*
 * Keeps a label's text, visibility, font and colour in step with what its owner sets. Text goes
 * through setLine, which compares it with the last one shown to decide whether to announce it.
 * Looks go through restyle, which runs at construction, on a tone change and on the events that
 * may bring other parent colours.
 */
#include "TovikKit/looks/StatusLine.h"

#include <QEvent>

#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/PlainText.h"
#include "TovikKit/looks/Skinned.h"

namespace tovik {

QColor StatusLine::problemRed(const QWidget* widget) {
  return Skinned::isDark(widget) ? QColor::fromRgbF(1.0f, 0.27f, 0.23f) : QColor::fromRgbF(0.85f, 0.16f, 0.13f);
}

StatusLine::StatusLine(Tone tone, QWidget* parent) : QLabel(parent), m_tone(tone) {
  PlainText::keep(this);
  setWordWrap(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  hide();
  restyle();
}

void StatusLine::setLine(const QString& text) {
  if (text.isEmpty()) {
    // Forgetting the text makes it new again: the same problem set after a clear is announced a
    // second time.
    m_shown.clear();
    setVisible(false);
    return;
  }
  const bool fresh = text != m_shown;
  m_shown = text;
  if (QLabel::text() != text) setText(text);
  setVisible(true);
  // Said from the window, which holds the keyboard, not from the line, which never does.
  if (fresh) Announcer::say(this, text);
}

void StatusLine::setTone(Tone tone) {
  if (tone == m_tone) return;
  m_tone = tone;
  restyle();
}

bool StatusLine::event(QEvent* event) {
  if (event->type() == Skinned::changeEventType() || event->type() == QEvent::ParentChange ||
      event->type() == QEvent::Show) {
    restyle();
  }
  return QLabel::event(event);
}

void StatusLine::restyle() {
  // Colours come from the parent: the line's own palette already holds its last tone.
  const QWidget* from = parentWidget() ? parentWidget() : this;
  // Sizing from the line's own font would shrink it at each restyle: a 10 point parent gives 8,
  // but 8 would then give 7.
  setFont(Skinned::textFont(TextStyle::caption, from->font()));
  QColor ink;
  switch (m_tone) {
    case Tone::plain: ink = Skinned::secondaryText(from); break;
    case Tone::problem: ink = problemRed(from); break;
    case Tone::caution: ink = Skinned::caution(from); break;
    case Tone::done: ink = Skinned::positive(from); break;
  }
  QPalette colours = palette();
  // Setting a palette triggers change events and a repaint, so an unchanged colour stops here.
  if (colours.color(QPalette::WindowText) == ink && colours.color(QPalette::Text) == ink) return;
  colours.setColor(QPalette::WindowText, ink);
  colours.setColor(QPalette::Text, ink);
  setPalette(colours);
}

}  // namespace tovik
