#pragma once
// The GObject, GIO and libsecret functions our code calls, from libraries opened on first
// use instead of linked: together with what they pull in (GModule, libmount, libblkid,
// libselinux, libffi) they would cost every start their loading, though only the keyring,
// the desktop's motion setting and the calendar need them, all off the main thread.
// GLib itself stays linked: Qt's event loop runs on it.
//
// The stack opens in one order (GIO with GObject, then libsecret) and under one lock, on
// whichever thread first asks. The calendar's libraries come later, at the calendar's first
// use, under the same lock and through GModule: they bring libsoup, whose constructor takes
// GModule's lock while holding the loader's, and a thread that held GModule's lock meanwhile
// (GIO loading its modules for a settings object) and waited for the loader's would deadlock
// both. Opened through GModule, the calendar takes GModule's lock first, as every other
// opening of a module does.
//
// Each table is filled once and kept for good; a library that cannot be opened, or lacks a
// function, gives the reason (logged once) and every later call gives it again. The macros
// of these libraries that call functions (G_IO_ERROR, SECRET_ITEM(), g_signal_connect) are
// not used with them: they would link the libraries back in. Thread-safe.

#include <expected>
#include <string>

#include "AssistantCore/LazyLibrary.h"

// GLib's headers name a member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace tovik::glib {

#define TOVIK_GIO_FUNCTIONS(X)               \
  X(g_object_unref)                          \
  X(g_signal_connect_data)                   \
  X(g_signal_handler_disconnect)             \
  X(g_signal_handlers_disconnect_matched)    \
  X(g_cancellable_new)                       \
  X(g_cancellable_cancel)                    \
  X(g_cancellable_is_cancelled)              \
  X(g_io_error_quark)                        \
  X(g_dbus_error_quark)                      \
  X(g_settings_schema_source_get_default)    \
  X(g_settings_schema_source_lookup)         \
  X(g_settings_schema_has_key)               \
  X(g_settings_schema_unref)                 \
  X(g_settings_new)                          \
  X(g_settings_get_boolean)                  \
  X(g_dbus_connection_get_type)              \
  X(g_dbus_proxy_get_type)                   \
  X(g_settings_get_type)                     \
  X(g_bus_get_sync)                          \
  X(g_dbus_connection_call_sync)             \
  X(g_module_open)

#define TOVIK_SECRET_FUNCTIONS(X)       \
  X(secret_service_get_sync)            \
  X(secret_service_disconnect)          \
  X(secret_service_search_sync)         \
  X(secret_service_store_sync)          \
  X(secret_service_unlock_sync)         \
  X(secret_collection_for_alias_sync)   \
  X(secret_collection_create_sync)      \
  X(secret_collection_get_locked)       \
  X(secret_item_get_attributes)         \
  X(secret_item_get_locked)             \
  X(secret_item_get_secret)             \
  X(secret_item_delete_sync)            \
  X(secret_value_new)                   \
  X(secret_value_get)                   \
  X(secret_value_unref)                 \
  X(secret_service_get_type)            \
  X(secret_collection_get_type)         \
  X(secret_item_get_type)

#define TOVIK_GLIB_FIELD(name) decltype(&::name) name = nullptr;

// GObject's and GIO's functions, from libgio (which brings libgobject).
struct GIO {
  TOVIK_GIO_FUNCTIONS(TOVIK_GLIB_FIELD)
};

// libsecret's functions. Its objects are freed with GIO's g_object_unref.
struct Secret {
  TOVIK_SECRET_FUNCTIONS(TOVIK_GLIB_FIELD)
};

#undef TOVIK_GLIB_FIELD

// The error domains by the names their quarks carry, so errors can be told apart (and
// made) without the libraries.
inline constexpr const char* kIOErrorDomain = "g-io-error-quark";
inline constexpr const char* kDBusErrorDomain = "g-dbus-error-quark";
inline constexpr const char* kSecretErrorDomain = "secret-error";

// GObject's and GIO's functions; the error says why they cannot be had. Opens the stack on
// the first call, which takes milliseconds: never on the main thread.
[[nodiscard]] std::expected<const GIO*, std::string> gio();

// libsecret's functions; it needs `gio()` as well, so its error also covers GIO's.
[[nodiscard]] std::expected<const Secret*, std::string> secret();

// Whether the session bus had the calendar store (Evolution Data Server) running, or could
// start it, when the stack opened. Asked once a run: without one the calendar's libraries are
// never opened, and a store installed later is found at the next start.
[[nodiscard]] bool calendarStore();

// Whether the session bus has the calendar store now (running, or able to start it). Asks the
// bus each call (milliseconds): never on the main thread.
[[nodiscard]] bool calendarStoreNow();

// Opens `library`, a GLib-based one (the calendar's), after the stack and under its lock,
// the calendar library first (through GModule, see above) when this is the first; false when
// the desktop has no calendar store (see calendarStore) or the library cannot be loaded
// (`library.failure()` says why). Never on the main thread.
[[nodiscard]] bool open(LazyLibrary& library);

// The calendar library, opened at the first `open`.
inline constexpr const char* kCalendarLibrary = "libecal-2.0.so.2";

}  // namespace tovik::glib
