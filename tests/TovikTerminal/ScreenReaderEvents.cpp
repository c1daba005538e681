/*
 * Copies each accessibility event handed to its Qt update handler into one process-wide list, then
 * passes the event on to Qt's own delivery. The list keeps the order of arrival, so tests can
 * replay text changes from it, and it grows until a test clears it.
 */
#include "ScreenReaderEvents.h"

namespace tovik::testing {

namespace {

void record(QAccessibleEvent* event) {
  Told told{event->type(), event->object()};
  switch (event->type()) {
    case QAccessible::TextInserted: {
      auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
      told.position = e->changePosition();
      told.inserted = e->textInserted();
      break;
    }
    case QAccessible::TextRemoved: {
      auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
      told.position = e->changePosition();
      told.removed = e->textRemoved();
      break;
    }
    case QAccessible::TextUpdated: {
      auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
      told.position = e->changePosition();
      told.removed = e->textRemoved();
      told.inserted = e->textInserted();
      break;
    }
    case QAccessible::StateChanged:
      told.changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
      break;
    case QAccessible::ValueChanged:
      told.value = static_cast<QAccessibleValueChangeEvent*>(event)->value().toInt();
      break;
    default: break;
  }
  ToldEvents::all().push_back(told);
  // With a handler installed, updateAccessibility only calls that handler, so record would call
  // itself without end. The handler put back is the one found here, not record by name: a view's
  // handler installed later may be on top and pass events down to this one.
  const QAccessible::UpdateHandler top = QAccessible::installUpdateHandler(nullptr);
  QAccessible::updateAccessibility(event);
  QAccessible::installUpdateHandler(top);
}

}  // namespace

void ToldEvents::install() { QAccessible::installUpdateHandler(&record); }

std::vector<Told>& ToldEvents::all() {
  static std::vector<Told> events;
  return events;
}

std::vector<Told> ToldEvents::of(const QObject* object, QAccessible::Event type) {
  std::vector<Told> found;
  for (const Told& t : all()) {
    if (t.object == object && t.type == type) found.push_back(t);
  }
  return found;
}

}  // namespace tovik::testing
