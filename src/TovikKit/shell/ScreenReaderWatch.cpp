/*
 * Keeps one flag, fed from two sides: the reply to a single question asked at construction and the
 * change signals that follow. Both go through set(), which emits changed only when the value
 * really differs, so listeners hear no repeats.
 */
#include "TovikKit/shell/ScreenReaderWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

namespace tovik {

namespace {
constexpr const char* kService = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kStatus = "org.a11y.Status";
constexpr const char* kProperty = "ScreenReaderEnabled";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// A bus that does not answer leaves the answer "none runs".
constexpr int kAskTimeoutMs = 5000;
}  // namespace

ScreenReaderWatch::ScreenReaderWatch(const QDBusConnection& bus, QObject* parent) : QObject(parent) {
  if (!bus.isConnected()) return;
  // Subscribed before asking, so a change that comes while the question is under way is not lost.
  // connect is not const, hence the copy of the bus; copies share one connection.
  QDBusConnection(bus).connect(kService, kPath, kProperties, "PropertiesChanged", this,
                               SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
  QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kProperties, "Get");
  ask << QString(kStatus) << QString(kProperty);
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(bus).asyncCall(ask, kAskTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *call;
    // An error or a timeout leaves m_running as it was.
    if (!reply.isError()) set(reply.value().variant().toBool());
  });
}

void ScreenReaderWatch::propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
  if (interface != kStatus) return;
  const auto found = changed.find(kProperty);
  if (found != changed.end()) set(found->toBool());
}

void ScreenReaderWatch::set(bool running) {
  if (running == m_running) return;
  m_running = running;
  emit changed(running);
}

}  // namespace tovik
