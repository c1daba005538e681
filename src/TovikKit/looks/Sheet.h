#pragma once
// Sheet: the one form of a sheet over a window (a form, a card, a question, the day's view).
// It takes the skin of the window it is over before its contents are built, so what they draw
// with is that skin's; it takes the keyboard as it opens, its controls are in its Tab order and
// Escape closes it (as a dialog's do). A sheet that comes while the user may be typing in the
// window below opens with showQuietly(): the keyboard stays below, and a screen reader is told
// its words with the key that moves the keyboard into it (F6 in the window below, ahead of what
// that key does there while the sheet is open).
//
// Main thread only.

#include <QDialog>
#include <QPointer>
#include <QString>

namespace tovik {

class Sheet : public QDialog {
  Q_OBJECT

 public:
  // Skinned as `parent`'s window is (the system skin without a parent).
  explicit Sheet(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  // Shows the sheet without taking the keyboard from the window below, says `said` and the
  // key that reaches the sheet in that window, and makes that key move the keyboard into the
  // sheet while it is open. Requires: a parent.
  void showQuietly(const QString& said);

  // What follows a quiet sheet's words: "Press F6 to go to it."
  [[nodiscard]] static QString reachHint();
  // Moves the keyboard into the sheet: raised, made active, the focus on its first control
  // unless one inside has it already.
  void takeKeyboard();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool m_quiet = false;
  // The window a quiet sheet is over, whose F6 it takes.
  QPointer<QWidget> m_below;
};

}  // namespace tovik
