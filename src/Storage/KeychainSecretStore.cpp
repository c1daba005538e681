#include "Storage/KeychainSecretStore.h"

#include "AssistantCore/Log.h"
#include "AssistantCore/Text.h"
#include "Storage/GLibStack.h"

namespace tovik {

namespace {

// Our items carry this schema name (as "xdg:schema"), so the desktop's keyring viewer can
// tell what they are; lookups match it too, so only items we wrote are ever seen.
const SecretSchema kSchema = {
    "com.tovik.app.Secret",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// libsecret and GIO, opened by the first call; without them the keyring is as good as
// missing, and callers take the path they take when there is no Secret Service.
struct Libraries {
  const glib::Secret& secret;
  const glib::GIO& gio;
};

std::expected<Libraries, KeychainError> libraries() {
  auto secret = glib::secret();
  if (!secret) return std::unexpected(KeychainError{G_IO_ERROR_NOT_FOUND, glib::kIOErrorDomain, secret.error()});
  return Libraries{**secret, **glib::gio()};
}

KeychainError errorFrom(GError* error) {
  KeychainError out{error->code, g_quark_to_string(error->domain), error->message ? error->message : ""};
  g_error_free(error);
  return out;
}

// Owns the attribute table of one query.
struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, const std::string* account) {
    table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
    if (account) g_hash_table_insert(table, g_strdup("account"), g_strdup(account->c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Owns the items a search returned.
struct Items {
  GList* list = nullptr;
  GDestroyNotify unref = nullptr;
  ~Items() {
    if (list) g_list_free_full(list, unref);
  }
};

// No SECRET_ITEM(): its type check would call into libsecret by a linked name.
SecretItem* item(GList* l) { return static_cast<SecretItem*>(l->data); }

// The process keeps one connection to the Secret Service, bound to the daemon that owned
// the name when it was made. When that daemon is gone (the keyring was restarted), the
// connection is dropped and the call made once more against whoever owns the name now.
// Any other failure, and a second one, goes to the caller.
bool isStaleService(const Libraries& l, const GError* error) {
  return error && error->domain == l.gio.g_dbus_error_quark() &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

template <class Call>
auto withService(const Libraries& l, Call call) {
  GError* error = nullptr;
  auto result = call(&error);
  if (isStaleService(l, error)) {
    g_error_free(error);
    error = nullptr;
    l.secret.secret_service_disconnect();
    result = call(&error);
  }
  return std::make_pair(result, error);
}

std::expected<void, KeychainError> search(const Libraries& l, const std::string& service,
                                          const std::string* account, SecretSearchFlags flags, Items& items) {
  Attributes attributes(service, account);
  auto [list, error] = withService(l, [&](GError** e) {
    return l.secret.secret_service_search_sync(nullptr, &kSchema, attributes.table, flags, nullptr, e);
  });
  items.list = list;
  items.unref = l.gio.g_object_unref;
  if (error) return std::unexpected(errorFrom(error));
  return {};
}

std::expected<std::vector<std::string>, KeychainError> listAccounts(const std::string& service) {
  const auto libs = libraries();
  if (!libs) return std::unexpected(libs.error());
  Items items;
  // Attributes can be read from locked items too, so no unlock is asked for.
  if (auto found = search(*libs, service, nullptr, SECRET_SEARCH_ALL, items); !found) {
    return std::unexpected(found.error());
  }
  std::vector<std::string> out;
  for (GList* l = items.list; l; l = l->next) {
    GHashTable* attributes = libs->secret.secret_item_get_attributes(item(l));
    if (!attributes) continue;
    if (auto* account = static_cast<const char*>(g_hash_table_lookup(attributes, "account"))) out.emplace_back(account);
    g_hash_table_unref(attributes);
  }
  return out;
}

}  // namespace

bool KeychainError::isLocked() const {
  return domain == glib::kSecretErrorDomain && status == SECRET_ERROR_IS_LOCKED;
}

bool KeychainError::isServiceMissing() const {
  if (domain == glib::kIOErrorDomain) return true;
  return domain == glib::kDBusErrorDomain &&
         (status == G_DBUS_ERROR_SERVICE_UNKNOWN || status == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
          status == G_DBUS_ERROR_NO_SERVER || status == G_DBUS_ERROR_DISCONNECTED);
}

bool KeychainError::isUnanswered() const {
  if (domain == glib::kIOErrorDomain) return status == G_IO_ERROR_TIMED_OUT;
  return domain == glib::kDBusErrorDomain && (status == G_DBUS_ERROR_TIMEOUT || status == G_DBUS_ERROR_TIMED_OUT ||
                                              status == G_DBUS_ERROR_NO_REPLY);
}

KeychainError KeychainError::locked(std::string detail) {
  return KeychainError{SECRET_ERROR_IS_LOCKED, glib::kSecretErrorDomain, std::move(detail)};
}

KeychainError KeychainError::unanswered(std::string detail) {
  return KeychainError{G_DBUS_ERROR_TIMEOUT, glib::kDBusErrorDomain, std::move(detail)};
}

KeychainSecretStore::KeychainSecretStore(std::string service) : m_service(std::move(service)) {}

std::expected<std::optional<std::string>, KeychainError> KeychainSecretStore::secret(std::string_view name) {
  const auto libs = libraries();
  if (!libs) return std::unexpected(libs.error());
  const glib::Secret& s = libs->secret;
  const std::string account(name);
  Items items;
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  if (auto found = search(*libs, m_service, &account, flags, items); !found) return std::unexpected(found.error());
  if (!items.list) return std::optional<std::string>();

  // A locked item stays locked when its unlock prompt could not be shown or was
  // dismissed; that is a failure, not an absence.
  for (GList* l = items.list; l; l = l->next) {
    SecretItem* found = item(l);
    if (s.secret_item_get_locked(found)) continue;
    SecretValue* value = s.secret_item_get_secret(found);
    if (!value) return std::unexpected(KeychainError{0, "tovik-keychain", "the item came without its secret"});
    gsize size = 0;
    const gchar* bytes = s.secret_value_get(value, &size);
    std::string text = text::validUTF8(std::string_view(bytes, size));
    s.secret_value_unref(value);
    return std::optional<std::string>(std::move(text));
  }
  return std::unexpected(KeychainError::locked("the item is locked"));
}

std::expected<void, KeychainError> KeychainSecretStore::setSecret(std::optional<std::string_view> value,
                                                                  std::string_view name) {
  const auto libs = libraries();
  if (!libs) return std::unexpected(libs.error());
  const glib::Secret& s = libs->secret;
  const std::string account(name);
  if (value && !value->empty()) {
    // One call that replaces the value of an item with the same attributes: the old
    // value stays if it fails.
    Attributes attributes(m_service, &account);
    SecretValue* secret = s.secret_value_new(value->data(), static_cast<gssize>(value->size()), "text/plain");
    const std::string label = m_service + " " + account;
    auto [stored, error] = withService(*libs, [&](GError** e) {
      return s.secret_service_store_sync(nullptr, &kSchema, attributes.table, SECRET_COLLECTION_DEFAULT,
                                         label.c_str(), secret, nullptr, e);
    });
    s.secret_value_unref(secret);
    if (error) return std::unexpected(errorFrom(error));
    if (!stored) return std::unexpected(KeychainError{0, "tovik-keychain", "the item was not stored"});
    return {};
  }

  Items items;
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  if (auto found = search(*libs, m_service, &account, flags, items); !found) return std::unexpected(found.error());
  // A locked item cannot be deleted; say so rather than report a removal that did not
  // happen.
  for (GList* l = items.list; l; l = l->next) {
    if (s.secret_item_get_locked(item(l))) return std::unexpected(KeychainError::locked("the item is locked"));
  }
  for (GList* l = items.list; l; l = l->next) {
    GError* error = nullptr;
    s.secret_item_delete_sync(item(l), nullptr, &error);
    if (error) return std::unexpected(errorFrom(error));
  }
  return {};
}

std::vector<std::string> KeychainSecretStore::accounts() const {
  auto listed = listAccounts(m_service);
  if (!listed) {
    log().warn("keychain: cannot list the items of {}: {} {} {}", m_service, listed.error().domain,
               listed.error().status, listed.error().detail);
    return {};
  }
  return std::move(*listed);
}

std::expected<std::vector<std::string>, KeychainError> KeychainSecretStore::listed() const {
  return listAccounts(m_service);
}

bool KeychainSecretStore::removeAll() {
  const auto libs = libraries();
  if (!libs) {
    log().warn("keychain: cannot remove the items of {}: {}", m_service, libs.error().detail);
    return false;
  }
  Items items;
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  if (auto found = search(*libs, m_service, nullptr, flags, items); !found) {
    log().warn("keychain: cannot remove the items of {}: {} {} {}", m_service, found.error().domain,
               found.error().status, found.error().detail);
    return false;
  }
  for (GList* l = items.list; l; l = l->next) {
    GError* error = nullptr;
    libs->secret.secret_item_delete_sync(item(l), nullptr, &error);
    // Whatever could not be deleted shows in the listing below.
    if (error) g_error_free(error);
  }
  auto left = listAccounts(m_service);
  return left && left->empty();
}

}  // namespace tovik
