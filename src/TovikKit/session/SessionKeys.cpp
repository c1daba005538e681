// Back-end keys and the connection check.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "AssistantCore/Text.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/KeySafety.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {

// Keeps track of which keyring accounts hold a back-end key, stores new keys and checks the
// connection. A look-up enters the account in m_checkedAccounts before asking the keyring, so
// repeated calls do not ask twice, and a key it finds reaches m_storedKeys through setStoredKeys.
// Work moved to another thread comes back through appPost, where the m_keyWrites count or the
// first read's taken flag lets an outdated answer be dropped. The connection check runs in the
// background under its own time limit and reports through a queued call.
constexpr const char* kPlainOpenAIAccount = "openai";
constexpr const char* kNetworkFailed = "The network request failed.";

// A failed read, a missing entry and an empty key all become none. A caller that must tell failure
// from absence has to test the read itself, as readKeyOff does.
std::optional<std::string> nonEmpty(const std::expected<std::optional<std::string>, KeychainError>& read) {
  if (!read || !*read || (*read)->empty()) return std::nullopt;
  return **read;
}

ConnectionCheck::Reach reach(const BrainError& error) {
  using Kind = BrainError::Kind;
  if (error.kind == Kind::unreachable || error.kind == Kind::missingAPIKey) return ConnectionCheck::Reach::nothing;
  // The text is compared as well as the kind: a transient error that carries a status, say 503,
  // did get an answer and falls through to badAnswer.
  if (error.kind == Kind::transient && !error.status && error.text == BrainError::kTimedOut) {
    return ConnectionCheck::Reach::noAnswer;
  }
  return ConnectionCheck::Reach::badAnswer;
}

}  // namespace

BackendKind Session::backend() const { return Backends::inUse(m_settings, Edition::personal); }

std::optional<std::string> Session::keyAccount() const { return KeyAccount::name(m_settings, Edition::personal); }

// Writes on the calling thread. A key of whitespace alone trims to empty and is recorded as not
// present; after a refused write the session's record stays as it was.
void Session::setAPIKey(const std::string& key, const std::string& account) {
  const std::string trimmed = text::trimWhitespace(key);
  if (!m_parts.secrets->setSecret(trimmed, account)) return;
  keyStored(account, !trimmed.empty());
}

void Session::keyStored(const std::string& account, bool present) {
  // Tells a look-up begun by readKeyOff before this write that its answer may describe the old
  // key.
  ++m_keyWrites;
  // The keyring answers again.
  m_keyReadFailed = false;
  // A first look-up still out read the key as it was.
  if (m_firstKeyRead && m_firstKeyRead->account == account) m_firstKeyRead->taken = true;
  // The state is now known from the write itself, so later look-ups need not ask the keyring for
  // this account.
  m_checkedAccounts.insert(account);
  std::set<std::string> keys = m_storedKeys;
  if (present) {
    keys.insert(account);
  } else {
    keys.erase(account);
  }
  setStoredKeys(std::move(keys));
}

void Session::storeAPIKey(const std::string& key, const std::string& account, std::function<void(bool stored)> done) {
  const std::string trimmed = text::trimWhitespace(key);
  keyringOff([self = QPointer<Session>(this), secrets = m_parts.secrets, trimmed, account, done] {
    // The store reports nothing of a refused write: it is read back, so a key is never lost.
    bool stored = false;
    if (secrets->setSecret(trimmed, account)) {
      const auto read = secrets->secret(account);
      // An emptied key counts as stored when the entry is gone or empty; any other must read back
      // exactly as trimmed, so " abc " has to come back as "abc".
      stored = read && (trimmed.empty() ? !*read || (*read)->empty() : *read && **read == trimmed);
    }
    appPost(
        [self, account, present = !trimmed.empty(), stored, done] {
          // The session may have gone while the keyring worked; then neither the record nor `done`
          // is touched.
          if (!self) return;
          if (stored) self->keyStored(account, present);
          if (done) done(stored);
        });
  });
}

void Session::keyringOff(std::function<void()> work) {
  // The shell's workers let quitting go on without a keyring call that hangs on a prompt.
  if (m_parts.readKeysOff) {
    m_parts.readKeysOff(std::move(work));
  } else {
    runInBackground([work = std::move(work)](std::stop_token) { work(); });
  }
}

