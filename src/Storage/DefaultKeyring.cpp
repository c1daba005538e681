#include "Storage/DefaultKeyring.h"

#include <functional>

#include <libsecret/secret.h>

namespace tovik::DefaultKeyring {

namespace {

constexpr const char* kDefaultAlias = "default";

// Cancels the call in flight when the stop is asked for.
struct Cancel {
  GCancellable* cancellable = g_cancellable_new();
  std::stop_callback<std::function<void()>> onStop;
  explicit Cancel(std::stop_token stop)
      : onStop(std::move(stop), std::function<void()>([c = cancellable] { g_cancellable_cancel(c); })) {}
  ~Cancel() { g_object_unref(cancellable); }
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;
};

std::string takeMessage(GError* error) {
  std::string text = error && error->message ? error->message : "";
  if (error) g_error_free(error);
  return text;
}

bool isNoService(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;
  return error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
          error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_DISCONNECTED);
}

SecretService* service(GCancellable* cancellable, GError** error) {
  return secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, error);
}

// The default collection, or null (and no error) when there is none.
SecretCollection* defaultCollection(SecretService* service, GCancellable* cancellable, GError** error) {
  return secret_collection_for_alias_sync(service, kDefaultAlias, SECRET_COLLECTION_NONE, cancellable, error);
}

}  // namespace

Readiness readiness() {
  GError* error = nullptr;
  SecretService* secrets = service(nullptr, &error);
  if (!secrets) {
    (void)takeMessage(error);
    return Readiness::noService;
  }
  SecretCollection* collection = defaultCollection(secrets, nullptr, &error);
  g_object_unref(secrets);
  if (error) {
    const bool none = isNoService(error);
    (void)takeMessage(error);
    if (collection) g_object_unref(collection);
    // A failure that is not a missing service is read as locked: a later call might ask.
    return none ? Readiness::noService : Readiness::locked;
  }
  if (!collection) return Readiness::missing;
  const bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  return locked ? Readiness::locked : Readiness::open;
}

Unlocking unlock(std::stop_token stop) {
  Cancel cancel(stop);
  GError* error = nullptr;
  SecretService* secrets = service(cancel.cancellable, &error);
  if (!secrets) return {Unlocking::Answer::failed, takeMessage(error)};
  SecretCollection* collection = defaultCollection(secrets, cancel.cancellable, &error);
  if (error) {
    if (collection) g_object_unref(collection);
    g_object_unref(secrets);
    return {Unlocking::Answer::failed, takeMessage(error)};
  }
  if (!collection) {
    // No keyring yet: the desktop asks for the new one's password.
    SecretCollection* made = secret_collection_create_sync(secrets, "Login", kDefaultAlias,
                                                           SECRET_COLLECTION_CREATE_NONE, cancel.cancellable, &error);
    g_object_unref(secrets);
    if (made) {
      g_object_unref(made);
      return {Unlocking::Answer::unlocked, {}};
    }
    if (!error || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return {Unlocking::Answer::dismissed, takeMessage(error)};
    }
    return {Unlocking::Answer::failed, takeMessage(error)};
  }
  if (!secret_collection_get_locked(collection)) {
    g_object_unref(collection);
    g_object_unref(secrets);
    return {Unlocking::Answer::unlocked, {}};
  }
  GList* objects = g_list_append(nullptr, collection);
  GList* unlocked = nullptr;
  const gint count = secret_service_unlock_sync(secrets, objects, cancel.cancellable, &unlocked, &error);
  g_list_free_full(objects, g_object_unref);
  g_list_free_full(unlocked, g_object_unref);
  g_object_unref(secrets);
  if (count > 0) return {Unlocking::Answer::unlocked, {}};
  if (!error || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return {Unlocking::Answer::dismissed, takeMessage(error)};
  }
  return {Unlocking::Answer::failed, takeMessage(error)};
}

}  // namespace tovik::DefaultKeyring
