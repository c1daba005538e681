#include "TovikKit/shell/GlobalHotKeys.h"

#include <array>
#include <cstdlib>

#include <QSocketNotifier>
#include <QTimer>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "AssistantCore/Log.h"

namespace tovik {

namespace {

constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
constexpr std::uint16_t kCapsLock = XCB_MOD_MASK_LOCK;
constexpr std::array<std::uint16_t, 4> kLockVariants{0, kNumLock, kCapsLock, kNumLock | kCapsLock};
// The modifiers that tell one combination from another; lock keys are not among them.
constexpr std::uint16_t kRelevant =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// The stored key codes of the presets, as X key symbols.
xcb_keysym_t keysymFor(std::uint32_t keyCode) {
  switch (keyCode) {
    case 49: return 0x0020;  // space
    case 40: return 0x006b;  // k
    default: return 0;
  }
}

// Command is the Super key here, option is Alt.
std::uint16_t x11Modifiers(std::uint32_t carbon) {
  std::uint16_t mask = 0;
  if (carbon & 0x0100) mask |= XCB_MOD_MASK_4;
  if (carbon & 0x0200) mask |= XCB_MOD_MASK_SHIFT;
  if (carbon & 0x0800) mask |= XCB_MOD_MASK_1;
  if (carbon & 0x1000) mask |= XCB_MOD_MASK_CONTROL;
  return mask;
}

// Asks the server not to send a release before each repeated press, so a held key is one
// press until its release. Servers without XKB keep the old behaviour; handleKey copes.
void askForDetectableAutoRepeat(xcb_connection_t* c) {
  auto* ext = xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr);
  const bool supported = ext && ext->supported;
  std::free(ext);
  if (!supported) return;
  const auto flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  std::free(xcb_xkb_per_client_flags_reply(
      c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
}

}  // namespace

GlobalHotKeys::GlobalHotKeys(QObject* parent) : QObject(parent) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    log().info("No X display; the global keys are off");
    return;
  }
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display, &screenNumber);
  if (xcb_connection_has_error(c)) {
    log().warn("Could not reach the X display; the global keys are off");
    xcb_disconnect(c);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return;
  }
  m_connection = c;
  m_root = it.data->root;
  askForDetectableAutoRepeat(c);
  m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &GlobalHotKeys::readEvents);
}

GlobalHotKeys::~GlobalHotKeys() {
  if (!m_connection) return;
  // Closing the connection drops its grabs with it.
  xcb_disconnect(m_connection);
}

std::uint8_t GlobalHotKeys::keycodeFor(std::uint32_t keyCode) {
  const xcb_keysym_t sym = keysymFor(keyCode);
  if (!sym) return 0;
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
  if (!symbols) return 0;
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, sym);
  const std::uint8_t code = codes ? codes[0] : 0;
  std::free(codes);
  xcb_key_symbols_free(symbols);
  return code;
}

bool GlobalHotKeys::registerKey(Slot slot, std::uint32_t keyCode, std::uint32_t carbonModifiers,
                                std::function<void()> onPress, std::function<void()> onRelease) {
  if (!m_connection) return false;
  const std::uint8_t keycode = keycodeFor(keyCode);
  if (!keycode) return false;
  const std::uint16_t modifiers = x11Modifiers(carbonModifiers);
  // The slot's old key is let go only once the new one is ours: a key another program holds
  // leaves the user the key that worked.
  if (const auto held = m_registered.find(slot); held != m_registered.end()) {
    if (held->second.keycode == keycode && held->second.modifiers == modifiers) {
      held->second.onPress = std::move(onPress);
      held->second.onRelease = std::move(onRelease);
      return true;
    }
  }

  std::vector<xcb_void_cookie_t> cookies;
  for (const std::uint16_t lock : kLockVariants) {
    cookies.push_back(xcb_grab_key_checked(m_connection, 1, m_root, modifiers | lock, keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  bool accepted = true;
  for (const auto cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
      accepted = false;
      std::free(error);
    }
  }
  // Checking the grabs may have read events off the socket, which the notifier won't see.
  QTimer::singleShot(0, this, &GlobalHotKeys::readEvents);
  if (!accepted) {
    // Another program holds the combination (or one of its variants): leave none of ours.
    ungrab(keycode, modifiers);
    log().info("A global key is taken by another program");
    return false;
  }
  unregister(slot);
  m_registered[slot] = Registration{keycode, modifiers, std::move(onPress), std::move(onRelease)};
  return true;
}

void GlobalHotKeys::unregister(Slot slot) {
  const auto found = m_registered.find(slot);
  if (found == m_registered.end()) return;
  const Registration gone = std::move(found->second);
  m_registered.erase(found);
  if (m_connection) ungrab(gone.keycode, gone.modifiers);
}

void GlobalHotKeys::ungrab(std::uint8_t keycode, std::uint16_t modifiers) {
  for (const std::uint16_t lock : kLockVariants) {
    // A grab held by someone else is left alone by the server.
    xcb_ungrab_key(m_connection, keycode, m_root, modifiers | lock);
  }
  xcb_flush(m_connection);
}

void GlobalHotKeys::readEvents() {
  if (!m_connection) return;
  while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      handleKey(type == XCB_KEY_PRESS, key->detail, key->state);
    }
    std::free(event);
  }
  if (xcb_connection_has_error(m_connection)) {
    log().warn("The X connection of the global keys broke; the keys are off");
    m_notifier->setEnabled(false);
    m_registered.clear();
    xcb_disconnect(m_connection);
    m_connection = nullptr;
  }
}

void GlobalHotKeys::handleKey(bool pressed, std::uint8_t keycode, std::uint16_t state) {
  for (auto& [slot, registration] : m_registered) {
    if (registration.keycode != keycode) continue;
    std::function<void()> callback;
    if (pressed) {
      // A press while down is an auto-repeat: the held key is one press.
      if (registration.down || (state & kRelevant) != registration.modifiers) continue;
      registration.down = true;
      callback = registration.onPress;
    } else {
      if (!registration.down) continue;
      registration.down = false;
      callback = registration.onRelease;
    }
    // A callback may change the registrations, so nothing of them is touched after it.
    if (callback) callback();
    return;
  }
}

}  // namespace tovik