void Session::loadKeyPresence() {
  // Each keystroke of an address names a new account: only where the typing rests is asked.
  m_keyLookUpDue = true;
  // No keyring call happens here; the look-up is only marked as due.
  m_settingsWrite->start();
}

void Session::readKeyOff() {
  const auto account = keyAccount();
  // After one failed read no other account is asked until keyStored clears the flag, so a keyring
  // that does not answer is not asked again and again.
  if (!account || m_keyReadFailed) return;
  // The insert is also the test: it fails when the account was already asked for, even if that
  // answer is still on its way.
  if (!m_checkedAccounts.insert(*account).second) return;
  keyringOff([self = QPointer<Session>(this), secrets = m_parts.secrets, account = *account, writes = m_keyWrites] {
    const auto read = secrets->secret(account);
    appPost(
        [self, account, writes, failed = !read.has_value(), found = nonEmpty(read).has_value()] {
          if (!self) return;
          if (failed) {
            self->m_keyReadFailed = true;
            return;
          }
          // With 4 writes at the start and 5 now, the answer is dropped, since a key removed in
          // between would otherwise show as stored.
          if (!found || writes != self->m_keyWrites) return;
          std::set<std::string> keys = self->m_storedKeys;
          keys.insert(account);
          self->setStoredKeys(std::move(keys));
        });
  });
}

// Reads the keyring on the calling thread, so it can block; readFirstKeyOff does the same work on
// another thread.
void Session::lookUpKey(bool carryOverPlainOpenAIKey) {
  const auto account = keyAccount();
  if (!account) return;
  if (!m_checkedAccounts.insert(*account).second) return;
  SecretStore& secrets = *m_parts.secrets;
  std::optional<std::string> key = nonEmpty(secrets.secret(*account));

  // A key kept under the plain "openai" account belongs to the server stored when the app
  // starts; it moves there once. An address being typed later never receives it.
  if (carryOverPlainOpenAIKey && !key && account->starts_with("openai:") &&
      m_checkedAccounts.insert(kPlainOpenAIAccount).second) {
    if (const auto plain = nonEmpty(secrets.secret(kPlainOpenAIAccount))) {
      // The new entry is written before the plain one is removed, so a refused write leaves the
      // key where it was.
      if (secrets.setSecret(*plain, *account)) {
        (void)secrets.setSecret(std::nullopt, kPlainOpenAIAccount);
        key = plain;
      }
    }
  }
  if (key) {
    std::set<std::string> keys = m_storedKeys;
    keys.insert(*account);
    setStoredKeys(std::move(keys));
  }
}

void Session::readFirstKeyOff() {
  const auto account = keyAccount();
  if (!account) return;
  if (!m_checkedAccounts.insert(*account).second) return;
  auto read = std::make_shared<FirstKeyRead>();
  read->account = *account;
  read->session = this;
  // Kept on the session so that settleFirstKeyRead can wait for it and keyStored can mark it as
  // overtaken.
  m_firstKeyRead = read;
  // Decided before the work is handed over, because the worker must not touch m_checkedAccounts;
  // it reports back through triedPlain instead.
  const bool mayCarry = account->starts_with("openai:") && !m_checkedAccounts.contains(kPlainOpenAIAccount);
  m_parts.readKeysOff([read, secrets = m_parts.secrets, account = *account, mayCarry] {
    std::optional<std::string> key = nonEmpty(secrets->secret(account));
    const bool triedPlain = !key && mayCarry;
    // As at start on this thread: a key under the plain "openai" account moves once.
    if (triedPlain) {
      if (const auto plain = nonEmpty(secrets->secret(kPlainOpenAIAccount))) {
        if (secrets->setSecret(*plain, account)) {
          (void)secrets->setSecret(std::nullopt, kPlainOpenAIAccount);
          key = plain;
        }
      }
    }
    {
      std::lock_guard lock(read->mutex);
      read->finished = true;
      read->found = key.has_value();
      read->triedPlain = triedPlain;
    }
    read->ended.notify_all();
    appPost([read] { if (read->session) read->session->takeFirstKeyRead(); });
  });
}

