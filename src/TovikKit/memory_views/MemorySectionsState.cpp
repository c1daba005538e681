/*
 * Holds the decisions behind the memory settings pane: which layout applies, what each control
 * shows, and which sheet should be up. Facts about the memory, sync and key are read afresh from
 * the session and the account, while the steps of a flow live here as codes and flags that the
 * view turns into sheets. Account calls for a key flow go through reveal(), which fetches the
 * recovery code, or act(), which carries out a key choice and records its problem. Each answer
 * first checks a weak copy of m_alive, so one that comes after this object is gone touches
 * nothing.
 */
#include "TovikKit/memory_views/MemorySectionsState.h"

#include "MemoryDoor/KeyWords.h"
#include "TovikKit/memory/MemoryOpening.h"
#include "TovikKit/session/Session.h"

namespace tovik {

MemorySectionsState::MemorySectionsState(Session& session, AccountMemory& account, std::function<void()> openYourMemory)
    : m_session(session), m_account(account), m_openYourMemory(std::move(openYourMemory)) {}

void MemorySectionsState::changed() {
  if (onChange) onChange();
}

// The order matters: the later tests only mean something once a memory is open and the account has
// a remote. With no remote the result is nothing, even if the session says a code is needed.
MemorySectionsState::Layout MemorySectionsState::layout() const {
  if (!m_session.memories()) return Layout::notOpen;
  if (!m_account.memoryRemote) return Layout::nothing;
  if (m_session.accountMemoryNeedsCode() || m_session.accountMemoryNeedsKeyChoice()) return Layout::waiting;
  return Layout::syncAndKey;
}

// ---- "Memory" ----

bool MemorySectionsState::canBringBack() const { return m_account.canBringMemoryBackFromAccount(); }

void MemorySectionsState::bringBack() {
  std::weak_ptr<bool> alive = m_alive;
  // The weak pointer is tested before this is used, because the answer may come after the pane has
  // closed.
  m_account.bringMemoryBackFromAccount([this, alive] {
    if (alive.lock()) changed();
  });
}

// ---- "Folder" ----

std::string MemorySectionsState::folder() const {
  // The local shared pointer keeps the memory alive while its folder is read.
  const std::shared_ptr<Memories> memories = m_session.memories();
  return memories ? memories->folder().string() : std::string();
}

// A move has two stages, the look at the chosen folder and the copy; both count, so the button
// stays disabled across them.
bool MemorySectionsState::moving() const { return m_checkingFolder || m_account.opening().busy(); }

void MemorySectionsState::keepElsewhere() {
  if (moving()) return;
  const std::string before = folder();
  std::weak_ptr<bool> alive = m_alive;
  // Raised before the call, so a second press is refused from the start, even while the folder
  // panel is open.
  m_checkingFolder = true;
  MemoryFolder::choose(false, m_session, m_account.opening(), folderPanel,
                       [this, alive, before](std::optional<MemoryFolder::Outcome> outcome) {
                         if (!alive.lock()) return;
                         m_checkingFolder = false;
                         if (!outcome) return;
                         // Overwrites the earlier result, so a successful move also clears an old
                         // problem.
                         m_folderProblem = outcome->problem;
                         changed();
                         // Another computer that sees the new folder will ask for the code: offer it at once.
                         if (!outcome->problem && m_session.memories() && folder() != before) {
                           // Asked for only if the folder really changed; choosing the current one
                           // again shows no code. The flag makes the sheet say that the memory has
                           // just moved.
                           reveal([this](std::string code) {
                             m_shownCode = std::move(code);
                             m_justMoved = true;
                           });
                         }
                       });
  // The folder is looked at, then copied, off the main thread: the section shows it meanwhile.
  if (moving()) changed();
}

// ---- "Sync" ----

bool MemorySectionsState::syncOn() const { return m_session.settings().memoryInICloud; }

// Switching off takes effect at once. Switching on does so only if a key choice was made before;
// otherwise the setting stays as it is and the recovery code is fetched for the first-key sheet.
void MemorySectionsState::setSyncOn(bool on) {
  if (!on) {
    m_session.setMemoryInICloud(false);
  } else if (m_session.settings().memoryKeyChosen) {
    m_session.setMemoryInICloud(true);
  } else {
    // The setting waits for the first key choice, which turns sync on.
    reveal([this](std::string code) { m_firstCode = std::move(code); });
  }
  changed();
}

std::optional<std::string> MemorySectionsState::accountProblem() const { return m_session.accountMemoryProblem(); }

bool MemorySectionsState::joining() const { return m_session.accountMemoryJoining(); }

std::optional<MemorySectionsState::SyncStatus> MemorySectionsState::syncStatus() const {
  const std::shared_ptr<MemoryCloud>& cloud = m_account.memoryCloud();
  if (!cloud) return std::nullopt;
  using Kind = MemoryCloud::State::Kind;
  const MemoryCloud::State& state = cloud->state();
  SyncStatus status;
  status.busy = state.kind == Kind::starting || state.kind == Kind::working;
  status.words = cloud->words();
  // Two kinds of stop need a decision from the user, so the button offers that decision in place
  // of a plain sync.
  if (state.kind == Kind::stopped && state.stop == MemoryCloud::Stop::manyDeletions) {
    status.button = SyncButton::removeHereToo;
    status.buttonTitle = "Remove them here too";
  } else if (state.kind == Kind::stopped && state.stop == MemoryCloud::Stop::folderEmptied) {
    status.button = SyncButton::bringBack;
    status.buttonTitle = "Bring it back";
  } else {
    status.buttonTitle = "Sync now";
    // Stopped for another memory in the account, the cloud runs no pass on it: a press would do nothing.
    const bool held = state.kind == Kind::stopped && state.stop == MemoryCloud::Stop::differentMemory;
    // While working, busy is true and the button is off; after a stop for another reason than
    // differentMemory it is on, so the user can try again.
    status.buttonEnabled = !status.busy && !held;
  }
  return status;
}

void MemorySectionsState::syncAction() {
  // Worked out again at the press, since the cloud may have moved on since the button was drawn.
  const auto status = syncStatus();
  const std::shared_ptr<MemoryCloud>& cloud = m_account.memoryCloud();
  if (!status || !cloud || !status->buttonEnabled) return;
  std::weak_ptr<bool> alive = m_alive;
  const auto done = [this, alive] {
    if (alive.lock()) changed();
  };
  // The first argument is set only for bringing back and the second only for removing here, so a
  // plain sync asks for neither.
  switch (status->button) {
    case SyncButton::removeHereToo: cloud->sync(false, true, done); break;
    case SyncButton::bringBack: cloud->sync(true, false, done); break;
    case SyncButton::syncNow: cloud->sync(false, false, done); break;
  }
  changed();
}

void MemorySectionsState::recoverOrStartNew() {
  if (m_openYourMemory) m_openYourMemory();
}

// ---- "Key" ----

std::optional<bool> MemorySectionsState::tovikKeeps() const { return m_session.tovikKeepsMemoryKey(); }

std::string MemorySectionsState::keyFooter() const {
  // An unknown answer is not equal to true and so gets the text for off.
  return std::string(tovikKeeps() == true ? KeyWords::settingOn : KeyWords::settingOff);
}

void MemorySectionsState::setTovikKeeps(bool on) {
  // The dereference needs a known value, so keyToggleEnabled() has to be tested first. Beyond this
  // only a flag is raised: the key setting changes once the sheet that follows is confirmed.
  if (!keyToggleEnabled() || on == *tovikKeeps()) return;
  if (on) {
    m_consenting = true;
  } else {
    m_forgetting = true;
  }
  changed();
}

// Needs both a forgetting that succeeded here and a known answer of false, so the note goes away
// if Tovik keeps the key again.
bool MemorySectionsState::showsMayHaveBeenCopied() const { return m_forgotten && tovikKeeps() == false; }

void MemorySectionsState::showRecoveryCode() {
  reveal([this](std::string code) {
    m_shownCode = std::move(code);
    m_justMoved = false;
  });
}

void MemorySectionsState::opensMemory(const std::string& typed, std::function<void(bool)> answer) {
  std::weak_ptr<bool> alive = m_alive;
  m_account.opensMemory(typed, [alive, answer = std::move(answer)](bool opens) {
    if (alive.lock()) answer(opens);
  });
}

// ---- Flows ----

void MemorySectionsState::reveal(std::function<void(std::string)> then) {
  // A second request is dropped, not queued, so its handler never runs.
  if (working()) return;
  ++m_working;
  changed();
  std::weak_ptr<bool> alive = m_alive;
  // A refused owner check or no stored key ends here, silently.
  m_account.revealRecoveryCode([this, alive, then = std::move(then)](std::optional<std::string> code) {
    if (!alive.lock()) return;
    --m_working;
    // The handler runs before changed(), so the redraw already finds the code it stored.
    if (code) then(std::move(*code));
    changed();
  });
}

// Runs one key change at the account. Unlike reveal() it does not test working(), so two can
// overlap; m_working is a count for that reason, going 1, 2, 1 and reaching 0 only when both have
// answered.
void MemorySectionsState::act(std::function<void(AccountMemory::Done)> work, std::function<void()> succeeded) {
  m_problem.reset();
  ++m_working;
  changed();
  std::weak_ptr<bool> alive = m_alive;
  work([this, alive, succeeded = std::move(succeeded)](std::expected<void, AccountMemory::Failure> outcome) {
    if (!alive.lock()) return;
    --m_working;
    if (outcome) {
      if (succeeded) succeeded();
    } else {
      // Null when the failure is of another type, which then counts as a general problem.
      const auto* remote = std::get_if<RemoteProblem>(&outcome.error());
      if (remote && remote->kind == RemoteProblem::Kind::offline) {
        m_problem = std::string(KeyWords::offline);
      } else if (!m_problem) {
        // Set only if nothing is there, so the general text does not replace an offline notice
        // from an overlapping call.
        m_problem = genericProblem;
      }
    }
    changed();
  });
}

void MemorySectionsState::firstSaved() {
  // Cleared before act(), whose first changed() then takes the sheet down while the account works.
  m_firstCode.reset();
  act([this](AccountMemory::Done done) { m_account.chooseMemoryKey(false, std::move(done)); });
}

void MemorySectionsState::firstLetTovikKeep() {
  m_firstCode.reset();
  // Nothing is sent to the account yet: the consent sheet replaces the code sheet, and
  // consentFirstConfirmed() makes the choice.
  m_consentingFirst = true;
  changed();
}

void MemorySectionsState::firstCancelled() {
  // No choice was made, so sync stays as it was and the view's box returns to that value.
  m_firstCode.reset();
  changed();
}

void MemorySectionsState::forgetSaved() {
  m_forgetCode.reset();
  // m_forgotten is set only when the account reports success; after a failure the problem line
  // appears instead.
  act([this](AccountMemory::Done done) { m_account.setTovikKeepsMemoryKey(false, std::move(done)); },
      [this] { m_forgotten = true; });
}

void MemorySectionsState::forgetCancelled() {
  m_forgetCode.reset();
  changed();
}

void MemorySectionsState::shownClosed() {
  m_shownCode.reset();
  m_justMoved = false;
  changed();
}

void MemorySectionsState::consentConfirmed() {
  m_consenting = false;
  act([this](AccountMemory::Done done) { m_account.setTovikKeepsMemoryKey(true, std::move(done)); });
}

void MemorySectionsState::consentCancelled() {
  m_consenting = false;
  changed();
}

void MemorySectionsState::consentFirstConfirmed() {
  m_consentingFirst = false;
  act([this](AccountMemory::Done done) { m_account.chooseMemoryKey(true, std::move(done)); });
}

void MemorySectionsState::consentFirstCancelled() {
  m_consentingFirst = false;
  changed();
}

void MemorySectionsState::forgetShowCode() {
  // Lowered first so the alert goes. The key is still kept at this point: only forgetSaved() gives
  // it up, so a refused code request leaves everything as it was.
  m_forgetting = false;
  reveal([this](std::string code) { m_forgetCode = std::move(code); });
  changed();
}

void MemorySectionsState::forgetDismissed() {
  m_forgetting = false;
  changed();
}

}  // namespace tovik
