/*
 * Builds the notes editor with its character count, and the slot that swaps one hosted section for
 * another. User edits run through textChanged to the count and then to edited; text set by the
 * program takes showText, which keeps edited silent.
 */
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
  // Equal text is left alone because setPlainText would reset the cursor and the undo history, for
  // instance when the user's own edit comes back from the settings.
  if (m_editor->toPlainText() == text) return;
  const QSignalBlocker block(m_editor);
  m_editor->setPlainText(text);
  // The blocked signal would have updated the count, so it is done here.
  count();
}

void NotesEditor::count() {
  m_count->setText(QString("%1 / 4000").arg(text::characterCount(m_editor->toPlainText().toStdString())));
}

SectionSlot::SectionSlot(const QString& accessibleName, QWidget* parent) : QWidget(parent) {
  setAccessibleName(accessibleName);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void SectionSlot::setSection(QWidget* section) {
  // Without this, handing in the current section again would delete it and then add the deleted
  // widget.
  if (m_section == section) return;
  delete m_section;
  m_section = section;
  if (section) layout()->addWidget(section);
}

}  // namespace tovik
