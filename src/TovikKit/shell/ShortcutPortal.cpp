/*
 * Binds the panel key through a chain of asynchronous D-Bus steps: askVersion finds the portal's
 * unique name, createSession asks for a session, bindShortcuts binds the key in it, and finish
 * reports the outcome to the callback given to bind. The portal sends its real results as Response
 * signals on a request path, so expect subscribes to that path before each request, and onResponse
 * uses m_step to tell which answer came. The session outlives a binding, so a later bind goes
 * straight to bindShortcuts.
 */
#include "TovikKit/shell/ShortcutPortal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>
#include <QVariantMap>

#include "TovikKit/shell/HotKeyPreset.h"

namespace tovik {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kPanel = QStringLiteral("panel");
// What is read of the portal's answers.
constexpr int kMaxText = 512;
constexpr int kMaxShortcuts = 64;

// One entry of an a(sa{sv}) list.
struct Shortcut {
  QString id;
  QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& out, const Shortcut& shortcut) {
  out.beginStructure();
  out << shortcut.id << shortcut.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, Shortcut& shortcut) {
  in.beginStructure();
  in >> shortcut.id >> shortcut.properties;
  in.endStructure();
  return in;
}

// Takes the text out of an answer whether the portal sent it as a string or as an object path. A
// value of another type gives an empty string and is not converted.
QString text(const QVariant& value) {
  if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>()) {
    return value.value<QDBusObjectPath>().path();
  }
  return value.userType() == QMetaType::QString ? value.toString() : QString();
}

// The panel shortcut's trigger description in a BindShortcuts answer; none when it is not there.
std::optional<QString> panelTrigger(const QVariant& shortcuts) {
  if (shortcuts.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
  const QDBusArgument list = shortcuts.value<QDBusArgument>();
  if (list.currentSignature() != QStringLiteral("a(sa{sv})")) return std::nullopt;
  std::optional<QString> found;
  list.beginArray();
  for (int i = 0; i < kMaxShortcuts && !found && !list.atEnd(); ++i) {
    Shortcut entry;
    list >> entry;
    // An entry without a description gives an empty string, not nullopt: the key is bound, only
    // its description is unknown. Longer text is cut to 512 characters.
    if (entry.id == kPanel) found = text(entry.properties.value(QStringLiteral("trigger_description"))).left(kMaxText);
  }
  // Ends the reading even part way: each begin holds a reader until its end.
  list.endArray();
  return found;
}

}  // namespace
}  // namespace tovik

// The macro must stand at global scope, so the namespace is closed above and opened again below.
Q_DECLARE_METATYPE(tovik::Shortcut)

namespace tovik {

ShortcutPortal::ShortcutPortal(QDBusConnection bus, Limits limits, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_limits(limits) {
  // Qt D-Bus can marshal only registered types; without these two, the shortcut list in
  // bindShortcuts could not be sent as a(sa{sv}).
  qDBusRegisterMetaType<Shortcut>();
  qDBusRegisterMetaType<QList<Shortcut>>();
}

ShortcutPortal::~ShortcutPortal() {
  ++m_generation;
  if (!m_waitingOn.isEmpty()) {
    m_bus.disconnect(QString(), m_waitingOn, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
  }
  if (m_session.isEmpty()) return;
  m_bus.disconnect(QString(), kPath, kShortcuts, QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
  m_bus.disconnect(QString(), kPath, kShortcuts, QStringLiteral("ShortcutsChanged"), this,
                   SLOT(onShortcutsChanged(QDBusMessage)));
  // Sent, not waited for.
  m_bus.send(QDBusMessage::createMethodCall(m_portal, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                                            QStringLiteral("Close")));
}

std::string ShortcutPortal::trigger(std::string_view stored) {
  // The modifiers follow one fixed order and the key is always space: a preset with control and
  // shift gives "CTRL+SHIFT+space", one with no modifiers gives just "space".
  const std::uint32_t modifiers = HotKeyPreset::fromStored(stored).carbonModifiers();
  std::string out;
  if (modifiers & hotkeys::kControl) out += "CTRL+";
  if (modifiers & hotkeys::kOption) out += "ALT+";
  if (modifiers & hotkeys::kShift) out += "SHIFT+";
  if (modifiers & hotkeys::kCommand) out += "LOGO+";
  return out + "space";
}

void ShortcutPortal::bind(const std::string& trigger, std::function<void(const Bound&)> done) {
  // Ends an unfinished binding first, so its callback still hears an outcome and its pending
  // replies fall under an old generation.
  if (m_done) finish(Bound{Bound::Kind::failed, {}, "replaced by a newer binding"});
  // Presses and trigger changes are ignored from here until the new binding succeeds; after a
  // failed one they stay ignored.
  m_bound = false;
  m_trigger = trigger;
  m_done = std::move(done);
  if (!m_bus.isConnected()) {
    finish(Bound{Bound::Kind::absent, {}, "no session bus"});
  } else if (m_session.isEmpty()) {
    askVersion();
  } else {
    bindShortcuts();
  }
}

// Asks for the version only to learn who answers; the value itself is not looked at. The reply's
// sender becomes m_portal, the name that later calls go to and signals are checked against. An
// error, a timeout or a reply without a sender ends as absent.
void ShortcutPortal::askVersion() {
  QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  ask << kShortcuts << QStringLiteral("version");
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, static_cast<int>(m_limits.call.count())), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation = m_generation] {
    watcher->deleteLater();
    if (generation != m_generation) return;
    const QDBusMessage reply = watcher->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.service().isEmpty()) {
      finish(Bound{Bound::Kind::absent, {}, reply.errorMessage().left(kMaxText).toStdString()});
      return;
    }
    m_portal = reply.service();
    createSession();
  });
}

