#pragma once
// The orb's window: a frameless, always-on-top 136 x 136 window that never takes the
// keyboard, shows the OrbView, opens the chat panel on a click, can be dragged anywhere and
// remembers where it was left ("TovikOrbOrigin"), tucks half behind a screen edge when pushed
// against it, and takes files or pictures dropped on it (always as a copy; a drop from another
// program is read off the GUI thread, see DropOffers). With a compositor
// it is translucent and clicks outside the disc pass through to the windows below; without
// one it is shaped to the disc and its bubble and drawn on its own background.
//
// Main thread only. The preferences must outlive the window.

#include <QMimeData>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AssistantCore/JSONValue.h"
#include "TovikKit/looks/OrbPresence.h"
#include "TovikKit/looks/OrbView.h"

namespace tovik {

class DropOffers;
class Preferences;

// A picture dropped without a file: its bytes and a name.
struct DroppedPicture {
  std::string data;
  std::string name;
  bool operator==(const DroppedPicture&) const = default;
};

class OrbWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kOriginKey = "TovikOrbOrigin";

  struct Hooks {
    std::function<void()> open;  // a click: the shell shows the chat panel
    // Files (local paths, unread) or one picture dropped on the orb.
    std::function<void(std::vector<std::filesystem::path>, std::vector<DroppedPicture>)> dropped;
    // Keeps the orb's place in the preferences (the shell's path, which tells of a failed write
    // and writes it again); unset: written straight to `defaults`.
    std::function<void(const char* key, JSONValue value)> keep;
  };

  OrbWindow(Preferences& defaults, Hooks hooks, QWidget* parent = nullptr);

  [[nodiscard]] OrbPresence& presence() { return *m_presence; }
  // What a screen reader calls the orb: "Open Tovik" and what it shows now.
  [[nodiscard]] static QString spokenName(const std::optional<OrbAttention>& attention);
  [[nodiscard]] OrbView& view() { return *m_view; }
  // Brings the orb on screen at its saved place (peeking when that place overhangs an edge).
  // Nothing when it is visible already.
  void showOrb();
  // The usable screens in y-up coordinates (see OrbGeometry.h), the first screen first.
  [[nodiscard]] static std::vector<Rect> screens();
  // Window-system rectangles (y down) to and from y-up screen coordinates.
  [[nodiscard]] static Rect fromScreen(const QRect& rect);
  [[nodiscard]] static QRect toScreen(const Rect& rect);
  // The orb's 64-point square in y-up screen coordinates.
  [[nodiscard]] Rect orbRect() const;
  // Whether a compositor draws translucent windows on this display.
  [[nodiscard]] static bool compositorRunning();
  // The unit's clock (Unix seconds); tests give a fake one.
  void setClock(std::function<double()> now);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class OrbAccessible;
  void click();
  void hover(bool inside);
  // Hands what a drop brought to the hook; false, saying so, when nothing in it can be kept.
  bool take(const QMimeData& mime);
  // Shows a sentence about a drop beside the orb.
  void say(const QString& problem);
  void moved();
  void reshape();
  [[nodiscard]] bool onDisc(QPointF p) const;
  [[nodiscard]] std::optional<Point> savedOrigin() const;
  // Moves the orb to its kept place as it settles on the screens now.
  void place();
  void moveOrbTo(Point origin, bool animate);

  Preferences& m_defaults;
  Hooks m_hooks;
  std::function<double()> m_now;
  OrbPresence* m_presence;
  OrbView* m_view;
  QString m_spoken;  // the name last told to screen readers
  DropOffers* m_drops = nullptr;
  const bool m_translucent;
  QPoint m_pressStart;
  QPoint m_windowStart;
  bool m_pressed = false;
  bool m_dragged = false;
};

}  // namespace tovik
