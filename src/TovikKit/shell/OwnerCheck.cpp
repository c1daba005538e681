#include "TovikKit/shell/OwnerCheck.h"

#include <memory>

#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QTimer>

#include "AssistantCore/Log.h"

namespace tovik {

namespace {

const QString kService = "org.freedesktop.PolicyKit1";
const QString kPath = "/org/freedesktop/PolicyKit1/Authority";
const QString kInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr std::uint32_t kAllowUserInteraction = 1;

// The subject is this process, named by its connection to the system bus.
QDBusArgument subjectOf(const QDBusConnection& bus) {
  QDBusArgument subject;
  subject.beginStructure();
  subject << QString("system-bus-name") << QVariantMap{{"name", bus.baseService()}};
  subject.endStructure();
  return subject;
}

QDBusArgument detailsWith(const QString& reason) {
  QDBusArgument details;
  details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
  details.beginMapEntry();
  details << QString("reason") << reason;
  details.endMapEntry();
  details.endMap();
  return details;
}

// The reply is (bba{ss}): authorized, challenge, details. Anything else is not a yes.
bool isAuthorized(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return false;
  const QVariant first = reply.arguments().front();
  if (!first.canConvert<QDBusArgument>()) return false;
  const auto result = first.value<QDBusArgument>();
  if (result.currentSignature() != "(bba{ss})") return false;
  bool authorized = false;
  bool challenge = false;
  result.beginStructure();
  result >> authorized >> challenge;
  result.endStructure();
  return authorized;
}

}  // namespace

OwnerCheck::OwnerCheck(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    connect(clipboard, &QClipboard::dataChanged, this, [this] { ++m_clipboardChanges; });
  }
}

void OwnerCheck::confirm(const std::string& reason, std::function<void(bool)> done) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    log().info("No system bus, so the owner could not be confirmed");
    QTimer::singleShot(0, this, [done = std::move(done)] { done(false); });
    return;
  }
  const QString cancellationID = QString("tovik-owner-%1").arg(++m_nextCheck);
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CheckAuthorization");
  call << QVariant::fromValue(subjectOf(bus)) << QString::fromStdString(m_options.actionID)
       << QVariant::fromValue(detailsWith(QString::fromStdString(reason)))
       << QVariant::fromValue(kAllowUserInteraction) << cancellationID;
  const int limit = static_cast<int>(m_options.timeLimit.count());
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, limit), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, watcher, cancellationID, done = std::move(done)] {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            const bool ok = isAuthorized(reply);
            if (reply.type() == QDBusMessage::ErrorMessage) {
              log().info("The owner check failed: {}", reply.errorName().toStdString());
              if (reply.errorName() == "org.freedesktop.DBus.Error.NoReply") {
                // Our time is up: take the prompt away too.
                QDBusConnection::systemBus().call(
                    QDBusMessage::createMethodCall(kService, kPath, kInterface, "CancelCheckAuthorization")
                        << cancellationID,
                    QDBus::NoBlock);
              }
            }
            done(ok);
          });
}

void OwnerCheck::copyBriefly(const std::string& text, double seconds) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  clipboard->setText(QString::fromStdString(text));
  const unsigned long copied = m_clipboardChanges;
  // Each copy has its own clear; an earlier one finds the count moved on and does nothing.
  QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0)), this,
                     [this, copied] {
                       if (m_clipboardChanges != copied) return;
                       if (QClipboard* board = QGuiApplication::clipboard()) board->clear();
                     });
}

}  // namespace tovik
