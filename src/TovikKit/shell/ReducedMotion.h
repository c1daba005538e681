#pragma once
// ReducedMotion: the desktop's wish for less motion, handed to every window of the program.
// It is read from GNOME's `enable-animations` key through GSettings where that schema is
// installed, else from the XSETTINGS manager's `Gtk/EnableAnimations`, once at start and
// again whenever it changes. Each window the program shows gets it through
// `Skinned::setReducesMotion` (the orb and faces then stand still), and the chat panel skips
// its fade.
//
// GSettings is looked up on a worker thread (it loads GIO's modules, the schema file and the
// settings back end), so making this object never waits on the desktop's settings; until the
// answer comes motion is as usual. Quitting does not wait for the worker.
//
// Main thread only: GSettings tells its changes on the main loop, and X events arrive there.

#include <cstdint>
#include <optional>
#include <string_view>

#include <QAbstractNativeEventFilter>
#include <QObject>

class QWidget;

namespace tovik {

class ReducedMotion final : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  explicit ReducedMotion(QObject* parent = nullptr);
  ~ReducedMotion() override;

  bool reduces() const { return m_reduces; }

  // `Gtk/EnableAnimations` of an XSETTINGS property's bytes; none when the setting is absent
  // or the bytes are not well formed.
  static std::optional<bool> enableAnimations(std::string_view property);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void set(bool reduces, const char* source);
  void apply(QWidget* window) const;
  // Takes over the settings object the worker made, or watches XSETTINGS without one.
  void takeGSettings(void* settings);
  void watchXSettings();
  void readXSettings();

  bool m_reduces = false;
  bool m_known = false;
  // GSettings object and its handler (opaque here to keep GLib out of the header).
  void* m_gsettings = nullptr;
  unsigned long m_handler = 0;
  // The XSETTINGS manager's window and the property's atom; 0 when there is none.
  uint32_t m_xsettingsOwner = 0;
  uint32_t m_xsettingsAtom = 0;
};

}  // namespace tovik
