#include "TovikKit/sections/SectionWidgets.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "TovikKit/looks/PlainText.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/StatusLine.h"
#include "TovikKit/looks/TextInks.h"

namespace tovik {

QColor errorRed(const QWidget* widget) { return StatusLine::problemRed(widget); }

Caption::Caption(const QString& text, CaptionTone tone, QWidget* parent) : QLabel(parent), m_tone(tone) {
  PlainText::keep(this);
  setText(text);
  setWordWrap(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  restyle();
}

void Caption::setTone(CaptionTone tone) {
  if (tone == m_tone) return;
  m_tone = tone;
  restyle();
}

bool Caption::event(QEvent* event) {
  if (event->type() == Skinned::changeEventType() || event->type() == QEvent::ParentChange ||
      event->type() == QEvent::Show) {
    restyle();
  }
  return QLabel::event(event);
}

void Caption::restyle() {
  // Colours come from the parent: the caption's own palette already holds its last tone.
  const QWidget* from = parentWidget() ? parentWidget() : this;
  setFont(Skinned::textFont(TextStyle::caption, from->font()));
  QColor ink;
  switch (m_tone) {
    case CaptionTone::secondary: ink = Skinned::secondaryText(from); break;
    case CaptionTone::error: ink = errorRed(from); break;
    case CaptionTone::warning: ink = Skinned::caution(from); break;
    case CaptionTone::success: ink = Skinned::positive(from); break;
  }
  // A tone's colour is the skin's; as a caption's small words it must still read on its ground.
  ink = Skinned::readableText(ink, from, kCaptionContrast);
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, ink);
  colours.setColor(QPalette::Text, ink);
  colours.setColor(QPalette::Link, Skinned::accent(from));
  setPalette(colours);
}

SettingsSection::SettingsSection(const QString& title, QWidget* parent) : QFrame(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 10, 12, 12);
  outer->setSpacing(6);
  m_title = PlainText::label(title, this);
  m_title->setFont(Skinned::textFont(TextStyle::headline, font()));
  m_title->setVisible(!title.isEmpty());
  outer->addWidget(m_title);
  m_rows = new QVBoxLayout;
  m_rows->setSpacing(8);
  outer->addLayout(m_rows);
  setAccessibleName(title);
}

void SettingsSection::setTitle(const QString& title) {
  // Set again at each refresh of a pane: unchanged, a screen reader is told nothing.
  if (title == m_title->text() && accessibleName() == title) return;
  m_title->setText(title);
  m_title->setVisible(!title.isEmpty());
  setAccessibleName(title);
}

QString SettingsSection::title() const { return m_title->text(); }

void SettingsSection::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = std::clamp(Skinned::of(this).radius, 4.0, 10.0);
  // Halfway between the window and the raised surface, so fields (drawn on the surface) show.
  const QColor window = Skinned::background(this);
  const QColor raised = Skinned::surface(this);
  const QColor fill = QColor::fromRgbF((window.redF() + raised.redF()) / 2, (window.greenF() + raised.greenF()) / 2,
                                       (window.blueF() + raised.blueF()) / 2);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

}  // namespace tovik
