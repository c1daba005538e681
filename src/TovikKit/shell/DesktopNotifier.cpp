/*
 * Posts desktop notifications over the session bus without blocking and tracks them by the
 * caller's identifier. A post stores an entry with serverID 0 and sends Notify; the reply fills in
 * the server's number, by which the server's signals later find the entry. A notification planned
 * for later waits in a second map with its own timer and, once due, goes out through note() as
 * well. A reply can come after its entry was replaced or removed, so it is checked against the
 * post's generation number.
 */
#include "TovikKit/shell/DesktopNotifier.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTimer>

#include "AssistantCore/Log.h"

namespace tovik {

namespace {

const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";
const QString kInterface = "org.freedesktop.Notifications";
// A QTimer takes at most about 24 days; a later time is reached in steps.
constexpr qint64 kLongestWait = 24LL * 3600 * 1000;

QDBusMessage callOf(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

}  // namespace

DesktopNotifier::DesktopNotifier(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(actionInvoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, "NotificationClosed", this,
              SLOT(notificationClosed(uint, uint)));
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::requestAuthorization(std::function<void(bool)> done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  auto* watcher = new QDBusPendingCallWatcher(
      bus.asyncCall(callOf("GetCapabilities"), static_cast<int>(m_options.callLimit.count())), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
    watcher->deleteLater();
    const bool granted = watcher->reply().type() == QDBusMessage::ReplyMessage;
    if (!granted) log().info("No notification server; notifications will not be shown");
    if (done) done(granted);
  });
}

void DesktopNotifier::note(const std::string& identifier, const std::string& title, const std::string& body,
                           std::function<void(bool shown)> answered) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    log().warn("A notification was not shown: no session bus");
    if (answered) QMetaObject::invokeMethod(this, [answered] { answered(false); }, Qt::QueuedConnection);
    return;
  }
  Shown& shown = m_shown[identifier];
  // The one still shown is replaced in place; one the server has not numbered yet is
  // closed once it is (its generation is then an old one).
  const uint replaces = shown.serverID;
  // Example: two first posts of "today" before any reply get generations 1 and 2, both with
  // replaces 0. The reply to the first finds generation 2 in the entry and closes its own
  // notification; the reply to the second stores its number.
  const unsigned long generation = ++m_generations;
  shown = Shown{.generation = generation};
  QDBusMessage call = callOf("Notify");
  QVariantMap hints{{"desktop-entry", m_options.desktopEntry}};
  // Notify is typed: the replaced number goes as uint32 and the timeout as int32, hence the
  // explicit values. The actions are pairs of key and label, and -1 leaves the time on screen to
  // the server.
  call << m_options.appName << QVariant::fromValue(replaces) << QString()
       << QString::fromStdString(title) << QString::fromStdString(body)
       << QStringList{"default", "Open"} << hints << QVariant::fromValue(qint32(-1));
  auto* watcher = new QDBusPendingCallWatcher(
      bus.asyncCall(call, static_cast<int>(m_options.callLimit.count())), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, identifier, generation, answered] {
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    auto found = m_shown.find(identifier);
    const bool current = found != m_shown.end() && found->second.generation == generation;
    const bool took = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1;
    if (answered) answered(took);
    if (!took) {
      log().warn("A notification was not shown: {}", reply.errorName().toStdString());
      if (current) m_shown.erase(found);
      return;
    }
    const uint serverID = reply.arguments().front().toUInt();
    if (!current) {
      // Replaced or removed before the server numbered it.
      if (serverID != 0 && (found == m_shown.end() || found->second.serverID != serverID)) close(serverID);
      return;
    }
    if (found->second.closeWhenKnown) {
      m_shown.erase(found);
      close(serverID);
      return;
    }
    found->second.serverID = serverID;
  });
}

void DesktopNotifier::schedule(const std::string& identifier, const std::string& title,
                               const std::string& body, const QDateTime& when) {
  // The old timer has to go first: it belongs to the notifier, so overwriting the entry would
  // leave it running, and it would fire for the new plan.
  removePending({identifier});
  Planned& planned = m_planned[identifier];
  planned.title = title;
  planned.body = body;
  planned.when = when;
  planned.timer = new QTimer(this);
  planned.timer->setSingleShot(true);
  connect(planned.timer, &QTimer::timeout, this, [this, identifier] { armPlanned(identifier); });
  armPlanned(identifier);
}

// Serves both the first arming and each timeout, reading the clock anew, so an early wake-up
// simply waits for the rest. With steps of at most 24 hours, a time 60 hours ahead is reached in
// waits of 24, 24 and 12.
void DesktopNotifier::armPlanned(const std::string& identifier) {
  const auto found = m_planned.find(identifier);
  if (found == m_planned.end()) return;
  const qint64 wait = QDateTime::currentDateTimeUtc().msecsTo(found->second.when.toUTC());
  if (wait > 0) {
    found->second.timer->start(static_cast<int>(std::min(wait, kLongestWait)));
    return;
  }
  // Taken out of the map before posting, so the identifier no longer counts as pending. The timer
  // is deleted later because this may be running inside its own timeout.
  Planned due = std::move(found->second);
  m_planned.erase(found);
  due.timer->deleteLater();
  note(identifier, due.title, due.body);
}

void DesktopNotifier::removePending(const std::vector<std::string>& identifiers) {
  for (const std::string& identifier : identifiers) {
    const auto found = m_planned.find(identifier);
    if (found == m_planned.end()) continue;
    found->second.timer->deleteLater();
    m_planned.erase(found);
  }
}

void DesktopNotifier::removeDelivered(const std::vector<std::string>& identifiers) {
  for (const std::string& identifier : identifiers) {
    const auto found = m_shown.find(identifier);
    if (found == m_shown.end()) continue;
    // Without a number there is nothing to close yet; the entry stays, hidden from
    // deliveredIdentifiers(), until the reply handler deals with it.
    if (found->second.serverID == 0) {
      found->second.closeWhenKnown = true;
      continue;
    }
    close(found->second.serverID);
    m_shown.erase(found);
  }
}

std::vector<std::string> DesktopNotifier::pendingIdentifiers() const {
  std::vector<std::string> out;
  for (const auto& [identifier, planned] : m_planned) out.push_back(identifier);
  return out;
}

std::vector<std::string> DesktopNotifier::deliveredIdentifiers() const {
  std::vector<std::string> out;
  for (const auto& [identifier, shown] : m_shown) {
    if (!shown.closeWhenKnown) out.push_back(identifier);
  }
  return out;
}

void DesktopNotifier::close(uint serverID) {
  QDBusConnection::sessionBus().call(callOf("CloseNotification") << QVariant::fromValue(serverID),
                                     QDBus::NoBlock);
}

void DesktopNotifier::actionInvoked(uint id, const QString& actionKey) {
  if (actionKey != "default") return;
  // Only our own notifications count; the signal is heard from every client's.
  for (const auto& [identifier, shown] : m_shown) {
    // Entries still waiting for their number hold 0, so an id of 0 must not match them.
    if (shown.serverID == id && id != 0) {
      // A copy, since onOpen may remove this notification and with it the map key that
      // `identifier` refers to.
      const std::string opened = identifier;
      if (onOpen) onOpen(opened);
      return;
    }
  }
}

void DesktopNotifier::notificationClosed(uint id, uint /*reason*/) {
  for (auto it = m_shown.begin(); it != m_shown.end(); ++it) {
    if (it->second.serverID == id && id != 0) {
      m_shown.erase(it);
      return;
    }
  }
}

}  // namespace tovik
