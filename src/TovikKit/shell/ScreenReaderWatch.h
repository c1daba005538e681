#pragma once
// ScreenReaderWatch: whether a screen reader runs on this desktop, as the accessibility bus
// says (`org.a11y.Status.ScreenReaderEnabled`, which Orca sets while it runs), followed as it
// changes. The shell decides from it who reads a reply: the screen reader when one runs (the
// reply is handed to it as it arrives), else the program's own voice, never both. Asked
// without waiting: until the bus answers, none runs. Main thread only.

#include <QObject>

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
