/*
 * Settles which memory this computer shares with the account, and handles the key that opens it.
 * Requests to settle queue up and run one at a time: settle() first opens an empty memory where
 * that is allowed, settleOpen() gathers the keyring's and the service's answers off the main
 * thread, and decide() turns them into settings, session flags or a join. Beside this runs the
 * sync loop; loops that were stopped are remembered until they have ended, so that a new loop or
 * the removal of the sync folder can wait for them. Without a remote, settling and the key changes
 * do nothing.
 */
#include "TovikKit/memory/AccountMemory.h"

#include <QPointer>

#include "AssistantCore/CryptoLibrary.h"
#include "AssistantCore/Log.h"
#include "MemoryKit/MemoryVault.h"
#include "TovikKit/memory/MemoryOpening.h"
#include "TovikKit/session/Notices.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {

using Kind = MemoryAccess::Problem::Kind;

MemoryAccess::Problem wrongCode() { return {Kind::wrongCode, {}}; }

template <typename T>
using Answer = RemoteResult<T>;

}  // namespace

// What the service answered in step 3 of a settle, stopping at the first failure.
struct AccountMemory::Asked {
  std::optional<MemoryKey> stored;  // the key kept here, read beside the service's answers
  // The keyring did not answer: whether a key is kept here is not known.
  bool keyringUnread = false;
  std::optional<RemoteProblem> failure;
  std::optional<std::optional<std::string>> keptKey;  // set once keptKey() answered
  std::optional<RemoteVault> card;
};

AccountMemory::AccountMemory(Session& session, MemoryOpening& opening, QObject* parent)
    : QObject(parent), m_session(session), m_opening(opening) {
  // Lets the opening stop the sync by itself and wait for it. The hook captures this, so the
  // destructor has to clear it.
  m_opening.stopSync = [this] { return stopCloud(); };
  // A join the disk refused is told in the chat in front as other refused writes are: a settle
  // joins on its own, so the settings may never be looked at.
  m_session.whenRefused(std::string(joinSave), Notices::joinNotSaved());
}

// Both callbacks are cleared before stopCloud(), which would otherwise call onCloudChange while
// the object is going away.
AccountMemory::~AccountMemory() {
  m_offMain.stop();
  m_opening.stopSync = nullptr;
  onCloudChange = nullptr;
  // A pass still saving its agreement gets a moment; quitting waits no longer.
  if (const MemoryCloud::Quiet quiet = stopCloud()) (void)quiet({}, quitLimit);
}

// A session with no account object at all does not count as signed out.
bool AccountMemory::signedOut() const {
  const std::shared_ptr<Account>& account = m_session.account();
  return account && !account->isSignedIn();
}

// Only a missing memory qualifies. One that fails to open for another reason is left alone, so
// nothing empty is opened in its place.
bool AccountMemory::canBringMemoryBackFromAccount() const {
  const auto& problem = m_opening.problem();
  return problem && problem->kind == Kind::missing && memoryRemote && !signedOut();
}

// ---- The sync loop ----

MemoryCloud::Quiet AccountMemory::stopCloud() {
  // With no loop running, a call still hands back the waits left from earlier stops. An empty
  // result means there is nothing to wait for.
  if (m_cloud) {
    m_cloud->stop();
    m_stopping.push_back(m_cloud->quiet());
    m_cloud.reset();
    if (onCloudChange) onCloudChange();
  }
  // Those known to have ended are let go; asking with no time left never waits.
  std::erase_if(m_stopping, [](const MemoryCloud::Quiet& quiet) { return quiet({}, std::chrono::milliseconds(0)); });
  if (m_stopping.empty()) return {};
  // The list is copied, so the wait can run on another thread while m_stopping changes here.
  return [stopping = m_stopping](std::stop_token stop, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (const MemoryCloud::Quiet& quiet : stopping) {
      // All waits share one limit. With 3000 ms in all, if the first takes 2000 the second gets
      // 1000; once the time is used up the rest are asked with 0, which does not wait.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (!quiet(stop, std::max(left, std::chrono::milliseconds(0)))) return false;
    }
    return true;
  };
}

