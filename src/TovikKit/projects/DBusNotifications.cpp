/*
 * Sends notifications as asynchronous D-Bus calls and matches the late replies to what was asked.
 * post sends at once or parks the notification in m_waiting until the GetCapabilities reply tells
 * how bodies must be written; that reply then sends the parked ones in order. send numbers each
 * sending, so its reply handler can tell whether the identifier has since been posted again or
 * withdrawn. m_ids ties an identifier to the service's id, 0 while that is unknown, and the signal
 * slots look up clicks and closings there.
 */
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
  // These signals carry only the service's id and may concern another program's notification, so
  // the slots look the id up in m_ids.
  bus.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(actionInvoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(notificationClosed(uint, uint)));
}

DBusNotifications::~DBusNotifications() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.disconnect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(actionInvoked(uint, QString)));
  bus.disconnect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(notificationClosed(uint, uint)));
}

void DBusNotifications::post(const std::string& identifier, const std::string& title, const std::string& body,
                             std::function<void(bool shown)> answered) {
  // Tests whether the answer is known, not whether it was yes.
  if (m_bodyMarkup) return send({identifier, title, body, std::move(answered)});
  std::erase_if(m_waiting, [&](const Waiting& waiting) {
    if (waiting.identifier != identifier) return false;
    if (waiting.answered) waiting.answered(false);  // replaced before it was sent
    return true;
  });
  m_waiting.push_back({identifier, title, body, std::move(answered)});
  askCapabilities();
}

void DBusNotifications::askCapabilities() {
  // One question is under way at a time; notifications posted meanwhile share its answer.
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
    std::vector<Waiting> waiting = std::move(m_waiting);
    m_waiting.clear();
    for (Waiting& notification : waiting) send(std::move(notification));
  });
}

void DBusNotifications::send(Waiting notification) {
  Shown& shown = m_ids[notification.identifier];
  // The one shown is replaced in place; one not numbered yet is closed once it is.
  const uint replaces = shown.id;
  const unsigned long sending = ++m_sendings;
  // The old id was read above because this sets it to 0 until the reply comes. Sent as `replaces`,
  // 0 asks for a new notification.
  shown = Shown{0, sending};
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  QVariantMap hints;
  hints.insert("desktop-entry", QString("tovik"));
  hints.insert("sound-name", QString("message-new-instant"));
  // The notification specification wants a byte here; a plain int would travel as another D-Bus
  // type.
  hints.insert("urgency", QVariant::fromValue<uchar>(1));
  QString body = QString::fromStdString(notification.body);
  if (m_bodyMarkup.value_or(true)) body = body.toHtmlEscaped();
  // Actions are pairs of key and label; -1 leaves the time on screen to the service.
  call << QString("Tovik") << replaces << QString() << QString::fromStdString(notification.title) << body
       << QStringList{"default", "Open"} << hints << -1;
  // The watcher is a child of this object, so a reply that comes after the object is gone calls
  // nothing.
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kReplyTimeoutMilliseconds), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, identifier = notification.identifier, sending,
           answered = std::move(notification.answered)](QDBusPendingCallWatcher* done) {
            const QDBusPendingReply<uint> reply = *done;
            done->deleteLater();
            const bool took = !reply.isError();
            const auto found = m_ids.find(identifier);
            // Two quick posts of a new identifier are, say, sendings 1 and 2, both sent with 0.
            // Reply 1 brings id 7, is no longer current and closes 7; reply 2 brings 8, which is
            // kept.
            const bool current = found != m_ids.end() && found->second.sending == sending;
            if (answered) answered(took);
            if (!took) {
              if (current) m_ids.erase(found);
              return;
            }
            const uint id = reply.value();
            if (current) {
              found->second.id = id;
            } else if (id != 0 && (found == m_ids.end() || found->second.id != id)) {
              close(id);  // replaced or withdrawn before the service numbered it
            }
          });
}

void DBusNotifications::withdraw(const std::string& identifier) {
  // One still waiting is dropped unsent, and its caller hears false.
  std::erase_if(m_waiting, [&](const Waiting& waiting) {
    if (waiting.identifier != identifier) return false;
    if (waiting.answered) waiting.answered(false);
    return true;
  });
  const auto known = m_ids.find(identifier);
  if (known == m_ids.end()) return;
  const uint id = known->second.id;
  m_ids.erase(known);
  // With id 0 the reply is still due; its handler finds no entry of that sending and closes the
  // notification then.
  if (id != 0) close(id);
}

void DBusNotifications::close(uint id) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
  call << id;
  QDBusConnection::sessionBus().asyncCall(call, kReplyTimeoutMilliseconds);
}

void DBusNotifications::actionInvoked(uint id, const QString& action) {
  if (action != "default") return;
  for (const auto& [identifier, known] : m_ids) {
    if (known.id != id) continue;
    // A copy, because onClick may withdraw this identifier and so remove the map entry the
    // reference points into. The loop ends after the call for the same reason.
    const std::string clicked = identifier;
    if (onClick) onClick(clicked);
    return;
  }
}

void DBusNotifications::notificationClosed(uint id, uint) {
  // With the id forgotten, the next post of this identifier asks for a new notification instead of
  // replacing a closed one.
  std::erase_if(m_ids, [id](const auto& entry) { return entry.second.id == id; });
}

}  // namespace tovik
