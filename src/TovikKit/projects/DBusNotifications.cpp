#include "TovikKit/projects/DBusNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace tovik {

namespace {

const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";
const QString kInterface = "org.freedesktop.Notifications";
// A notification whose reply never comes is given up after this long.
constexpr int kReplyTimeoutMilliseconds = 5000;

}  // namespace

DBusNotifications::DBusNotifications(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(actionInvoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(notificationClosed(uint, uint)));
}

DBusNotifications::~DBusNotifications() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.disconnect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(actionInvoked(uint, QString)));
  bus.disconnect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(notificationClosed(uint, uint)));
}

void DBusNotifications::post(const std::string& identifier, const std::string& title, const std::string& body) {
  if (m_bodyMarkup) return send({identifier, title, body});
  std::erase_if(m_waiting, [&](const Waiting& waiting) { return waiting.identifier == identifier; });
  m_waiting.push_back({identifier, title, body});
  askCapabilities();
}

void DBusNotifications::askCapabilities() {
  if (m_asking) return;
  m_asking = true;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kReplyTimeoutMilliseconds), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    const QDBusPendingReply<QStringList> reply = *done;
    done->deleteLater();
    m_asking = false;
    // No answer: escaping is the safe side, since a body read as markup could hide text.
    m_bodyMarkup = reply.isError() || reply.value().contains("body-markup");
    const std::vector<Waiting> waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const Waiting& notification : waiting) send(notification);
  });
}

void DBusNotifications::send(const Waiting& notification) {
  const auto known = m_ids.find(notification.identifier);
  const uint replaces = known == m_ids.end() ? 0 : known->second;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  QVariantMap hints;
  hints.insert("desktop-entry", QString("tovik"));
  hints.insert("sound-name", QString("message-new-instant"));
  hints.insert("urgency", QVariant::fromValue<uchar>(1));
  QString body = QString::fromStdString(notification.body);
  if (m_bodyMarkup.value_or(true)) body = body.toHtmlEscaped();
  call << QString("Tovik") << replaces << QString() << QString::fromStdString(notification.title) << body
       << QStringList{"default", "Open"} << hints << -1;
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kReplyTimeoutMilliseconds), this);
  const std::string identifier = notification.identifier;
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, identifier](QDBusPendingCallWatcher* done) {
    const QDBusPendingReply<uint> reply = *done;
    if (!reply.isError()) m_ids[identifier] = reply.value();
    done->deleteLater();
  });
}

void DBusNotifications::withdraw(const std::string& identifier) {
  std::erase_if(m_waiting, [&](const Waiting& waiting) { return waiting.identifier == identifier; });
  const auto known = m_ids.find(identifier);
  if (known == m_ids.end()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
  call << known->second;
  m_ids.erase(known);
  QDBusConnection::sessionBus().asyncCall(call, kReplyTimeoutMilliseconds);
}

void DBusNotifications::actionInvoked(uint id, const QString& action) {
  if (action != "default") return;
  for (const auto& [identifier, known] : m_ids) {
    if (known != id) continue;
    const std::string clicked = identifier;
    if (onClick) onClick(clicked);
    return;
  }
}

void DBusNotifications::notificationClosed(uint id, uint) {
  std::erase_if(m_ids, [id](const auto& entry) { return entry.second == id; });
}

}  // namespace tovik
