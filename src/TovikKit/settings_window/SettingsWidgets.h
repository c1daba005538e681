#pragma once
// Small skinned building blocks of the settings window's panes: the slot that hosts a section
// another part of the app builds, and the notes editor. The titled section and the captions
// are shared with the setup journey (sections/SectionWidgets.h).
//
// Main thread only.

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>

#include "TovikKit/sections/SectionWidgets.h"

class QPlainTextEdit;
class QVBoxLayout;

namespace tovik {

// Hosts a section built elsewhere (voice, connections, memory, account); empty until given one.
class SectionSlot : public QWidget {
  Q_OBJECT

 public:
  explicit SectionSlot(const QString& accessibleName, QWidget* parent = nullptr);
  // Takes ownership of `section` (null empties the slot); the previous one is deleted.
  void setSection(QWidget* section);
  [[nodiscard]] QWidget* section() const { return m_section; }

 private:
  QPointer<QWidget> m_section;
};

// The notes editor of an assistant or a project: a monospaced editor at least 110 high over a
// footer with the hint and the count ("120 / 4000"). It cuts nothing; each edit the user
// makes is handed on through `edited`.
class NotesEditor : public QWidget {
  Q_OBJECT

 public:
  NotesEditor(const QString& accessibleName, const QString& hint, QWidget* parent = nullptr);
  void setHint(const QString& hint);
  // Shows `text` unless the editor already does; no `edited` for it.
  void showText(const QString& text);
  [[nodiscard]] QPlainTextEdit* editor() const { return m_editor; }

 signals:
  void edited(const QString& text);

 private:
  void count();

  QPlainTextEdit* m_editor;
  Caption* m_hint;
  Caption* m_count;
};

}  // namespace tovik
