/*
 * Keeps the windows in step with the desktop's switch for animations, inverted: animations off
 * means reduced motion. A worker thread looks up the GSettings key and posts the result to the
 * main thread; with a settings object, its change signal drives updates; without one, the
 * XSETTINGS property on the X server is read and watched instead. Both routes end in `set`, which
 * drops repeats and applies a change to the top-level windows, while the event filter gives the
 * current value to windows as they are shown. The constructor needs the application object to
 * exist.
 */
#include "TovikKit/shell/ReducedMotion.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "AssistantCore/Log.h"
#include "Storage/GLibStack.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/shell/ChatPanelWindow.h"

namespace tovik {

namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "enable-animations";
// A well-formed XSETTINGS property is small; anything larger is not read.
constexpr uint32_t kMostXSettingsWords = 64 * 1024;

// Null when there is no application or it does not run on X11, as on Wayland; callers then give
// up.
xcb_connection_t* xConnection() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  const xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return found;
}

// Reads the fixed-size fields of an XSETTINGS property in its stated byte order.
class Reader {
 public:
  Reader(std::string_view bytes, bool bigEndian) : m_bytes(bytes), m_big(bigEndian) {}
  bool skip(size_t n) {
    // m_at never passes the end, so this subtraction cannot wrap, whereas m_at + n could.
    if (m_bytes.size() - m_at < n) return false;
    m_at += n;
    return true;
  }
  std::optional<uint32_t> number(size_t width) {
    if (m_bytes.size() - m_at < width) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      // Takes the most significant byte first: 01 00 00 00 gives 1 in little-endian order and
      // 16777216 in big-endian.
      const auto byte = static_cast<uint8_t>(m_bytes[m_at + (m_big ? i : width - 1 - i)]);
      value = (value << 8) | byte;
    }
    m_at += width;
    return value;
  }
  std::optional<std::string_view> text(size_t length) {
    if (m_bytes.size() - m_at < length) return std::nullopt;
    const std::string_view found = m_bytes.substr(m_at, length);
    m_at += length;
    return found;
  }

 private:
  std::string_view m_bytes;
  bool m_big;
  size_t m_at = 0;
};

// Rounds up to a multiple of four, as XSETTINGS pads its strings: 5 gives 8, and 8 stays 8.
size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

// GIO's functions; only ever asked for once a settings object exists, so it was opened.
const glib::GIO& gio() { return **glib::gio(); }

// The settings object for the key, read once so the back end is loaded; none where GIO
// cannot be opened or the schema or the key is not installed. Any thread: it opens GIO.
GSettings* lookUpGSettings() {
  const auto opened = glib::gio();
  if (!opened) return nullptr;
  const glib::GIO& g = **opened;
  GSettingsSchemaSource* source = g.g_settings_schema_source_get_default();
  if (!source) return nullptr;
  // g_settings_new ends the process on a missing schema, and reading a missing key does the same,
  // so both are checked first.
  GSettingsSchema* schema = g.g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (!schema) return nullptr;
  const bool hasKey = g.g_settings_schema_has_key(schema, kKey);
  g.g_settings_schema_unref(schema);
  if (!hasKey) return nullptr;
  GSettings* settings = g.g_settings_new(kSchema);
  (void)g.g_settings_get_boolean(settings, kKey);
  return settings;
}

}  // namespace

ReducedMotion::ReducedMotion(QObject* parent) : QObject(parent) {
  qApp->installEventFilter(this);
  QPointer<ReducedMotion> self(this);
  // The lookup runs off the main thread, so the constructor returns before the setting is known.
  std::thread([self] {
    GSettings* settings = lookUpGSettings();
    // The answer goes to the main thread; the object may be gone by then.
    appPost([self, settings] {
      // Ownership of the settings object passes to `self`; if that is gone, the reference is
      // released here, as nobody else holds it.
      if (self) {
        self->takeGSettings(settings);
      } else if (settings) {
        gio().g_object_unref(settings);
      }
    });
  }).detach();
}

ReducedMotion::~ReducedMotion() {
  if (m_gsettings) {
    // The signal handler holds a bare pointer to this object, so it is cut before the object goes.
    gio().g_signal_handler_disconnect(m_gsettings, m_handler);
    gio().g_object_unref(m_gsettings);
  }
  if (m_xsettingsOwner && qApp) qApp->removeNativeEventFilter(this);
}

