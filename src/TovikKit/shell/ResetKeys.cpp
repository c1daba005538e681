/*
 * Takes the items a reset left out of the keyring and holds stores back from them meanwhile. start
 * reads the batches from a small JSON file, puts them in the shared State and passes run a loop
 * that calls removeNow until a listing shows none left; the loop then deletes the file, empties
 * due and wakes the waiters. Stores from awaited look at due on each call, so start comes before
 * the first read. Loop and stores share ownership of the State and may outlive this object.
 */
#include "TovikKit/shell/ResetKeys.h"

#include <algorithm>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QThread>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/JSONValue.h"
#include "AssistantCore/Log.h"
#include "Storage/KeychainSecretStore.h"

namespace tovik {

namespace fs = std::filesystem;

namespace {

// An error rather than an empty value: secret answering nullopt would read as a key that was never
// stored.
KeychainError stillDue() { return KeychainError::unanswered("the keys a reset left are still being removed"); }

// Waits until nothing is due or the deadline passed; true when nothing is due.
bool awaitRemoval(ResetKeys::State& state) {
  std::unique_lock lock(state.mutex);
  // The condition is tested before any wait, so an empty list answers true even past the deadline.
  // The deadline is one point in time for all readers: with 10 s given at the start, one that
  // comes after 7 s waits at most 3.
  if (state.changed.wait_until(lock, state.deadline, [&] { return state.due.empty(); })) return true;
  if (!std::exchange(state.readersWentOn, true)) {
    log().warn("The keys a reset left are still in the keyring; they are not read until they are removed");
  }
  return false;
}

class AwaitingSecretStore final : public SecretStore {
 public:
  AwaitingSecretStore(std::string service, std::shared_ptr<SecretStore> store, std::shared_ptr<ResetKeys::State> state)
      : m_service(std::move(service)), m_store(std::move(store)), m_state(std::move(state)) {}

  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    if (!clear(name)) return std::unexpected(stillDue());
    return m_store->secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    // A new key written now would go with the removal still to come.
    if (!clear(name)) return std::unexpected(stillDue());
    return m_store->setSecret(value, name);
  }

 private:
  // Waits for the whole list, not just the batch that covers the name, since the worker empties
  // due in one step.
  bool clear(std::string_view name) {
    {
      // Released at the end of this block: awaitRemoval takes the same mutex, and locking it twice
      // on one thread would deadlock.
      std::lock_guard lock(m_state->mutex);
      if (std::ranges::none_of(m_state->due, [&](const ResetKeys::Batch& b) { return b.covers(m_service, name); })) {
        return true;
      }
    }
    // The main thread never waits here: it gets the refusal at once.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
      std::lock_guard lock(m_state->mutex);
      m_state->readersWentOn = true;
      return false;
    }
    return awaitRemoval(*m_state);
  }

  const std::string m_service;
  const std::shared_ptr<SecretStore> m_store;
  const std::shared_ptr<ResetKeys::State> m_state;
};

}  // namespace

// The service must match in full, the name only at its end: {"app", ".key"} covers "memory.key" of
// "app" but not "memory.key2".
bool ResetKeys::Batch::covers(std::string_view inService, std::string_view name) const {
  return inService == service && name.ends_with(endingIn);
}

// The batches must keep within what marked accepts, or the file reads as damaged: 1 to 8 of them,
// no empty service, texts of up to 200 bytes. Eight with two full texts come to 3200 bytes,
// leaving 896 of the 4096 for the JSON around them.
std::expected<void, std::error_code> ResetKeys::mark(const fs::path& file, const std::vector<Batch>& batches) {
  JSONValue list = JSONValue::array();
  for (const Batch& batch : batches) {
    list.push(JSONValue::object({{"service", JSONValue(batch.service)}, {"endingIn", JSONValue(batch.endingIn)}}));
  }
  return writeFileAtomically(file, JSONValue::object({{"keys", list}}).serialized());
}

