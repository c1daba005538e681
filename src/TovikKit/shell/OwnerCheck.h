#pragma once
// OwnerCheck: asks the system to confirm that the person at the computer is its owner before
// the app shows or copies the memory key, opens private memory items or erases everything;
// and puts a secret on the clipboard for a short time only.
//
// The confirmation is polkit's: the action "com.tovik.app.confirm-owner" (authentication as
// oneself, see com.tovik.app.confirm-owner.policy beside this file, installed to
// /usr/share/polkit-1/actions) checked with user interaction allowed, so the desktop's
// polkit agent asks for the login password. Only an explicit "authorized" confirms: no
// polkit, no agent, a refusal, a cancellation, an error or no answer within the time limit
// all mean "not confirmed". When the check could not be made at all (no bus, no polkit, an
// unknown action, no agent, an error), the answer names the problem, so the asking window can
// say why in one sentence; `confirm` shows that sentence itself, over the active window.
//
// Use (the shell): one for the run;
//   ownerCheck.confirm("show your memory key", [](bool ok) { if (ok) ... });
//   ownerCheck.copyBriefly(keyText, 90);
// Session's `confirmOwner` hook is a call of `confirm`.
//
// Main thread only; `confirm` never blocks, and `done` runs on the main thread exactly once.

#include <chrono>
#include <functional>
#include <string>

#include <QObject>

#include "TovikKit/shell/OwnerCheckProblem.h"

namespace tovik {

class OwnerCheck final : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // The polkit action asked for.
    std::string actionID = "com.tovik.app.confirm-owner";
    // How long a prompt may stay open before the check gives up (and withdraws it).
    std::chrono::milliseconds timeLimit = std::chrono::minutes(3);
    // The address of the bus polkit is on; empty for the system bus.
    std::string busAddress;
  };

  explicit OwnerCheck(QObject* parent = nullptr) : OwnerCheck(Options{}, parent) {}
  explicit OwnerCheck(Options options, QObject* parent = nullptr);

  // Asks for the owner's confirmation; `reason` is a short verb phrase in lower case
  // ("erase everything Tovik keeps") that the prompt may show. `done(true)` only when
  // polkit answered authorized.
  // When the check could not be made, a message over the active window says why.
  void confirm(const std::string& reason, std::function<void(bool)> done);
  // As confirm, but hands the problem to the caller and shows nothing.
  void ask(const std::string& reason, std::function<void(OwnerAnswer)> done);

  // Puts `text` on the clipboard and clears it after `seconds`, unless something else was
  // copied meanwhile. Returns at once.
  void copyBriefly(const std::string& text, double seconds);

 private:
  const Options m_options;
  // Counts clipboard changes, standing for the pasteboard's change count.
  unsigned long m_clipboardChanges = 0;
  unsigned long m_nextCheck = 0;
};

}  // namespace tovik
