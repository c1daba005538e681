#pragma once
// Small skinned building blocks of the sections both windows show (the settings window's panes
// and the setup journey): a titled section on a raised surface, and captions in the secondary,
// red, orange or green tone. Colours come from the skin whenever it changes.
//
// Main thread only.

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>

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

// The red of error lines for `widget`'s light or dark appearance.
[[nodiscard]] QColor errorRed(const QWidget* widget);

}  // namespace tovik
