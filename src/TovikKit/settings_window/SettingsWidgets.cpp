#include "TovikKit/settings_window/SettingsWidgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "AssistantCore/Text.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

QColor errorRed(const QWidget* widget) {
  return Skinned::isDark(widget) ? QColor::fromRgbF(1.0f, 0.27f, 0.23f) : QColor::fromRgbF(0.85f, 0.16f, 0.13f);
}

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
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, ink);
  colours.setColor(QPalette::Text, ink);
  colours.setColor(QPalette::Link, Skinned::accent(from));
  setPalette(colours);
}

NotesEditor::NotesEditor(const QString& accessibleName, const QString& hint, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  m_editor = new QPlainTextEdit(this);
  m_editor->setAccessibleName(accessibleName);
  m_editor->setMinimumHeight(110);
  m_editor->setTabChangesFocus(true);
  m_editor->setFont(Skinned::font(SkinDesign::mono, m_editor->font()));
  column->addWidget(m_editor);
  auto* footer = new QHBoxLayout;
  m_hint = new Caption(hint, CaptionTone::secondary, this);
  m_count = new Caption({}, CaptionTone::secondary, this);
  m_count->setWordWrap(false);
  m_count->setAlignment(Qt::AlignRight | Qt::AlignTop);
  footer->addWidget(m_hint, 1, Qt::AlignTop);
  footer->addWidget(m_count, 0, Qt::AlignTop);
  column->addLayout(footer);
  connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
    count();
    emit edited(m_editor->toPlainText());
  });
  count();
}

void NotesEditor::setHint(const QString& hint) { m_hint->setText(hint); }

void NotesEditor::showText(const QString& text) {
  if (m_editor->toPlainText() == text) return;
  const QSignalBlocker block(m_editor);
  m_editor->setPlainText(text);
  count();
}

void NotesEditor::count() {
  m_count->setText(QString("%1 / 4000").arg(text::characterCount(m_editor->toPlainText().toStdString())));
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

SectionSlot::SectionSlot(const QString& accessibleName, QWidget* parent) : QWidget(parent) {
  setAccessibleName(accessibleName);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void SectionSlot::setSection(QWidget* section) {
  if (m_section == section) return;
  delete m_section;
  m_section = section;
  if (section) layout()->addWidget(section);
}

}  // namespace tovik
