/*
 * The setters share one compare-and-assign helper and emit changed() only after the new value is
 * in place, so a directly connected slot reads the new state.
 */
#include "TovikKit/looks/OrbPresence.h"

namespace tovik {

namespace {
// True only if the field changed, judged by its own ==: two `done` attentions are equal whatever
// their text.
template <typename T>
bool store(T& field, T value) {
  if (field == value) return false;
  field = std::move(value);
  return true;
}
}  // namespace

OrbPresence::OrbPresence(double now, QObject* parent) : QObject(parent), m_shownAt(now), m_touchedAt(now) {}

void OrbPresence::setHovering(bool hovering) {
  if (store(m_hovering, hovering)) emit changed();
}

void OrbPresence::setAttention(std::optional<OrbAttention> attention) {
  if (store(m_attention, std::move(attention))) emit changed();
}

void OrbPresence::setPeek(std::optional<OrbPeek::Edge> peek) {
  if (store(m_peek, peek)) emit changed();
}

void OrbPresence::setShownAt(double when) {
  if (store(m_shownAt, when)) emit changed();
}

void OrbPresence::setTouchedAt(double when) {
  if (store(m_touchedAt, when)) emit changed();
}

}  // namespace tovik
