#include "TovikKit/looks/AccessibleFrames.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>

namespace tovik::AccessibleFrames {

namespace {

// Answers only under Qt's own class name, which is asked after every subclass's.
QAccessibleInterface* frames(const QString& className, QObject* object) {
  if (className != QLatin1String("QFrame")) return nullptr;
  auto* frame = qobject_cast<QFrame*>(object);
  if (!frame || frame->isWindow()) return nullptr;
  const QFrame::Shape shape = frame->frameShape();
  const bool line = shape == QFrame::HLine || shape == QFrame::VLine;
  return new QAccessibleWidget(frame, line ? QAccessible::Separator : QAccessible::Grouping);
}

}  // namespace

void install() {
  static const bool installed = (QAccessible::installFactory(frames), true);
  (void)installed;
}

}  // namespace tovik::AccessibleFrames