void AccountMemory::keepMemoryInStep() {
  // The new sync's passes wait, on their own thread, for the one stopped here.
  MemoryCloud::Quiet earlier = stopCloud();
  const std::shared_ptr<Memories> memories = m_session.memories();
  if (!m_session.settings().memoryInICloud || signedOut() || !memories || !memoryRemote || !memoryCloudFolder) return;
  MemoryCloud::Hooks hooks = cloudHooks;
  // Set on the copy, so cloudHooks stays as its owner filled it and can be used again for the next
  // loop.
  hooks.earlier = std::move(earlier);
  if (!hooks.now) hooks.now = [&session = m_session] { return session.now(); };
  if (!hooks.timeZone) hooks.timeZone = [&session = m_session] { return session.timeZone(); };
  // The hooks belong to the loop and may be called late, so they look whether the session still
  // exists.
  QPointer<Session> session(&m_session);
  hooks.changed = [session] {
    if (!session) return;
    session->raiseMemoryRevision();
    session->takeInTurns();
  };
  hooks.settled = [session] {
    if (session) session->shareAssistants();
  };
  m_cloud = MemoryCloud::make(memories, memoryRemote, *memoryCloudFolder, std::move(hooks));
  // Listeners hear of the new loop before its first pass is started.
  if (onCloudChange) onCloudChange();
  m_cloud->start(MemoryCloud::interval);
}

void AccountMemory::startEmptyForAccount(std::function<void()> done) {
  if (!m_opening.place) return done();
  m_opening.openEmptyForAccount(std::move(done));
}

void AccountMemory::forgetSyncState(std::function<void()> then) {
  const MemoryCloud::Quiet quiet = stopCloud();
  if (!memoryCloudFolder) return then();
  // Removed once the stopped pass has let go of it, off the main thread.
  m_offMain.run<bool>(
      [quiet, folder = *memoryCloudFolder](std::stop_token stop) {
        // If the pass has not ended within the limit, the folder is left as it is, since the pass
        // may still be writing there. The callback runs in either case.
        if (quiet && !quiet(stop, MemoryOpening::syncStopLimit)) return false;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return true;
      },
      [then = std::move(then)](bool) { then(); });
}

// ---- Settling ----

void AccountMemory::settleMemoryWithAccount(std::function<void()> done) {
  // An empty callback is allowed; nextSettle() checks it before calling.
  m_waiting.push_back(std::move(done));
  if (!m_settling) nextSettle();
}

void AccountMemory::nextSettle() {
  if (m_waiting.empty()) {
    m_settling = false;
    return;
  }
  m_settling = true;
  // Taken off the queue before settle() runs: settle() may finish at once and come back into
  // nextSettle(), which must then find the next request at the front.
  std::function<void()> done = std::move(m_waiting.front());
  m_waiting.pop_front();
  settle([this, done = std::move(done)] {
    // m_settling is still true here, so a settle asked for from inside the callback joins the
    // queue and does not run beside another.
    if (done) done();
    nextSettle();
  });
}

// An open memory goes straight to the comparison with the account. One that is not open is brought
// back only if sync is on and the memory is missing; otherwise this ends without asking the
// service.
void AccountMemory::settle(std::function<void()> finished) {
  if (signedOut() || !memoryRemote) return finished();
  if (m_session.memories()) return settleOpen(std::move(finished));
  if (!m_session.settings().memoryInICloud || !canBringMemoryBackFromAccount()) return finished();
  using Found = std::pair<Answer<std::optional<RemoteVault>>, std::optional<MemoryKey>>;
  m_offMain.run<Found>(
      [remote = memoryRemote, secrets = m_session.secrets()](std::stop_token) {
        return Found{remote->vault(), MemoryAccess::key(*secrets)};
      },
      [this, finished = std::move(finished)](Found found) {
        const auto& [card, key] = found;
        const auto next = [this, finished] {
          // Opening the empty memory may have failed, or been skipped below; with none open there
          // is nothing to compare.
          if (!m_session.memories()) return finished();
          settleOpen(finished);
        };
        // An empty memory is opened only when the key held here is shown to open the account's
        // card. Otherwise the missing memory stays as it is.
        if (card && *card && key && MemoryVault::opens((*card)->check, *key)) return startEmptyForAccount(next);
        next();
      });
}

