#pragma once
// StatusLine: the one kind of line that shows a problem or a verdict in a window (a form's
// refusal, a check's result, a key another program holds). It shows its text as plain text,
// caption-sized in its tone's colour, and hides while it has none. Each new text is said to a
// screen reader as it comes, once, while the window is on screen; the same text set again says
// nothing, so a view may set it at every refresh. Its accessible name is its text.
//
// Main thread only.

#include <QLabel>
#include <QString>

namespace tovik {

class StatusLine : public QLabel {
  Q_OBJECT

 public:
  enum class Tone { plain, problem, caution, done };

  explicit StatusLine(Tone tone, QWidget* parent = nullptr);

  // Shows `text`, said as it comes; an empty text hides the line.
  void setLine(const QString& text);
  void setTone(Tone tone);
  [[nodiscard]] Tone tone() const { return m_tone; }

  // The red of a problem for `widget`'s light or dark appearance.
  [[nodiscard]] static QColor problemRed(const QWidget* widget);

 protected:
  bool event(QEvent* event) override;

 private:
  void restyle();

  Tone m_tone;
  // What the line showed last: a text set again is not said again.
  QString m_shown;
};

}  // namespace tovik
