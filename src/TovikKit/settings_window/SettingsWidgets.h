#pragma once
// Small skinned building blocks of the settings window's panes: a titled section on a raised
// surface, captions in the secondary, red, orange or green tone, and the slot that hosts a
// section another part of the app builds. Colours come from the skin whenever it changes.
//
// Main thread only.

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>

class QPlainTextEdit;
class QVBoxLayout;

namespace tovik {

enum class CaptionTone { secondary, error, warning, success };

// A caption-size label in one tone; wraps over as many lines as it needs.
class Caption : public QLabel {
  Q_OBJECT

 public:
  Caption(const QString& text, CaptionTone tone, QWidget* parent = nullptr);
  void setTone(CaptionTone tone);
  [[nodiscard]] CaptionTone tone() const { return m_tone; }

 protected:
  bool event(QEvent* event) override;

 private:
  void restyle();
  CaptionTone m_tone;
};

// A section of a pane: an optional headline title over a rounded surface holding its rows.
class SettingsSection : public QFrame {
  Q_OBJECT

 public:
  explicit SettingsSection(const QString& title, QWidget* parent = nullptr);
  void setTitle(const QString& title);
  [[nodiscard]] QString title() const;
  // Where the section's rows go.
  [[nodiscard]] QVBoxLayout* rows() const { return m_rows; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* m_title;
  QVBoxLayout* m_rows;
};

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

// The red of error lines for `widget`'s light or dark appearance.
[[nodiscard]] QColor errorRed(const QWidget* widget);

}  // namespace tovik