std::optional<bool> ReducedMotion::enableAnimations(std::string_view property) {
  // The header takes 12 bytes: the byte order, three unused bytes, a serial and the count of
  // entries. Entries vary in length, so each is walked in turn, and a malformed one makes the
  // whole answer none even if the key was already found.
  if (property.size() < 12) return std::nullopt;
  Reader read(property, property[0] != 0);
  if (!read.skip(4) || !read.number(4)) return std::nullopt;
  const auto count = read.number(4);
  if (!count) return std::nullopt;
  std::optional<bool> found;
  // A count larger than the data holds ends in a failed read, not a long loop.
  for (uint32_t i = 0; i < *count; ++i) {
    const auto type = read.number(1);
    if (!type || !read.skip(1)) return std::nullopt;
    const auto nameLength = read.number(2);
    if (!nameLength) return std::nullopt;
    const auto name = read.text(*nameLength);
    // Skips the name's padding and the entry's own serial. Gtk/EnableAnimations has 20 characters
    // and so no padding: its entry takes 1 + 1 + 2 + 20 + 4 + 4 = 32 bytes.
    if (!name || !read.skip(padded(*nameLength) - *nameLength) || !read.number(4)) return std::nullopt;
    switch (*type) {
      case 0: {
        const auto value = read.number(4);
        if (!value) return std::nullopt;
        if (*name == "Gtk/EnableAnimations") found = *value != 0;
        break;
      }
      case 1: {
        const auto length = read.number(4);
        if (!length || !read.skip(padded(*length))) return std::nullopt;
        break;
      }
      case 2:
        if (!read.skip(8)) return std::nullopt;
        break;
      default:
        // An unknown type has an unknown size, so the next entry could not be found.
        return std::nullopt;
    }
  }
  return found;
}

void ReducedMotion::takeGSettings(void* made) {
  auto* settings = static_cast<GSettings*>(made);
  // XSETTINGS is the fallback when there is no GSettings key, so the two sources never both run.
  if (!settings) {
    watchXSettings();
    return;
  }
  m_gsettings = settings;
  // Made on the worker with no context of its own, it tells its changes on the main loop.
  auto changed = +[](GSettings* changedSettings, const gchar*, gpointer self) {
    static_cast<ReducedMotion*>(self)->set(!gio().g_settings_get_boolean(changedSettings, kKey), "GSettings");
  };
  m_handler = gio().g_signal_connect_data(settings, "changed::enable-animations", G_CALLBACK(changed), this, nullptr,
                                          GConnectFlags{});
  // Read after connecting, so a change made while the answer was on its way is not lost.
  set(!gio().g_settings_get_boolean(settings, kKey), "GSettings");
}

void ReducedMotion::watchXSettings() {
  xcb_connection_t* connection = xConnection();
  if (!connection) return;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen) return;
  const xcb_atom_t selection = atom(connection, "_XSETTINGS_S0");
  m_xsettingsAtom = atom(connection, "_XSETTINGS_SETTINGS");
  if (selection == XCB_ATOM_NONE || m_xsettingsAtom == XCB_ATOM_NONE) return;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  m_xsettingsOwner = owner ? owner->owner : 0;
  free(owner);
  if (!m_xsettingsOwner) return;
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection, m_xsettingsOwner, XCB_CW_EVENT_MASK, &mask);
  qApp->installNativeEventFilter(this);
  // Read after the window is watched, so a change in between still brings an event.
  readXSettings();
}

void ReducedMotion::readXSettings() {
  xcb_connection_t* connection = xConnection();
  if (!connection || !m_xsettingsOwner) return;
  auto cookie = xcb_get_property(connection, 0, m_xsettingsOwner, m_xsettingsAtom, m_xsettingsAtom, 0,
                                 kMostXSettingsWords);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
  if (!reply) return;
  const std::string_view bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                               static_cast<size_t>(xcb_get_property_value_length(reply)));
  // The view points into the reply, so it is parsed before the free. None, from a missing key or a
  // malformed property, counts as full motion below.
  const auto enabled = enableAnimations(bytes);
  free(reply);
  set(enabled ? !*enabled : false, "XSETTINGS");
}

bool ReducedMotion::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || !m_xsettingsOwner) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit only marks an event sent by another client, so it is masked off.
  if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
  const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
  if (property->window == m_xsettingsOwner && property->atom == m_xsettingsAtom) readXSettings();
  return false;
}

void ReducedMotion::set(bool reduces, const char* source) {
  // The first answer goes through even when it equals the starting value.
  if (m_known && reduces == m_reduces) return;
  m_known = true;
  m_reduces = reduces;
  log().info("Reduced motion {} ({})", reduces ? "on" : "off", source);
  for (QWidget* window : QApplication::topLevelWidgets()) apply(window);
}

void ReducedMotion::apply(QWidget* window) const {
  Skinned::setReducesMotion(window, m_reduces);
  if (auto* panel = qobject_cast<ChatPanelWindow*>(window)) panel->setReduceMotion(m_reduces);
  window->update();
}

bool ReducedMotion::eventFilter(QObject* watched, QEvent* event) {
  // Windows made later take the setting as they come up.
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    // Child widgets get Show events too, but the setting is applied per window.
    if (widget->isWindow()) apply(widget);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tovik