void AccountMemory::settleOpen(std::function<void()> finished) {
  // The questions go in a fixed order, and the first failure leaves all later fields unset.
  // decide() relies on this: with no failure and the keyring read, keptKey is set, and an empty
  // card means the account holds no vault.
  m_offMain.run<Asked>(
      [remote = memoryRemote, secrets = m_session.secrets()](std::stop_token) {
        Asked asked;
        if (auto text = secrets->secret(MemoryAccess::account); !text) {
          asked.keyringUnread = true;
          return asked;
        } else if (*text) {
          // A stored text that is no valid recovery code leaves the key empty, the same as none
          // stored.
          asked.stored = MemoryKey::fromRecoveryCode(**text);
        }
        if (auto account = remote->account(); !account) {
          asked.failure = account.error();
          return asked;
        }
        auto kept = remote->keptKey();
        if (!kept) {
          asked.failure = kept.error();
          return asked;
        }
        asked.keptKey = std::move(*kept);
        auto card = remote->vault();
        if (!card) {
          asked.failure = card.error();
          return asked;
        }
        asked.card = std::move(*card);
        return asked;
      },
      [this, finished = std::move(finished)](Asked asked) { decide(asked, finished); });
}

void AccountMemory::setChosen() {
  if (!m_session.settings().memoryKeyChosen) {
    m_session.updateSettings([](AppSettings& settings) { settings.memoryKeyChosen = true; });
  }
}

// The order of the tests carries the meaning: unknown answers first, then an account without a
// memory, then the key held here, then the key the service keeps, and last the question for the
// code. Every path must end in finished(), or the settles queued behind this one never run.
void AccountMemory::decide(const Asked& asked, std::function<void()> finished) {
  // An unanswered keyring is no missing key: deciding on it could join the memory into itself.
  if (asked.keyringUnread) {
    log().warn("memory settle: the keyring did not answer; left for the next settle");
    return finished();
  }
  // Done before the failure test, because the service may have answered this and failed only on
  // the vault.
  if (asked.keptKey) m_session.setTovikKeepsMemoryKey(asked.keptKey->has_value());
  if (asked.failure) {
    // Being offline is not reported as a problem; a later settle can ask again.
    if (asked.failure->kind != RemoteProblem::Kind::offline) m_session.setAccountMemoryProblem(settleProblem);
    return finished();
  }
  const AppSettings& settings = m_session.settings();
  // The account has no memory yet. A key choice made earlier, or sync already on, is enough to go
  // ahead; otherwise the user is asked how the key is to be kept.
  if (!asked.card) {
    if (settings.memoryKeyChosen || settings.memoryInICloud) {
      m_session.setAccountMemoryNeedsKeyChoice(false);
      if (!settings.memoryInICloud) m_session.setMemoryInICloud(true);
    } else {
      m_session.setAccountMemoryNeedsKeyChoice(true);
    }
    return finished();
  }
  const RemoteVault& card = *asked.card;
  const std::optional<MemoryKey>& stored = asked.stored;
  // The key held here opens the account's card, so both are already the same memory and no join is
  // needed.
  if (stored && MemoryVault::opens(card.check, *stored)) {
    m_session.setAccountMemoryNeedsKeyChoice(false);
    m_session.setAccountMemoryNeedsCode(false);
    setChosen();
    if (!m_session.settings().memoryInICloud) m_session.setMemoryInICloud(true);
    return finished();
  }
  const std::optional<std::string>& kept = *asked.keptKey;
  const std::optional<MemoryKey> keptKey = kept ? MemoryKey::fromRecoveryCode(*kept) : std::nullopt;
  // The key held here does not fit, but the one the service keeps does, so the join goes ahead
  // without asking for a code.
  if (keptKey && MemoryVault::opens(card.check, *keptKey)) {
    m_session.setAccountMemoryNeedsKeyChoice(false);
    m_session.setAccountMemoryJoining(true);
    QPointer<AccountMemory> self(this);
    m_opening.joinAccountMemory(keptKey->recoveryCode(), [self, finished](MemoryOpening::Outcome joined) {
      // finished leads back into this object's queue, so it must not be called once the object is
      // gone.
      if (!self) return;
      self->m_session.setAccountMemoryJoining(false);
      if (!joined) {
        log().error("Joining the account's memory failed: {}", joined.error().text);
        // A refusal by the disk keeps its own wording and is also told as a refused write; other
        // failures get the general text.
        const bool refused = joined.error().text == MemoryOpening::joinRefusedByDisk;
        self->m_session.setAccountMemoryProblem(refused ? joined.error().text : std::string(settleProblem));
        if (refused) self->m_session.tellRefused(std::string(joinSave), true);
        return finished();
      }
      self->m_session.tellRefused(std::string(joinSave), false);
      self->setChosen();
      self->m_session.setAccountMemoryNeedsCode(false);
      self->m_session.setAccountMemoryProblem(std::nullopt);
      finished();
    });
    return;
  }
  m_session.setAccountMemoryNeedsKeyChoice(false);
  // This overrides what was set above: a kept key that does not open the card is treated as none.
  m_session.setTovikKeepsMemoryKey(false);
  m_session.setAccountMemoryNeedsCode(true);
  m_session.setAccountMemoryProblem(std::nullopt);
  finished();
}