std::optional<std::vector<ResetKeys::Batch>> ResetKeys::marked(const fs::path& file, const std::vector<Batch>& fallback) {
  auto bytes = readRegularFile(file, kLargestMark);
  if (!bytes) {
    // Only a missing file means nothing is due. Any other failure counts as a mark, since taking
    // it for none would hand out keys the reset meant to remove.
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    log().warn("The mark of keys a reset left could not be read ({}); the reset's own keys are removed",
               bytes.error().message());
    return fallback;
  }
  const auto json = JSONValue::parse(*bytes);
  const JSONValue* list = json && json->isObject() ? json->get("keys") : nullptr;
  std::vector<Batch> batches;
  bool whole = list && list->isArray() && !list->arrayValue()->empty() && list->arrayValue()->size() <= kMostBatches;
  if (whole) {
    for (const JSONValue& item : *list->arrayValue()) {
      const JSONValue* service = item.isObject() ? item.get("service") : nullptr;
      const JSONValue* ending = item.isObject() ? item.get("endingIn") : nullptr;
      const std::string* s = service ? service->stringValue() : nullptr;
      const std::string* e = ending ? ending->stringValue() : nullptr;
      // An empty endingIn passes, as it stands for a whole service. One bad item drops the entire
      // list, good ones included, in favour of the fallback.
      if (!s || !e || s->empty() || s->size() > kLongestText || e->size() > kLongestText) {
        whole = false;
        break;
      }
      batches.push_back(Batch{*s, *e});
    }
  }
  if (!whole) {
    log().warn("The mark of keys a reset left is not one the app wrote; the reset's own keys are removed");
    return fallback;
  }
  return batches;
}

bool ResetKeys::unmark(const fs::path& file) {
  std::error_code failed;
  fs::remove(file, failed);
  if (failed) log().warn("The mark of keys a reset left could not be removed: {}", failed.message());
  return !failed;
}

ResetKeys::Keyring ResetKeys::desktop() {
  return Keyring{
      .list = [](const std::string& service) { return KeychainSecretStore(service).listed(); },
      .remove = [](const std::string& service,
                   const std::string& name) { return KeychainSecretStore(service).setSecret(std::nullopt, name); },
  };
}

ResetKeys::Outcome ResetKeys::removeNow(const Keyring& keyring, const std::vector<Batch>& batches) {
  Outcome outcome;
  std::vector<std::string> services;
  for (const Batch& batch : batches) {
    if (std::ranges::find(services, batch.service) == services.end()) services.push_back(batch.service);
  }
  auto covered = [&](const std::string& service, const std::string& name) {
    return std::ranges::any_of(batches, [&](const Batch& b) { return b.covers(service, name); });
  };
  for (const std::string& service : services) {
    // A keyring that cannot be listed is not one without keys.
    auto names = keyring.list(service);
    if (!names) {
      outcome.error = names.error();
      // The other services are still tried; the error alone keeps removed false.
      continue;
    }
    for (const std::string& name : *names) {
      if (!covered(service, name)) continue;
      // Whatever is not removed shows in the listing below.
      if (auto gone = keyring.remove(service, name); !gone && !outcome.error) outcome.error = gone.error();
    }
    auto left = keyring.list(service);
    if (!left) {
      if (!outcome.error) outcome.error = left.error();
      continue;
    }
    for (const std::string& name : *left) {
      if (covered(service, name)) outcome.left.emplace_back(service, name);
    }
  }
  // Both are needed. If a removal fails but the item is gone from the second listing, this pass
  // still counts as failed; a later one finds nothing to remove and can succeed.
  outcome.removed = !outcome.error && outcome.left.empty();
  if (!outcome.removed && !outcome.error) outcome.error = KeychainError{0, "tovik-keychain", "items were left"};
  return outcome;
}

