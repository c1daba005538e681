#pragma once
// YourMemoryState: the recover-or-start view without a widget. When the account holds a
// memory this computer cannot open, the user types its recovery code (and the memory is
// brought here) or starts fresh; when this memory first goes to the account, the user reveals
// its code to save it and proves it by its last four characters, or lets the service keep it.
// Every decision is AccountMemory's; the flow's end is told through `done` (true: the
// account's memory arrived here). A typed code is forgotten once it opened the memory and
// when the flow ends; a revealed code when the flow ends.
//
// Main thread only. The session and the account memory must outlive it. The keyring and the
// service answer off the main thread: meanwhile working() says so, and an answer arriving
// after this state went is dropped.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <QMetaObject>

#include "TovikKit/memory/AccountMemory.h"

namespace tovik {

class Session;

class YourMemoryState {
 public:
  enum class Page { choose, code, bringing, newMemory };
  using OffMain = std::function<void(std::function<void(std::stop_token)>)>;

  struct Hooks {
    // Runs `step` after `delay` (the bring-back's polling); a QTimer when unset.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    // A monotonic clock; steady_clock when unset.
    std::function<std::chrono::steady_clock::time_point()> now;
    // The clipboard that clears itself.
    std::function<void(const std::string&)> copyBriefly;
    // Runs blocking work off the main thread; the shell's worker, stopped at quit. Unset: a thread
    // of its own (runApart).
    OffMain offMain;
  };

  static constexpr std::chrono::milliseconds pollEvery{200};
  // How often, at most, the memory's items are counted while it is brought back: a count looks
  // at every file of the folder.
  static constexpr std::chrono::seconds countEvery{2};

  YourMemoryState(Session& session, AccountMemory& account, std::function<void(bool)> done, Hooks hooks = {});
  ~YourMemoryState();

  std::function<void()> onChange;

  Page page() const { return m_page; }
  const std::optional<std::string>& code() const { return m_code; }
  const std::optional<std::string>& problem() const { return m_problem; }
  bool confirmingFresh() const { return m_confirmingFresh; }
  bool consenting() const { return m_consenting; }
  // How many items the open memory held when last counted: off the main thread, when the
  // bring-back begins, when the memory changes and at most every `countEvery` while it runs.
  int64_t arrived() const { return m_arrived; }
  // What the bring-back is doing: adding this computer's notes to the account's memory (the
  // join), bringing the account's here, or sending this computer's to the account.
  enum class Phase { joining, receiving, sending };
  Phase phase() const;
  // The share fetched in the running pass; none while not counted.
  std::optional<double> fetched() const;
  // The share of this computer's notes sent in the running pass; none while none are sent.
  std::optional<double> sent() const;
  // "Not now" shows while a sentence stands or the page is not bringing.
  bool offersNotNow() const { return m_problem.has_value() || m_page != Page::bringing; }
  // The owner, the keyring or the service is being asked for a reveal or a key choice.
  bool working() const { return m_working > 0; }

  const std::string& typed() const { return m_typed; }
  void setTyped(const std::string& typed) { m_typed = typed; }
  bool canOpen() const;
  const std::string& lastFour() const { return m_lastFour; }
  void setLastFour(const std::string& typed) { m_lastFour = typed; }
  bool canFinish() const;
  // The window closed: what was typed goes.
  void forgetTyped() {
    m_typed.clear();
    m_lastFour.clear();
  }

  void recover();
  void startFresh();
  void confirmFresh();
  void dismissFresh();
  // Hands the text as typed (not trimmed) to the account.
  void open(const std::string& text);
  void reveal();
  void saved();
  void letTovikKeep();
  void consentAgreed();
  void consentDeclined();
  void notNow();
  void copyCode();

  static std::string words(const AccountMemory::Failure& failure);

 private:
  void changed();
  void act(std::function<void(AccountMemory::Done)> work, std::function<void()> succeeded);
  void bringBack(std::chrono::steady_clock::time_point started);
  void count();
  void finish(bool recovered);

  Session& m_session;
  AccountMemory& m_account;
  std::function<void(bool)> m_done;
  Hooks m_hooks;
  Page m_page;
  std::optional<std::string> m_code;
  std::optional<std::string> m_problem;
  bool m_confirmingFresh = false;
  bool m_consenting = false;
  std::string m_typed;
  std::string m_lastFour;
  int64_t m_arrived = 0;
  int m_working = 0;
  // A typed code is joining the account's memory: its answer is not back yet.
  bool m_joining = false;
  bool m_counting = false;
  bool m_countAgain = false;
  std::optional<std::chrono::steady_clock::time_point> m_counted;
  QMetaObject::Connection m_memoryChanges;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tovik
