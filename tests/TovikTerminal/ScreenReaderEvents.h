#pragma once
// Records the accessibility events that reach the platform's bridge.
#include <QAccessible>
#include <QObject>
#include <QString>
#include <vector>

namespace tovik::testing {

struct Told {
  QAccessible::Event type;
  const QObject* object;
  // Text events: where, what went and what came; value events: the value.
  int position = 0;
  QString removed;
  QString inserted;
  int value = 0;
  // State events: the states that changed.
  QAccessible::State changed;
};

class ToldEvents {
 public:
  static void install();
  static std::vector<Told>& all();
  // Of one object and one type.
  static std::vector<Told> of(const QObject* object, QAccessible::Event type);
};

}  // namespace tovik::testing