ResetKeys::Outcome ResetKeys::removeWithin(Keyring keyring, std::vector<Batch> batches, std::chrono::milliseconds limit,
                                           std::stop_token stop, std::function<void()> landedLate) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any ended;
    std::optional<Outcome> outcome;
    bool gaveUp = false;
  };
  auto shared = std::make_shared<Shared>();
  // Detached: a keyring that does not answer holds this thread, never the caller; it owns
  // what it uses.
  std::thread([shared, keyring = std::move(keyring), batches = std::move(batches),
               landedLate = std::move(landedLate)] {
    Outcome outcome = removeNow(keyring, batches);
    bool late;
    {
      std::lock_guard lock(shared->mutex);
      // Read under the lock that stores the outcome, so either the caller gets the outcome or this
      // thread sees that it gave up, never both.
      late = shared->gaveUp;
      shared->outcome = outcome;
    }
    shared->ended.notify_all();
    if (late && outcome.removed && landedLate) landedLate();
  }).detach();
  std::unique_lock lock(shared->mutex);
  // A stop request ends the wait early, but an outcome already stored is still returned.
  if (shared->ended.wait_for(lock, stop, limit, [&] { return shared->outcome.has_value(); })) {
    return *shared->outcome;
  }
  shared->gaveUp = true;
  Outcome unanswered;
  unanswered.error = KeychainError::unanswered("no answer within the keyring's limit");
  return unanswered;
}

void ResetKeys::start(Due due, const Run& run) {
  auto batches = marked(due.mark, due.fallback);
  if (!batches || batches->empty()) {
    // A damaged mark with nothing to fall back on names nothing to remove.
    if (batches) unmark(due.mark);
    return;
  }
  {
    std::lock_guard lock(m_state->mutex);
    // Filled before run is called, so a reader that comes before the worker begins is already held
    // back.
    m_state->due = *batches;
    m_state->deadline = due.readersDeadline;
  }
  log().info("Removing the keys a reset left in the keyring");
  run([state = m_state, due = std::move(due), batches = std::move(*batches)](std::stop_token quit) {
    std::string said;
    while (!quit.stop_requested()) {
      int nudges;
      {
        std::lock_guard lock(state->mutex);
        // Noted before the removal: if a nudge raises 2 to 3 while the keyring is being asked, the
        // wait below sees the difference and the next try follows without a pause.
        nudges = state->nudges;
      }
      const Outcome outcome = removeNow(due.keyring, batches);
      if (outcome.removed) {
        // The mark goes only once the keyring took the removal.
        unmark(due.mark);
        log().info("The keys a reset left are removed");
        bool refused;
        {
          std::lock_guard lock(state->mutex);
          // Comes after unmark: a key written by a store let through while the file still stood
          // would be removed at the next start.
          state->due.clear();
          refused = state->readersWentOn;
        }
        state->changed.notify_all();
        if (refused && due.landed) due.landed();
        return;
      }
      const std::string why = outcome.error ? outcome.error->detail : std::string();
      // Logged only when the reason changes, so a keyring that keeps failing the same way gives
      // one line, not one per try.
      if (std::exchange(said, why) != why) log().warn("The keys a reset left could not be removed yet: {}", why);
      std::unique_lock lock(state->mutex);
      state->changed.wait_for(lock, quit, due.every, [&] { return state->nudges != nudges; });
    }
  });
}

bool ResetKeys::isDue() const {
  std::lock_guard lock(m_state->mutex);
  return !m_state->due.empty();
}

bool ResetKeys::awaitForReader() const { return awaitRemoval(*m_state); }

void ResetKeys::nudge() {
  {
    std::lock_guard lock(m_state->mutex);
    ++m_state->nudges;
  }
  // Readers wait on this variable too, so waking just one could miss the worker; a woken reader
  // tests its own condition and sleeps on.
  m_state->changed.notify_all();
}

std::shared_ptr<SecretStore> ResetKeys::awaited(std::string service, std::shared_ptr<SecretStore> store) const {
  return std::make_shared<AwaitingSecretStore>(std::move(service), std::move(store), m_state);
}

}  // namespace tovik
