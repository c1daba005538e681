#pragma once
// ScreenReaderWatch: whether the desktop's screen reader is on, as the accessibility bus says
// (`org.a11y.Status.ScreenReaderEnabled`, which GNOME sets while its screen reader runs),
// followed as it changes. The shell decides from it who reads a reply: the screen reader when one runs (the
// reply is handed to it as it arrives), else the program's own voice, never both. Asked
// without waiting: until the bus answers, none runs. Main thread only.

#include <QObject>
#include <QStringList>
#include <QVariantMap>

class QDBusMessage;
class QDBusConnection;

namespace tovik {

class ScreenReaderWatch final : public QObject {
  Q_OBJECT

 public:
  ScreenReaderWatch(const QDBusConnection& bus, QObject* parent = nullptr);

  [[nodiscard]] bool running() const { return m_running; }

 signals:
  void changed(bool running);

 private slots:
  void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

 private:
  void set(bool running);

  bool m_running = false;
};

}  // namespace tovik
