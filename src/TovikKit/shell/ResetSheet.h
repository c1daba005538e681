#pragma once
// ResetSheet: the confirmation before a factory reset. It says what will be erased, offers to
// copy the memory key first, lets the user also delete a memory folder kept elsewhere and the
// account, and asks for "RESET" typed exactly. Erasing asks the device owner first; a reset
// that works never comes back here (the app relaunches), one that fails shows why.
//
// ResetSheetState holds what the sheet shows and allows; the sheet is a thin view over it.
// Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "TovikKit/looks/Sheet.h"

#include "TovikKit/shell/OwnerCheckProblem.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QProgressBar;

namespace tovik {

struct ResetSheetState {
  std::string typed;
  bool alsoAccount = false;
  bool alsoMemory = false;
  bool copied = false;
  bool working = false;
  // The step under way while working ("Signing out…").
  std::string step;
  std::optional<std::string> problem;

  static constexpr const char* word = "RESET";
  // Case and spaces matter: only the word itself, and never twice at once.
  bool canErase() const { return typed == word && !working; }
};

class ResetSheet final : public Sheet {
  Q_OBJECT

 public:
  // Asks the owner; an answer with a problem (the check could not be made) is shown in the sheet.
  using Progress = std::function<void(std::string step)>;
  using Done = std::function<void(std::optional<std::string> problem)>;
  using OwnerConfirm = std::function<void(const std::string& reason, std::function<void(OwnerAnswer)> done)>;
  struct Parts {
    // The account exists and is signed in.
    bool signedIn = false;
    // The memory is open (its key can be copied).
    bool memoryOpen = false;
    // The memory folder kept outside the data home, when the settings name one.
    std::optional<std::string> elsewhere;
    OwnerConfirm confirmOwner;
    // Copies the memory key's recovery code for 90 seconds; false when there is none.
    std::function<bool()> copyKey;
    // Resets with (delete the account, delete the memory folder), telling each step through
    // `progress`; calls `done` only on failure, with the sentence to show. Returns at once.
    std::function<void(bool account, bool memory, Progress progress, Done done)> run;
  };

  static constexpr const char* eraseReason = "erase everything Tovik keeps";
  static constexpr const char* keyReason = "show your memory key";

  explicit ResetSheet(Parts parts, QWidget* parent = nullptr);

  const ResetSheetState& state() const { return m_state; }
  void setTyped(const std::string& typed);
  void copyKey();
  void erase();

 protected:
  bool event(QEvent* event) override;

 private:
  void refresh();
  // The quieter lines, the warning and the problem in the skin's colours, readable on its background.
  void recolour();
  // A line in the quieter caption colour.
  QLabel* secondary(const QString& words);

  Parts m_parts;
  ResetSheetState m_state;
  QLineEdit* m_typed = nullptr;
  QCheckBox* m_account = nullptr;
  QCheckBox* m_memory = nullptr;
  QPushButton* m_copy = nullptr;
  QPushButton* m_erase = nullptr;
  QProgressBar* m_progress = nullptr;
  QLabel* m_step = nullptr;
  QLabel* m_problem = nullptr;
  QLabel* m_warning = nullptr;
  std::vector<QLabel*> m_quieter;
};

}  // namespace tovik