void AccountMemory::bringMemoryBackFromAccount(std::function<void()> done) {
  if (!canBringMemoryBackFromAccount()) {
    if (done) done();
    return;
  }
  QPointer<AccountMemory> self(this);
  // Opening comes first, because settling joins into an open memory. The callback is passed on and
  // runs when that settle is done.
  startEmptyForAccount([self, done = std::move(done)]() mutable {
    if (self) self->settleMemoryWithAccount(std::move(done));
  });
}

// The code is tried on the card before anything is joined. An account without a card gives the
// same answer as a code that does not fit.
void AccountMemory::openAccountMemory(const std::string& code, Done done) {
  if (!memoryRemote) return done({});
  const std::optional<MemoryKey> key = MemoryKey::fromRecoveryCode(code);
  if (!key) return done(std::unexpected(Failure(wrongCode())));
  m_offMain.run<Answer<std::optional<RemoteVault>>>(
      [remote = memoryRemote](std::stop_token) { return remote->vault(); },
      [this, key = *key, done = std::move(done)](Answer<std::optional<RemoteVault>> card) {
        if (!card) return done(std::unexpected(Failure(card.error())));
        if (!*card || !MemoryVault::opens((*card)->check, key)) return done(std::unexpected(Failure(wrongCode())));
        QPointer<AccountMemory> self(this);
        m_opening.joinAccountMemory(key.recoveryCode(), [self, done](MemoryOpening::Outcome joined) {
          if (!self) return;
          if (!joined) {
            // Only a refusal by the disk is raised in the session; every failure goes back to the
            // caller, who asked for this join.
            if (joined.error().text == MemoryOpening::joinRefusedByDisk)
              self->m_session.tellRefused(std::string(joinSave), true);
            return done(std::unexpected(Failure(joined.error())));
          }
          self->m_session.tellRefused(std::string(joinSave), false);
          self->setChosen();
          self->m_session.setAccountMemoryNeedsCode(false);
          self->m_session.setAccountMemoryProblem(std::nullopt);
          done({});
        });
      });
}

void AccountMemory::startNewAccountMemory(Done done) {
  if (!memoryRemote) return done({});
  // The service is asked first, so if it refuses, the sync folder and settings stay untouched.
  m_offMain.run<Answer<void>>([remote = memoryRemote](std::stop_token) { return remote->startNewMemory(); },
                              [this, done = std::move(done)](Answer<void> started) {
                                if (!started) return done(std::unexpected(Failure(started.error())));
                                forgetSyncState([this, done] {
                                  // Both are cleared because decide() takes either one as a choice
                                  // already made. If the settle below then finds no card, it asks
                                  // for the key choice again.
                                  m_session.updateSettings([](AppSettings& settings) {
                                    settings.memoryInICloud = false;
                                    settings.memoryKeyChosen = false;
                                  });
                                  m_session.setAccountMemoryNeedsCode(false);
                                  m_session.setTovikKeepsMemoryKey(false);
                                  settleMemoryWithAccount([done] { done({}); });
                                });
                              });
}

