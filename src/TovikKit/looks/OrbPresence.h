#pragma once
// The orb's observable state, shared by the orb's window (which writes hovering, peek and the
// times), the shell (which writes attention) and the orb's view (which reads it all). Storing
// a value equal to the current one changes nothing and tells nobody.
//
// Main thread only. Times are seconds since the Unix epoch.

#include <QObject>
#include <optional>

#include "TovikKit/looks/OrbGeometry.h"
#include "TovikKit/looks/OrbLook.h"

namespace tovik {

class OrbPresence : public QObject {
  Q_OBJECT

 public:
  // `now` is the time of creation, which both times start at.
  explicit OrbPresence(double now, QObject* parent = nullptr);

  [[nodiscard]] bool hovering() const { return m_hovering; }
  [[nodiscard]] const std::optional<OrbAttention>& attention() const { return m_attention; }
  [[nodiscard]] std::optional<OrbPeek::Edge> peek() const { return m_peek; }
  [[nodiscard]] double shownAt() const { return m_shownAt; }
  [[nodiscard]] double touchedAt() const { return m_touchedAt; }

  void setHovering(bool hovering);
  void setAttention(std::optional<OrbAttention> attention);
  void setPeek(std::optional<OrbPeek::Edge> peek);
  void setShownAt(double when);
  void setTouchedAt(double when);

 signals:
  // Any field changed.
  void changed();

 private:
  bool m_hovering = false;
  std::optional<OrbAttention> m_attention;
  std::optional<OrbPeek::Edge> m_peek;
  double m_shownAt;
  double m_touchedAt;
};

}  // namespace tovik