// Works out beforehand the path the portal will use for a request, so that expect can subscribe
// before the call. By the portal's rule it is the connection's unique name without its colon and
// with dots as underscores, then the token: ":1.42" and "tovik1" give a path ending in
// "/request/1_42/tovik1".
QString ShortcutPortal::requestPath(const QString& token) const {
  QString sender = m_bus.baseService();
  if (sender.startsWith(':')) sender.remove(0, 1);
  sender.replace('.', '_');
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// The signal subscriptions name no sender, so another program on the bus could emit the same
// signals; the slots call this first to drop those. Until askVersion has its reply, m_portal is
// empty and nothing passes.
bool ShortcutPortal::fromPortal(const QDBusMessage& message) const {
  return !m_portal.isEmpty() && message.service() == m_portal;
}

// Listens for the answer at `path` before the call that makes it, within `limit`.
void ShortcutPortal::expect(const QString& path, std::chrono::milliseconds limit, const char* what) {
  if (!m_waitingOn.isEmpty()) {
    m_bus.disconnect(QString(), m_waitingOn, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
  }
  m_waitingOn = path;
  m_bus.connect(QString(), path, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
  QTimer::singleShot(limit, this, [this, generation = m_generation, what] {
    if (generation != m_generation) return;
    finish(Bound{Bound::Kind::failed, {}, std::string("the desktop did not answer ") + what + " in time"});
  });
}

void ShortcutPortal::createSession() {
  const QString token = QStringLiteral("tovik%1").arg(++m_tokens);
  m_step = 1;
  expect(requestPath(token), m_limits.session, "the shortcut session");
  QDBusMessage create = QDBusMessage::createMethodCall(m_portal, kPath, kShortcuts, QStringLiteral("CreateSession"));
  create << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("session_handle_token"), QStringLiteral("tovik_panel")}};
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(create, static_cast<int>(m_limits.call.count())), this);
  // A good reply settles nothing yet, since the session handle comes with the Response signal;
  // only an error ends the attempt here.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation = m_generation] {
    watcher->deleteLater();
    if (generation != m_generation) return;
    if (watcher->isError()) finish(Bound{Bound::Kind::failed, {}, watcher->error().message().left(kMaxText).toStdString()});
  });
}