// ---- The key ----

void AccountMemory::readKey(std::function<void(std::optional<MemoryKey>)> then) {
  // The callback is dropped if this object has gone, so callers may use this inside it.
  QPointer<AccountMemory> self(this);
  runOffMain<std::optional<MemoryKey>>(
      m_opening.offMain, [secrets = m_session.secrets()] { return MemoryAccess::key(*secrets); },
      [self, then = std::move(then)](std::optional<MemoryKey> key) {
        if (self) then(std::move(key));
      });
}

void AccountMemory::chooseMemoryKey(bool tovikKeeps, Done done) {
  if (!memoryRemote) return done({});
  readKey([this, tovikKeeps, done = std::move(done)](std::optional<MemoryKey> key) {
    // Looked at again because the remote may have been taken away while the keyring was read.
    if (!memoryRemote || !key) return done({});
    const auto chosen = [this, tovikKeeps, done] {
      m_session.setTovikKeepsMemoryKey(tovikKeeps);
      m_session.updateSettings([](AppSettings& settings) { settings.memoryKeyChosen = true; });
      m_session.setAccountMemoryNeedsKeyChoice(false);
      m_session.setMemoryInICloud(true);
      done({});
    };
    if (!tovikKeeps) return chosen();
    // The service has to accept the key before the choice is recorded; if it refuses, settings and
    // flags stay as they were.
    m_offMain.run<Answer<void>>(
        [remote = memoryRemote, code = key->recoveryCode()](std::stop_token) { return remote->keepKey(code); },
        [chosen, done](Answer<void> kept) {
          if (!kept) return done(std::unexpected(Failure(kept.error())));
          chosen();
        });
  });
}

void AccountMemory::setTovikKeepsMemoryKey(bool on, Done done) {
  if (!memoryRemote) return done({});
  // A code means keep this key and none means forget it, so switching off needs no keyring. The
  // session's flag follows only after the service agreed.
  const auto ask = [this, on](std::optional<std::string> code, Done done) {
    m_offMain.run<Answer<void>>(
        [remote = memoryRemote, code = std::move(code)](std::stop_token) {
          return code ? remote->keepKey(*code) : remote->forgetKey();
        },
        [this, on, done = std::move(done)](Answer<void> answered) {
          if (!answered) return done(std::unexpected(Failure(answered.error())));
          m_session.setTovikKeepsMemoryKey(on);
          done({});
        });
  };
  if (!on) return ask(std::nullopt, std::move(done));
  readKey([this, ask, done = std::move(done)](std::optional<MemoryKey> key) {
    if (!memoryRemote || !key) return done({});
    ask(key->recoveryCode(), done);
  });
}

// Compares with the key stored here, not with the account's card. A malformed code is turned down
// before the keyring is read, and with no stored key the answer is false.
void AccountMemory::opensMemory(const std::string& typed, std::function<void(bool)> done) {
  std::optional<MemoryKey> parsed = MemoryKey::fromRecoveryCode(typed);
  if (!parsed) return done(false);
  readKey([parsed = std::move(*parsed), done = std::move(done)](std::optional<MemoryKey> stored) {
    done(stored && sameSecretBytes(parsed.bytes().data(), stored->bytes().data(), MemoryKey::kSize));
  });
}

void AccountMemory::revealRecoveryCode(std::function<void(std::optional<std::string>)> done) {
  if (!confirmOwner) return done(std::nullopt);
  QPointer<AccountMemory> self(this);
  // The owner is asked before the key is read, so a refusal never touches the keyring. With no way
  // to ask, no code is given out.
  confirmOwner(revealReason, [self, done = std::move(done)](bool confirmed) {
    if (!self || !confirmed) return done(std::nullopt);
    self->readKey([done](std::optional<MemoryKey> key) {
      done(key ? std::optional(key->recoveryCode()) : std::nullopt);
    });
  });
}

}  // namespace tovik