// Reached from the posted call and from settleFirstKeyRead, whichever comes first; the taken flag
// turns the second into a no-op.
void Session::takeFirstKeyRead() {
  const std::shared_ptr<FirstKeyRead> read = m_firstKeyRead;
  if (!read || read->taken) return;
  bool found = false;
  {
    std::lock_guard lock(read->mutex);
    if (!read->finished) return;
    found = read->found;
    if (read->triedPlain) m_checkedAccounts.insert(kPlainOpenAIAccount);
  }
  read->taken = true;
  if (!found) return;
  std::set<std::string> keys = m_storedKeys;
  keys.insert(read->account);
  setStoredKeys(std::move(keys));
}

// True means that no first read is outstanding. False means the limit passed: the read goes on,
// and its posted call brings the result later.
bool Session::settleFirstKeyRead(std::chrono::milliseconds limit) {
  const std::shared_ptr<FirstKeyRead> read = m_firstKeyRead;
  if (!read || read->taken) return true;
  {
    std::unique_lock lock(read->mutex);
    if (!read->ended.wait_for(lock, limit, [&read] { return read->finished; })) return false;
  }
  // The lock has to be released by now, since takeFirstKeyRead locks the same mutex.
  takeFirstKeyRead();
  return true;
}

std::optional<std::string> Session::backendProblem() const {
  if (auto problem = Notices::baseURLProblem(m_settings)) return problem;
  const auto account = keyAccount();
  // Rests on the stored-key record, so a key not yet looked up raises no problem here.
  if (account && hasAPIKey(*account) && KeySafety::exposesKey(m_settings)) return KeySafety::plainHTTPKey;
  return std::nullopt;
}

void Session::checkConnection(std::function<void(ConnectionCheck)> done, std::chrono::milliseconds limit) {
  // Queued even for an early failure, so `done` does not run before checkConnection has returned.
  auto finish = [this, done](ConnectionCheck result) {
    QMetaObject::invokeMethod(
        this, [done, result = std::move(result)] { done(result); }, Qt::QueuedConnection);
  };
  if (const auto problem = backendProblem()) {
    finish(ConnectionCheck::failed(*problem, ConnectionCheck::Reach::nothing));
    return;
  }
  std::shared_ptr<Brain> brain = m_parts.makeBrain(m_settings);
  if (!brain) {
    finish(ConnectionCheck::failed(kNetworkFailed, ConnectionCheck::Reach::nothing));
    return;
  }
  runInBackground([this, brain = std::move(brain), done, limit](std::stop_token stop) {
    // The back end is stopped when the session goes or when the limit has passed.
    std::stop_source cut;
    std::stop_callback forward(stop, [&cut] { cut.request_stop(); });
    std::atomic<bool> late = false;
    std::jthread clock;
    // A limit of zero or less means no clock, and the check lasts as long as the back end takes.
    if (limit > std::chrono::milliseconds::zero()) {
      clock = std::jthread([&cut, &late, limit](std::stop_token ended) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate is always false, so the wait ends only at the limit or on a stop; the stop
        // test tells the two apart.
        if (wake.wait_for(lock, ended, limit, [] { return false; }) || ended.stop_requested()) return;
        late = true;
        cut.request_stop();
      });
    }
    auto models = brain->checkConnection(cut.get_token());
    if (clock.joinable()) {
      clock.request_stop();
      // The clock thread uses `cut` and `late` by reference, so it must end before they do; after
      // the join `late` is final.
      clock.join();
    }
    // When the session is stopping, `done` is not called.
    if (stop.stop_requested()) return;
    // Only a failure is reworded as a time-out; a good answer that arrives just as the limit
    // passes is kept.
    if (!models && late) models = std::unexpected(BrainError::timedOut());
    QMetaObject::invokeMethod(
        this,
        [this, done, models = std::move(models)] {
          if (models) {
            done(ConnectionCheck::ok(*models));
          } else {
            // Worded with the settings as they are now, not as they were when the check began.
            done(ConnectionCheck::failed(Notices::forError(models.error(), m_settings).text, reach(models.error())));
          }
        },
        Qt::QueuedConnection);
  });
}

}  // namespace tovik