void ShortcutPortal::bindShortcuts() {
  const QString token = QStringLiteral("tovik%1").arg(++m_tokens);
  m_step = 2;
  expect(requestPath(token), m_limits.bind, "the panel key");
  QDBusMessage bind = QDBusMessage::createMethodCall(m_portal, kPath, kShortcuts, QStringLiteral("BindShortcuts"));
  const QList<Shortcut> shortcuts{Shortcut{kPanel,
                                           {{QStringLiteral("description"), QStringLiteral("Show or hide Tovik's panel")},
                                            {QStringLiteral("preferred_trigger"), QString::fromStdString(m_trigger)}}}};
  bind << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(shortcuts) << QString()
       << QVariantMap{{QStringLiteral("handle_token"), token}};
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(bind, static_cast<int>(m_limits.call.count())), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation = m_generation] {
    watcher->deleteLater();
    if (generation != m_generation) return;
    if (watcher->isError()) finish(Bound{Bound::Kind::failed, {}, watcher->error().message().left(kMaxText).toStdString()});
  });
}

void ShortcutPortal::onResponse(const QDBusMessage& message) {
  // m_step is 0 when nothing is awaited, so a repeated or late Response is ignored.
  if (!fromPortal(message) || message.path() != m_waitingOn || m_step == 0) return;
  const QList<QVariant> arguments = message.arguments();
  if (arguments.size() != 2 || arguments[0].userType() != QMetaType::UInt) {
    finish(Bound{Bound::Kind::failed, {}, "the desktop's answer could not be read"});
    return;
  }
  const uint code = arguments[0].toUInt();
  const QVariantMap results = qdbus_cast<QVariantMap>(arguments[1]);
  // Code 0 is success and 1 means the user cancelled; other codes are reported as failed, not
  // refused.
  if (code == 1) {
    finish(Bound{Bound::Kind::refused, {}, "the desktop's shortcut was declined"});
    return;
  }
  if (code != 0) {
    finish(Bound{Bound::Kind::failed, {}, "the desktop could not set up the shortcut"});
    return;
  }
  if (m_step == 1) {
    const QString session = text(results.value(QStringLiteral("session_handle")));
    // Qt empties an object path that is not valid, so the test for the leading slash rejects a
    // malformed handle before it is used in calls.
    if (session.isEmpty() || session.size() > kMaxText || !QDBusObjectPath(session).path().startsWith('/')) {
      finish(Bound{Bound::Kind::failed, {}, "the desktop gave no shortcut session"});
      return;
    }
    m_session = session;
    // Subscribed once here, because later bindings reuse the session and do not pass through this
    // step again.
    m_bus.connect(QString(), kPath, kShortcuts, QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
    m_bus.connect(QString(), kPath, kShortcuts, QStringLiteral("ShortcutsChanged"), this,
                  SLOT(onShortcutsChanged(QDBusMessage)));
    bindShortcuts();
    return;
  }
  const std::optional<QString> trigger = panelTrigger(results.value(QStringLiteral("shortcuts")));
  // Code 0 alone does not prove the key is bound: the panel entry must be in the returned list
  // too.
  if (!trigger) {
    finish(Bound{Bound::Kind::refused, {}, "the desktop left the panel key unbound"});
    return;
  }
  m_bound = true;
  finish(Bound{Bound::Kind::bound, trigger->toStdString(), {}});
}

void ShortcutPortal::onActivated(const QDBusMessage& message) {
  if (!fromPortal(message)) return;
  const QList<QVariant> arguments = message.arguments();
  if (arguments.size() < 2) return;
  if (!m_bound || text(arguments[0]) != m_session || text(arguments[1]) != kPanel) return;
  emit activated();
}

void ShortcutPortal::onShortcutsChanged(const QDBusMessage& message) {
  if (!fromPortal(message)) return;
  const QList<QVariant> arguments = message.arguments();
  if (!m_bound || arguments.size() < 2 || text(arguments[0]) != m_session) return;
  const std::optional<QString> trigger = panelTrigger(arguments[1]);
  if (trigger && !trigger->isEmpty()) emit triggerChanged(trigger->toStdString());
}

// Every outcome of a binding comes through here. Raising m_generation makes replies still on their
// way count for nothing, and m_done is emptied before the call, so each callback runs at most
// once.
void ShortcutPortal::finish(Bound bound) {
  ++m_generation;
  m_step = 0;
  if (!m_waitingOn.isEmpty()) {
    m_bus.disconnect(QString(), m_waitingOn, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
    m_waitingOn.clear();
  }
  if (auto done = std::exchange(m_done, nullptr)) done(bound);
}

}  // namespace tovik
