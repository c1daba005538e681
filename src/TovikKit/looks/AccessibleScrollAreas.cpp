#include "TovikKit/looks/AccessibleScrollAreas.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace tovik::AccessibleScrollAreas {

namespace {

class ScrollAreaAccessible final : public QAccessibleWidget {
 public:
  explicit ScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

  int childCount() const override { return static_cast<int>(shownChildren().size()); }
  QAccessibleInterface* child(int index) const override {
    const QWidgetList children = shownChildren();
    if (index < 0 || index >= children.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(children.at(index));
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child || !child->object() || !child->object()->isWidgetType()) return -1;
    return static_cast<int>(shownChildren().indexOf(static_cast<QWidget*>(child->object())));
  }

 private:
  QWidgetList shownChildren() const {
    const auto* area = static_cast<const QAbstractScrollArea*>(widget());
    QWidgetList children;
    if (!area) return children;  // asked again after the area went
    if (QWidget* viewport = area->viewport()) children << viewport;
    for (QWidget* part : {static_cast<QWidget*>(area->horizontalScrollBar()),
                          static_cast<QWidget*>(area->verticalScrollBar()), area->cornerWidget()}) {
      if (part && part->isVisible()) children << part;
    }
    return children;
  }
};

// Answers for the two class names Qt's own scroll area interface is made for; a subclass with
// an interface of its own is answered first, under its own class name.
QAccessibleInterface* scrollAreas(const QString& className, QObject* object) {
  if (className != QLatin1String("QAbstractScrollArea") && className != QLatin1String("QScrollArea")) return nullptr;
  auto* area = qobject_cast<QAbstractScrollArea*>(object);
  return area ? new ScrollAreaAccessible(area) : nullptr;
}

}  // namespace

void install() {
  static const bool installed = (QAccessible::installFactory(scrollAreas), true);
  (void)installed;
}

}  // namespace tovik::AccessibleScrollAreas
