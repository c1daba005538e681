#pragma once
// Small skinned pieces the memory views share: a label in a text style and a tone, a rounded
// panel filled with a skin colour at some opacity, and a symbol drawn in a tone. Colours are
// read from the skin whenever it changes; nothing is hard-coded.
//
// Main thread only.

#include <functional>
#include <string>
#include <string_view>

#include <QFrame>
#include <QLabel>

#include "TovikKit/looks/Skinned.h"

class QDialog;
class QMessageBox;
class QPushButton;

namespace tovik {

enum class Tone { primary, secondary, accent, caution, positive, onAccent };

[[nodiscard]] QColor toneColour(const QWidget* widget, Tone tone);

// A wrapping label in one text style and tone.
class ToneLabel : public QLabel {
  Q_OBJECT

 public:
  ToneLabel(const QString& text, TextStyle style, Tone tone, QWidget* parent = nullptr);
  void setTone(Tone tone);
  void setBold(bool bold);
  void setMonospaced(bool mono);

 protected:
  bool event(QEvent* event) override;

 private:
  void restyle();
  TextStyle m_style;
  Tone m_tone;
  bool m_bold = false;
  bool m_mono = false;
};

// A frame with rounded corners, filled with a tone at an opacity.
class RoundedPanel : public QFrame {
  Q_OBJECT

 public:
  RoundedPanel(Tone fill, double opacity, double radius, QWidget* parent = nullptr);
  void setRadius(double radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Tone m_fill;
  double m_opacity;
  double m_radius;
};

// One of the views' symbols ("lock.fill", "pin.fill", "clock.arrow.circlepath", ...) in a tone.
class SymbolView : public QWidget {
  Q_OBJECT

 public:
  SymbolView(std::string name, Tone tone, int side, QWidget* parent = nullptr);
  void setSymbol(std::string name, Tone tone);
  const std::string& symbol() const { return m_name; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string m_name;
  Tone m_tone;
  int m_side;
};

// A dialog is a window of its own, which takes no palette from the window below: it wears
// that window's skin, and follows it when it changes.
void wearParentsSkin(QDialog* dialog);

// Runs `colour` on `widget` now and each time its skin changes: for colours a widget sets on
// itself, which a new skin would not reach.
void followSkin(QWidget* widget, std::function<void(QWidget*)> colour);

// A push button without a frame, in a text style and tone (the views' "borderless" buttons).
QPushButton* plainButton(const QString& title, TextStyle style, QWidget* parent, Tone tone = Tone::accent);
// Colours a button as the window's default, prominent action (accent fill).
void makeProminent(QPushButton* button);
// A UTF-8 text for a view.
QString viewText(std::string_view text);
// The fixed-width font at the size of `base`.
QFont monospacedFont(const QFont& base);
// A window-modal confirmation with Cancel and one button of `role`; `yes` runs when that
// button is chosen, `no` on any other way out. Deletes itself when closed.
QMessageBox* askFirst(QWidget* parent, const QString& title, const QString& message, const QString& button,
                      int role, std::function<void()> yes, std::function<void()> no);

}  // namespace tovik
