#pragma once
// GlobalHotKeys: the one registry of system-wide keys (the panel/talk key and the capture
// key), made of X11 passive key grabs on the root window. It keeps a connection to the X
// server of its own, so its grab errors and its auto-repeat setting never touch the
// toolkit's connection; it works under X11 and XWayland. Each combination is grabbed also
// with Num Lock and Caps Lock on, and the server is asked for detectable auto-repeat, so a
// held key gives one press and one release. On a session without an X server (pure Wayland)
// `isAvailable()` is false and every registration fails: the keys are off.
//
// Use (the shell): one for the run, then for each slot
//   bool ok = hotKeys.registerKey(GlobalHotKeys::Slot::panel, preset.keyCode(),
//                                 preset.carbonModifiers(), onPress, onRelease);
//   session.setHotKeyUnavailable(!ok);
// and `unregister(Slot::capture)` when the capture preset is off. Key codes and modifier
// masks are the presets' (see HotKeyPreset.h). Callbacks run on the main thread.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QObject>

class QSocketNotifier;
struct xcb_connection_t;

namespace tovik {

class GlobalHotKeys final : public QObject {
  Q_OBJECT

 public:
  enum class Slot : std::uint32_t { panel = 1, capture = 2 };

  // Connects to the X server named by $DISPLAY.
  explicit GlobalHotKeys(QObject* parent = nullptr);
  ~GlobalHotKeys() override;

  // Whether an X server was reached; false means every registration fails.
  bool isAvailable() const { return m_connection != nullptr; }

  // Registers `slot` for the key and modifiers; the slot's earlier key is let go once the new
  // one is held, and kept when it cannot be. Returns whether the server accepted the grab;
  // false when the combination is taken by another program, the key has no place on the
  // keyboard, or there is no server.
  bool registerKey(Slot slot, std::uint32_t keyCode, std::uint32_t carbonModifiers,
                   std::function<void()> onPress, std::function<void()> onRelease = {});
  // Removes the slot's registration and its grabs, if any.
  void unregister(Slot slot);

 private:
  struct Registration {
    std::uint8_t keycode = 0;
    std::uint16_t modifiers = 0;
    std::function<void()> onPress;
    std::function<void()> onRelease;
    bool down = false;
  };

  std::uint8_t keycodeFor(std::uint32_t keyCode);
  void ungrab(std::uint8_t keycode, std::uint16_t modifiers);
  void readEvents();
  void handleKey(bool pressed, std::uint8_t keycode, std::uint16_t state);

  xcb_connection_t* m_connection = nullptr;
  std::uint32_t m_root = 0;
  QSocketNotifier* m_notifier = nullptr;
  std::map<Slot, Registration> m_registered;
};

}  // namespace tovik
