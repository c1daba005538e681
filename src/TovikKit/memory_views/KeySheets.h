#pragma once
// The sheets of the memory key. None changes anything itself: each button calls a closure of
// its presenter, which acts through the session's memory work and takes the sheet away.
//   FirstKeySheet: shows the code and asks for its last four characters before "Done";
//     it may offer to let the service keep the key instead.
//   TovikKeepsKeySheet: asks consent to let the service keep a copy of the key.
//   RecoveryCodeSheet: shows, covers, copies and checks the code (RecoveryCodeState); "Done"
//     once the user confirms having saved it.
// Whatever was typed in a sheet goes when the sheet closes. Each wears the skin of the window
// it covers and is as tall as its content at its width, scrolling where the screen is shorter.
// A text that changes (the code, covered or not; the check's result) is read by screen readers
// as what it says: its accessible description names what it is.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include <QDialog>

#include "TovikKit/looks/Sheet.h"
#include <QTimer>

#include "TovikKit/memory_views/MemoryLook.h"
#include "TovikKit/memory_views/RecoveryCodeState.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tovik {


// What the key sheets share: the skin of the window below, a fixed width, and a height that
// follows the content.
class KeySheet : public Sheet {
  Q_OBJECT

 public:
  // The content's height at the sheet's width, before the screen's room limits it.
  int contentHeight() const;

 protected:
  KeySheet(int width, QWidget* parent);
  // The column the sheet's content goes in.
  QVBoxLayout* column() const { return m_column; }
  // Fits the height to the content once the layout has run (queued: many changes, one fit).
  void refit();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void fitHeight();
  QScrollArea* m_scroll;
  QWidget* m_body;
  QVBoxLayout* m_column;
  bool m_fitQueued = false;
};

class FirstKeySheet : public KeySheet {
  Q_OBJECT

 public:
  struct Inputs {
    std::string code;
    std::string words;
    std::function<void()> saved;
    std::function<void()> letTovikKeep;  // unset: not offered
    std::function<void()> cancel;
    std::function<void(const std::string&)> copyBriefly;
  };

  FirstKeySheet(Inputs inputs, QWidget* parent);

  QLineEdit* field() const { return m_typed; }
  QPushButton* doneButton() const { return m_done; }
  QPushButton* copyButton() const { return m_copy; }

 protected:
  void done(int result) override;

 private:
  const Inputs m_inputs;
  QLineEdit* m_typed;
  QPushButton* m_copy;
  QPushButton* m_done;
  bool m_answered = false;
};

class TovikKeepsKeySheet : public KeySheet {
  Q_OBJECT

 public:
  TovikKeepsKeySheet(std::function<void()> confirm, std::function<void()> cancel, QWidget* parent);

 protected:
  void done(int result) override;

 private:
  std::function<void()> m_confirm;
  std::function<void()> m_cancel;
  bool m_confirmed = false;
};

class RecoveryCodeSheet : public KeySheet {
  Q_OBJECT

 public:
  RecoveryCodeSheet(RecoveryCodeState::Inputs inputs, QWidget* parent);

  RecoveryCodeState& state() { return m_state; }
  QLabel* codeLabel() const { return m_code; }
  QLabel* checkedLabel() const { return m_checked; }
  QPushButton* checkButton() const { return m_check; }
  // Shown while a check waits for its answer.
  QProgressBar* checkingBar() const { return m_checking; }

 protected:
  void done(int result) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void redraw();
  void restartCovering();

  RecoveryCodeState m_state;
  bool m_quitting = false;  // the program is quitting: the sheet no longer holds it
  QTimer m_cover;
  QLabel* m_code;
  QPushButton* m_show;
  ToneLabel* m_coveredCaption;
  QLineEdit* m_typed;
  QPushButton* m_check;
  QProgressBar* m_checking;
  SymbolView* m_checkedSymbol;
  ToneLabel* m_checked;
  QCheckBox* m_saved;
  QPushButton* m_copy;
  QPushButton* m_done;
};

}  // namespace tovik
