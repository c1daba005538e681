#include "TovikKit/looks/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>
#include <QWidget>

namespace tovik::Announcer {

namespace {

constexpr const char* kMark = "tovikAnnouncement";
// Long enough for a busy screen reader to ask for the text of the event's object.
constexpr int kLifeMs = 15'000;

class AnnouncementAccessible final : public QAccessibleWidget {
 public:
  explicit AnnouncementAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Notification) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.focusable = false;
    return s;
  }
};

QAccessibleInterface* announcements(const QString&, QObject* object) {
  if (!object || !object->isWidgetType() || !object->property(kMark).toBool()) return nullptr;
  return new AnnouncementAccessible(static_cast<QWidget*>(object));
}

}  // namespace

QString words(const QString& text, const QString& rest, bool cut) {
  QString said = text.simplified();
  const QString after = rest.isEmpty() ? QString() : QStringLiteral(" ") + rest;
  if (said.size() > kMaxCharacters) {
    said = said.left(kMaxCharacters - 1 - after.size());
    cut = true;
  }
  return cut ? said + QChar(0x2026) + after : said;
}

void say(QWidget* from, const QString& text, const QString& rest, bool cut) {
  if (!from || text.trimmed().isEmpty() || !QAccessible::isActive()) return;
  QWidget* window = from->window();
  if (!window || !window->isVisible()) return;
  // Installed once the application runs: factories installed before it are not asked.
  static const bool installed = (QAccessible::installFactory(announcements), true);
  (void)installed;
  const QString said = words(text, rest, cut);
  // One object per text: the reader asks for the name after the event, and a later text on
  // the same object would be read in place of this one.
  auto* note = new QWidget(window);
  note->setProperty(kMark, true);
  note->setAttribute(Qt::WA_TransparentForMouseEvents);
  note->setFocusPolicy(Qt::NoFocus);
  note->setGeometry(0, 0, 1, 1);
  note->setAccessibleName(said);
  note->show();
  QTimer::singleShot(kLifeMs, note, &QObject::deleteLater);
}

void keepName(QWidget* widget, const QString& name) {
  if (widget->accessibleName() != name) widget->setAccessibleName(name);
}

void keepDescription(QWidget* widget, const QString& description) {
  if (widget->accessibleDescription() != description) widget->setAccessibleDescription(description);
}

}  // namespace tovik::Announcer
