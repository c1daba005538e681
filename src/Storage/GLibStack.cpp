#include "Storage/GLibStack.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "AssistantCore/Log.h"

namespace tovik::glib {

namespace {

template <typename Table>
struct Opened {
  std::optional<Table> table;
  std::string failure;
};

// Why `library` (opened as `file`) could not serve, naming it.
std::string failureOf(LazyLibrary& library, const std::string& file) {
  std::string failure = library.failure();
  return failure.find(file) == std::string::npos ? file + ": " + failure : failure;
}

// The table `fill` makes from `file`, or why it could not be made.
template <typename Table, typename Fill>
Opened<Table> openTable(const std::string& file, LazyLibrary& library, Fill fill) {
  Opened<Table> out;
  Table table;
  if (fill(library, table)) {
    out.table = table;
  } else {
    out.failure = failureOf(library, file);
  }
  return out;
}

template <typename Table>
std::expected<const Table*, std::string> served(const Opened<Table>& opened) {
  if (!opened.table) return std::unexpected(opened.failure);
  return &*opened.table;
}

// Held while any library of the stack loads.
std::recursive_mutex& loading() {
  static std::recursive_mutex lock;
  return lock;
}

struct Stack {
  Opened<GIO> gio;
  Opened<Secret> secret;
  bool calendarStore = false;
};

// Whether the bus's answer to `method` (a list of names) holds a name of the calendar store's
// source registry, whose version is part of the name (Sources5 in EDS 3.46).
bool listsCalendarStore(const GIO& g, GDBusConnection* bus, const char* method) {
  GError* error = nullptr;
  GVariant* reply = g.g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  bool found = false;
  GVariant* names = g_variant_get_child_value(reply, 0);
  for (gsize i = 0, count = g_variant_n_children(names); i < count && !found; ++i) {
    GVariant* name = g_variant_get_child_value(names, i);
    found = std::string_view(g_variant_get_string(name, nullptr)).starts_with("org.gnome.evolution.dataserver.Sources");
    g_variant_unref(name);
  }
  g_variant_unref(names);
  g_variant_unref(reply);
  return found;
}

// Whether the session bus has the calendar store running or can start it. Without a session
// bus named in the environment or at its usual place none is asked for: GIO would start one.
bool calendarStoreOnBus(const GIO& g) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code unused;
  if ((!address || !*address) && (!runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "bus", unused))) {
    return false;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g.g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const bool found = listsCalendarStore(g, bus, "ListNames") || listsCalendarStore(g, bus, "ListActivatableNames");
  g.g_object_unref(bus);
  return found;
}

Opened<GIO> openGIO() {
  static LazyLibrary library({"libgio-2.0.so.0"});
  return openTable<GIO>("libgio-2.0.so.0", library, [](LazyLibrary& l, GIO& table) {
    bool complete = true;
#define TOVIK_GIO_RESOLVE(name) complete = complete && l.resolve(table.name, #name);
    TOVIK_GIO_FUNCTIONS(TOVIK_GIO_RESOLVE)
#undef TOVIK_GIO_RESOLVE
    return complete;
  });
}

Opened<Secret> openSecret(const Opened<GIO>& gio) {
  static LazyLibrary library({"libsecret-1.so.0"});
  Opened<Secret> out = openTable<Secret>("libsecret-1.so.0", library, [](LazyLibrary& l, Secret& table) {
    bool complete = true;
#define TOVIK_SECRET_RESOLVE(name) complete = complete && l.resolve(table.name, #name);
    TOVIK_SECRET_FUNCTIONS(TOVIK_SECRET_RESOLVE)
#undef TOVIK_SECRET_RESOLVE
    return complete;
  });
  if (out.table && !gio.table) {
    out.table.reset();
    out.failure = gio.failure;
  }
  return out;
}

const Stack& stack() {
  static const Stack opened = [] {
    // The main thread's id is the process's: a first opening there would hold the window.
    if (::syscall(SYS_gettid) == ::getpid()) log().warn("The GLib libraries are being opened on the main thread");
    std::lock_guard lock(loading());
    Stack out;
    out.gio = openGIO();
    out.secret = openSecret(out.gio);
    // GObject deadlocks when one thread initialises a class whose set-up asks for a type that
    // another thread is registering at that moment (the keyring's service class wants the D-Bus
    // connection type that the settings' back end is registering): the types the keyring and
    // the settings share are registered here, on one thread, before anyone uses them.
    if (out.gio.table) {
      (void)out.gio.table->g_dbus_connection_get_type();
      (void)out.gio.table->g_dbus_proxy_get_type();
      (void)out.gio.table->g_settings_get_type();
    }
    if (out.secret.table) {
      (void)out.secret.table->secret_service_get_type();
      (void)out.secret.table->secret_collection_get_type();
      (void)out.secret.table->secret_item_get_type();
    }
    // Asked once a run; the calendar's libraries themselves wait for the calendar's first use.
    out.calendarStore = out.gio.table && calendarStoreOnBus(*out.gio.table);
    return out;
  }();
  return opened;
}

}  // namespace

std::expected<const GIO*, std::string> gio() { return served(stack().gio); }

std::expected<const Secret*, std::string> secret() { return served(stack().secret); }

bool calendarStore() { return stack().calendarStore; }

bool calendarStoreNow() { return stack().gio.table && calendarStoreOnBus(*stack().gio.table); }

bool open(LazyLibrary& library) {
  if (!stack().calendarStore) return false;
  std::lock_guard lock(loading());
  // Through GModule, which holds its own lock while the loader runs the library's constructors
  // (see the header). Kept open for good; `library` then opens it again by name.
  static const bool calendar = [] {
    if (::syscall(SYS_gettid) == ::getpid()) log().warn("The calendar's libraries are being opened on the main thread");
    return stack().gio.table->g_module_open(kCalendarLibrary, G_MODULE_BIND_LOCAL) != nullptr;
  }();
  (void)calendar;  // a failure is the library's own, which `library` tells
  return library.load();
}

}  // namespace tovik::glib
