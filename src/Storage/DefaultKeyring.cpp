#include "Storage/DefaultKeyring.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Storage/GLibStack.h"

namespace tovik::DefaultKeyring {

namespace {

constexpr const char* kDefaultAlias = "default";

// Cancels the call in flight when the stop is asked for.
struct Cancel {
  const glib::GIO& gio;
  GCancellable* cancellable = gio.g_cancellable_new();
  std::stop_callback<std::function<void()>> onStop;
  Cancel(const glib::GIO& g, std::stop_token stop)
      : gio(g),
        onStop(std::move(stop), std::function<void()>([&g, c = cancellable] { g.g_cancellable_cancel(c); })) {}
  ~Cancel() { gio.g_object_unref(cancellable); }
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;
};

// Cancels the calls in flight once `limit` has passed, unless disarmed first.
class Deadline {
 public:
  Deadline(const glib::GIO& g, GCancellable* cancellable, std::chrono::milliseconds limit)
      : m_timer([this, &g, cancellable, limit](std::stop_token disarmed) {
          std::mutex mutex;
          std::unique_lock lock(mutex);
          std::condition_variable_any().wait_for(lock, disarmed, limit, [] { return false; });
          if (disarmed.stop_requested()) return;
          m_passed = true;
          g.g_cancellable_cancel(cancellable);
        }) {}
  // Waits for the timer: once this returns, the cancellable is cancelled only if it passed.
  void disarm() {
    m_timer.request_stop();
    if (m_timer.joinable()) m_timer.join();
  }
  bool passed() const { return m_passed; }

 private:
  std::atomic<bool> m_passed{false};
  std::jthread m_timer;
};

std::string takeMessage(GError* error) {
  std::string text = error && error->message ? error->message : "";
  if (error) g_error_free(error);
  return text;
}

bool isNoService(const glib::GIO& gio, const GError* error) {
  if (error->domain == gio.g_io_error_quark()) return true;
  return error->domain == gio.g_dbus_error_quark() &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
          error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_DISCONNECTED);
}

bool isCancelled(const glib::GIO& gio, const GError* error) {
  return !error || g_error_matches(error, gio.g_io_error_quark(), G_IO_ERROR_CANCELLED);
}

SecretService* service(const glib::Secret& secret, GCancellable* cancellable, GError** error) {
  return secret.secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, error);
}

// The default collection, or null (and no error) when there is none.
SecretCollection* defaultCollection(const glib::Secret& secret, SecretService* service, GCancellable* cancellable,
                                    GError** error) {
  return secret.secret_collection_for_alias_sync(service, kDefaultAlias, SECRET_COLLECTION_NONE, cancellable, error);
}

}  // namespace

Readiness readiness() {
  // Without the keyring's library there is no keyring to ask, as without its service.
  const auto secretLibrary = glib::secret();
  if (!secretLibrary) return Readiness::noService;
  const glib::Secret& s = **secretLibrary;
  const glib::GIO& g = **glib::gio();
  GError* error = nullptr;
  SecretService* secrets = service(s, nullptr, &error);
  if (!secrets) {
    (void)takeMessage(error);
    return Readiness::noService;
  }
  SecretCollection* collection = defaultCollection(s, secrets, nullptr, &error);
  g.g_object_unref(secrets);
  if (error) {
    const bool none = isNoService(g, error);
    (void)takeMessage(error);
    if (collection) g.g_object_unref(collection);
    // A failure that is not a missing service is read as locked: a later call might ask.
    return none ? Readiness::noService : Readiness::locked;
  }
  if (!collection) return Readiness::missing;
  const bool locked = s.secret_collection_get_locked(collection);
  g.g_object_unref(collection);
  return locked ? Readiness::locked : Readiness::open;
}

Unlocking unlock(std::stop_token stop, std::chrono::milliseconds reachLimit) {
  const auto secretLibrary = glib::secret();
  if (!secretLibrary) return {Unlocking::Answer::failed, secretLibrary.error()};
  const glib::Secret& s = **secretLibrary;
  const glib::GIO& g = **glib::gio();
  Cancel cancel(g, stop);
  GError* error = nullptr;
  // Reaching the keyring has a time limit; the prompt that follows waits for the user.
  Deadline reach(g, cancel.cancellable, reachLimit);
  const auto unreached = [&](std::string detail) -> Unlocking {
    reach.disarm();
    if (reach.passed() && !stop.stop_requested()) detail = "no answer in " + std::to_string(reachLimit.count()) + " ms";
    return {Unlocking::Answer::failed, std::move(detail)};
  };
  SecretService* secrets = service(s, cancel.cancellable, &error);
  if (!secrets) return unreached(takeMessage(error));
  SecretCollection* collection = defaultCollection(s, secrets, cancel.cancellable, &error);
  if (error) {
    if (collection) g.g_object_unref(collection);
    g.g_object_unref(secrets);
    return unreached(takeMessage(error));
  }
  reach.disarm();
  if (reach.passed() && !stop.stop_requested()) {
    // The answer came as the time ran out: the cancellable is spent, so said as not reached.
    if (collection) g.g_object_unref(collection);
    g.g_object_unref(secrets);
    return {Unlocking::Answer::failed, "no answer in " + std::to_string(reachLimit.count()) + " ms"};
  }
  if (!collection) {
    // No keyring yet: the desktop asks for the new one's password.
    SecretCollection* made = s.secret_collection_create_sync(secrets, "Login", kDefaultAlias,
                                                             SECRET_COLLECTION_CREATE_NONE, cancel.cancellable, &error);
    g.g_object_unref(secrets);
    if (made) {
      g.g_object_unref(made);
      return {Unlocking::Answer::unlocked, {}};
    }
    if (isCancelled(g, error)) return {Unlocking::Answer::dismissed, takeMessage(error)};
    return {Unlocking::Answer::failed, takeMessage(error)};
  }
  if (!s.secret_collection_get_locked(collection)) {
    g.g_object_unref(collection);
    g.g_object_unref(secrets);
    return {Unlocking::Answer::unlocked, {}};
  }
  GList* objects = g_list_append(nullptr, collection);
  GList* unlocked = nullptr;
  const gint count = s.secret_service_unlock_sync(secrets, objects, cancel.cancellable, &unlocked, &error);
  g_list_free_full(objects, g.g_object_unref);
  g_list_free_full(unlocked, g.g_object_unref);
  g.g_object_unref(secrets);
  if (count > 0) return {Unlocking::Answer::unlocked, {}};
  if (isCancelled(g, error)) return {Unlocking::Answer::dismissed, takeMessage(error)};
  return {Unlocking::Answer::failed, takeMessage(error)};
}

}  // namespace tovik::DefaultKeyring
