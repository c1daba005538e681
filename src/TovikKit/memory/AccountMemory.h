#pragma once
// AccountMemory: keeps the memory on this computer consistent with the memory kept in the
// user's account. After every opening of the memory and every change of the account it asks
// the account what it holds (a settle) and ends in one of four ways: the account holds this
// memory (sync goes on), it holds none yet (sync goes on, or the user is asked who keeps the
// key), it holds another memory whose code the service keeps (this memory is joined into it),
// or another one that needs the recovery code (the user is asked for it). It owns the 30-second
// sync loop (MemoryCloud), the way back for a memory folder that vanished, opening the
// account's memory with a typed code, starting the account's memory anew, the first key
// choice, the service's custody of the code, and revealing the code to the device owner.
//
// Its outcome is written on the Session (accountMemoryNeedsKeyChoice, accountMemoryNeedsCode,
// accountMemoryProblem, tovikKeepsMemoryKey) and the settings (memoryInICloud,
// memoryKeyChosen). A recovery code never goes to the log.
//
// Main thread only. Calls to the memory service block, so they run on a thread of their own
// and their answers are taken back on the main thread; settles run one at a time.

#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QObject>

#include "MemoryDoor/MemoryAccess.h"
#include "MemorySync/MemoryRemote.h"
#include "TovikKit/memory/MemoryCloud.h"
#include "TovikKit/memory/OffMain.h"
#include "TovikKit/memory/PrivateAccess.h"

namespace tovik {

class Session;
class MemoryOpening;

class AccountMemory final : public QObject {
  Q_OBJECT

 public:
  // The sentence shown when a settle failed for any reason but a missing connection.
  // The name a refused join is told under in the chat in front (Session::whenRefused).
  static constexpr std::string_view joinSave = "memory join";
  static constexpr const char* settleProblem =
      "The memory in your account could not be brought to this computer. Nothing here was changed.";
  // How long quitting waits for a stopped pass to save what it agreed.
  static constexpr std::chrono::seconds quitLimit{1};
  // The reason shown by the owner check before the code is revealed.
  static constexpr const char* revealReason = "show your memory key";

  // A typed code that does not open (MemoryAccess wrongCode), a failed join, or the service.
  using Failure = std::variant<MemoryAccess::Problem, RemoteProblem>;
  using Done = std::function<void(std::expected<void, Failure>)>;

  // `opening` opens and joins memories for the session; both must outlive this object.
  AccountMemory(Session& session, MemoryOpening& opening, QObject* parent = nullptr);
  ~AccountMemory() override;

  // ---- Set by the shell ----
  // The account's memory service; none when no account service is configured.
  std::shared_ptr<MemoryRemote> memoryRemote;
  // The folder of the sync's state files.
  std::optional<std::filesystem::path> memoryCloudFolder;
  // Asks the device owner (the shell's polkit check); none answers "not confirmed".
  PrivateAccess::OwnerConfirm confirmOwner;
  // The sync front's threads and timers; defaults (a worker thread, queued calls, QTimer) when
  // unset. The session's clock and time zone are filled in when absent.
  MemoryCloud::Hooks cloudHooks;
  // Told when memoryCloud() changes (a sync started or stopped).
  std::function<void()> onCloudChange;

  // Opens, moves and joins the memory for the session.
  MemoryOpening& opening() const { return m_opening; }
  // The running sync; none while sync is off.
  const std::shared_ptr<MemoryCloud>& memoryCloud() const { return m_cloud; }

  // ---- Settling with the account ----
  // Runs one settle after any settle already running; `done` when it has ended. Never fails:
  // a failure sets the session's accountMemoryProblem (nothing when merely offline).
  void settleMemoryWithAccount(std::function<void()> done = {});
  bool settling() const { return m_settling; }
  // Stops any running sync and starts a new 30-second loop when the switch is on, nobody is
  // signed out, the memory is open, and a service and a sync folder are set.
  void keepMemoryInStep();
  // An account service exists.
  bool canKeepMemoryInICloud() const { return memoryRemote != nullptr; }
  // The memory folder is gone while a key is stored, and the account can bring it back.
  bool canBringMemoryBackFromAccount() const;
  // Starts an empty memory with the stored key and settles, so the sync fills it.
  void bringMemoryBackFromAccount(std::function<void()> done = {});
  // Opens the account's memory here with a typed code, carrying this memory's items over.
  // Errors: wrongCode when the code is none or does not open the account's memory; the
  // service's problem; the join's problem. Nothing here changes on an error.
  void openAccountMemory(const std::string& code, Done done);
  // Asks the service to start the account's memory anew, then settles (which leads to the key
  // choice). Errors: the service's problem, and then nothing has changed.
  void startNewAccountMemory(Done done);

  // ---- The key ----
  // The first choice of who keeps the code; switches sync on. Errors: the service refusing to
  // keep the code, and then nothing has changed.
  void chooseMemoryKey(bool tovikKeeps, Done done);
  // Hands the code to the service or takes it back later. Errors: the service's, and then
  // tovikKeepsMemoryKey keeps its value.
  void setTovikKeepsMemoryKey(bool on, Done done);
  // Whether a typed code is the code of the key in use (compared in constant time).
  void opensMemory(const std::string& typed, std::function<void(bool)> done);
  // The code of the key in use once the device owner confirmed, else none. Never logged.
  void revealRecoveryCode(std::function<void(std::optional<std::string>)> done);
  // The key flows read the keyring off the main thread, through the opening's offMain; each
  // answer comes back on the main thread, and none once this object is gone.

 private:
  struct Asked;
  void nextSettle();
  void settle(std::function<void()> finished);
  void settleOpen(std::function<void()> finished);
  void decide(const Asked& asked, std::function<void()> finished);
  void startEmptyForAccount(std::function<void()> done);
  // Stops the running sync without waiting; the answer waits for every sync stopped so far
  // (none when all have ended).
  MemoryCloud::Quiet stopCloud();
  // Removes the sync's state once the stopped sync has let go of it, then `then`.
  void forgetSyncState(std::function<void()> then);
  bool signedOut() const;
  void setChosen();
  // The key in use, read off the main thread; `then` on the main thread unless this is gone.
  void readKey(std::function<void(std::optional<MemoryKey>)> then);

  Session& m_session;
  MemoryOpening& m_opening;
  std::shared_ptr<MemoryCloud> m_cloud;
  // The work of syncs stopped and not yet known to have ended.
  std::vector<MemoryCloud::Quiet> m_stopping;
  bool m_settling = false;
  std::deque<std::function<void()>> m_waiting;
  OffMain m_offMain{this};
};

}  // namespace tovik
