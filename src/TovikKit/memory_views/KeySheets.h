#pragma once
// The sheets of the memory key. None changes anything itself: each button calls a closure of
// its presenter, which acts through the session's memory work and takes the sheet away.
//   FirstKeySheet: shows the code and asks for its last four characters before "Done";
//     it may offer to let the service keep the key instead.
//   TovikKeepsKeySheet: asks consent to let the service keep a copy of the key.
//   RecoveryCodeSheet: shows, covers, copies and checks the code (RecoveryCodeState); "Done"
//     once the user confirms having saved it.
// Whatever was typed in a sheet goes when the sheet closes.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include <QDialog>
#include <QTimer>

#include "TovikKit/memory_views/RecoveryCodeState.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tovik {

class SymbolView;
class ToneLabel;

class FirstKeySheet : public QDialog {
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

class TovikKeepsKeySheet : public QDialog {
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

class RecoveryCodeSheet : public QDialog {
  Q_OBJECT

 public:
  RecoveryCodeSheet(RecoveryCodeState::Inputs inputs, QWidget* parent);

  RecoveryCodeState& state() { return m_state; }
  QLabel* codeLabel() const { return m_code; }

 protected:
  void done(int result) override;
  void reject() override;

 private:
  void redraw();
  void restartCovering();

  RecoveryCodeState m_state;
  QTimer m_cover;
  QLabel* m_code;
  QPushButton* m_show;
  ToneLabel* m_coveredCaption;
  QLineEdit* m_typed;
  QPushButton* m_check;
  SymbolView* m_checkedSymbol;
  ToneLabel* m_checked;
  QCheckBox* m_saved;
  QPushButton* m_copy;
  QPushButton* m_done;
};

}  // namespace tovik
