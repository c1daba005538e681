#pragma once
// MemorySectionsState: the memory pane of the settings window without a widget. It decides
// which sections show (the memory is not open; nothing without an account service; the
// waiting note while the account's memory needs a code or a key choice; else "Sync" and
// "Key"), words them, and runs the small key flows: the first key choice when sync is turned
// on, consent to key custody, deleting the service's copy, and showing the recovery code.
// Every code shown was first revealed to the confirmed device owner. It persists nothing:
// changes go through the session and AccountMemory. A code leaves this state as soon as its
// sheet closes.
//
// Main thread only. The session and the account memory must outlive it. The keyring and the
// folder are read off the main thread: meanwhile working() (or moving()) says so, and an
// answer arriving after this state or its sheet went is dropped.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TovikKit/memory/AccountMemory.h"
#include "TovikKit/memory_views/MemoryFolder.h"

namespace tovik {

class Session;

class MemorySectionsState {
 public:
  enum class Layout { notOpen, nothing, waiting, syncAndKey };
  enum class SyncButton { syncNow, removeHereToo, bringBack };
  struct SyncStatus {
    bool busy = false;  // a pass is starting or working
    std::string words;
    SyncButton button = SyncButton::syncNow;
    std::string buttonTitle;
    bool buttonEnabled = true;
  };

  static constexpr const char* genericProblem = "That could not be done just now. Try again.";

  MemorySectionsState(Session& session, AccountMemory& account, std::function<void()> openYourMemory);

  std::function<void()> onChange;

  Layout layout() const;

  // ---- "Memory" (not open) ----
  bool canBringBack() const;
  void bringBack();

  // ---- "Folder" (the memory is open) ----
  // Where the memory is kept; empty while it is not open.
  std::string folder() const;
  // Asks for a folder to keep the memory in (MemoryFolder::choose, not restoring): one that
  // holds a memory is taken, an empty one gets a whole copy. A failure is the folder's problem.
  MemoryFolder::Panel folderPanel;
  // A move (or another operation on the memory) is under way off the main thread.
  bool moving() const;
  void keepElsewhere();
  const std::optional<std::string>& folderProblem() const { return m_folderProblem; }

  // ---- "Sync" ----
  bool syncOn() const;
  // Off at any time; on only once the key question is settled, else the first key flow.
  void setSyncOn(bool on);
  std::optional<std::string> accountProblem() const;
  // A settle is adding this computer's notes to the account's memory.
  bool joining() const;
  std::optional<SyncStatus> syncStatus() const;
  void syncAction();
  void recoverOrStartNew();

  // ---- "Key" ----
  std::optional<bool> tovikKeeps() const;
  bool keyToggleEnabled() const { return tovikKeeps().has_value() && !working(); }
  std::string keyFooter() const;
  void setTovikKeeps(bool on);
  bool showsMayHaveBeenCopied() const;
  void showRecoveryCode();
  // Answers on the main thread whether a typed key opens this memory, unless this state is gone.
  void opensMemory(const std::string& typed, std::function<void(bool)> answer);
  // A key flow waits for the owner, the keyring or the service: the key's buttons wait too.
  bool working() const { return m_working > 0; }

  // ---- The sheets and the alert: up while their member is set ----
  const std::optional<std::string>& firstCode() const { return m_firstCode; }
  const std::optional<std::string>& forgetCode() const { return m_forgetCode; }
  const std::optional<std::string>& shownCode() const { return m_shownCode; }
  // The shown code follows a move of the memory to another folder.
  bool shownAfterMove() const { return m_justMoved; }
  bool consenting() const { return m_consenting; }
  bool consentingFirst() const { return m_consentingFirst; }
  bool forgetting() const { return m_forgetting; }
  const std::optional<std::string>& problem() const { return m_problem; }

  // First-key sheet.
  void firstSaved();
  void firstLetTovikKeep();
  void firstCancelled();
  // Second first-key sheet, before the service's copy is deleted.
  void forgetSaved();
  void forgetCancelled();
  // Recovery code sheet.
  void shownClosed();
  // Consent sheet A (the key toggle) and B (from the first-key sheet).
  void consentConfirmed();
  void consentCancelled();
  void consentFirstConfirmed();
  void consentFirstCancelled();
  // The forget alert.
  void forgetShowCode();
  void forgetDismissed();

 private:
  void changed();
  void reveal(std::function<void(std::string)> then);
  // Runs a key action; its failure becomes the problem line, its success runs `succeeded`.
  void act(std::function<void(AccountMemory::Done)> work, std::function<void()> succeeded = {});

  Session& m_session;
  AccountMemory& m_account;
  const std::function<void()> m_openYourMemory;

  std::optional<std::string> m_firstCode;
  std::optional<std::string> m_forgetCode;
  std::optional<std::string> m_shownCode;
  bool m_justMoved = false;
  bool m_consenting = false;
  bool m_consentingFirst = false;
  bool m_forgetting = false;
  std::optional<std::string> m_folderProblem;
  std::optional<std::string> m_problem;
  bool m_forgotten = false;
  int m_working = 0;
  bool m_checkingFolder = false;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tovik
