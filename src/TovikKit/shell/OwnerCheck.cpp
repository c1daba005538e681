/*
 * Asks polkit over D-Bus whether the owner approves an action, and separately copies text that is
 * cleared again after a delay. ask sends one asynchronous call and turns the reply or error into
 * an OwnerAnswer; confirm builds on it, showing a message when the answer has a sentence and
 * passing on just the yes or no. The results arrive through the event loop, so callers must not
 * expect them before the call returns.
 */
#include "TovikKit/shell/OwnerCheck.h"

#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include "AssistantCore/Log.h"
#include "TovikKit/looks/HeardQuestion.h"
#include "TovikKit/looks/Skinned.h"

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
  // Polkit takes a subject as a kind and a map of details, (sa{sv}). The QVariantMap supplies the
  // variant values that this signature needs.
  subject << QString("system-bus-name") << QVariantMap{{"name", bus.baseService()}};
  subject.endStructure();
  return subject;
}

QDBusArgument detailsWith(const QString& reason) {
  QDBusArgument details;
  // The key and value types are declared up front because D-Bus needs the full a{ss} signature.
  details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
  details.beginMapEntry();
  details << QString("reason") << reason;
  details.endMapEntry();
  details.endMap();
  return details;
}

// The reply is (bba{ss}): authorized, challenge, details. Anything else is not a yes; a
// challenge that was not met means polkit had no agent to ask with.
OwnerAnswer answerOf(const QDBusMessage& reply) {
  OwnerAnswer answer;
  if (reply.type() == QDBusMessage::ErrorMessage) {
    // The error is sorted by its name and message, while only the name is kept as the detail.
    answer.problem = ownerCheckProblemOf(reply.errorName().toStdString(), reply.errorMessage().toStdString());
    answer.detail = reply.errorName().toStdString();
    return answer;
  }
  auto malformed = [&answer] {
    answer.problem = OwnerCheckProblem::failed;
    answer.detail = "an answer polkit does not give";
    return answer;
  };
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return malformed();
  const QVariant first = reply.arguments().front();
  if (!first.canConvert<QDBusArgument>()) return malformed();
  const auto result = first.value<QDBusArgument>();
  // Checked before extraction, because reading fields from a differently shaped argument would not
  // give meaningful flags.
  if (result.currentSignature() != "(bba{ss})") return malformed();
  bool authorized = false;
  bool challenge = false;
  result.beginStructure();
  result >> authorized >> challenge;
  result.endStructure();
  // For example, (true, false) is a yes, (false, true) becomes noAgent, and (false, false) is a
  // plain refusal with no problem set.
  answer.confirmed = authorized;
  if (!authorized && challenge) answer.problem = OwnerCheckProblem::noAgent;
  return answer;
}

}  // namespace

OwnerCheck::OwnerCheck(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    // Counts changes from any source, including this program, so copyBriefly can tell whether its
    // text was replaced.
    connect(clipboard, &QClipboard::dataChanged, this, [this] { ++m_clipboardChanges; });
  }
}

void OwnerCheck::confirm(const std::string& reason, std::function<void(bool)> done) {
  ask(reason, [done = std::move(done)](OwnerAnswer answer) {
    if (const auto sentence = answer.sentence()) {
      auto* box = new QMessageBox(QMessageBox::Warning, "Tovik", QString::fromStdString(*sentence), QMessageBox::Ok,
                                  QApplication::activeWindow());
      // Plain text keeps characters such as < in the sentence from being read as markup.
      box->setTextFormat(Qt::PlainText);
      box->setAttribute(Qt::WA_DeleteOnClose);
      HeardQuestion::keep(*box);
      // The skin of the window it opens over.
      Skinned::apply(box, Skinned::of(box->parentWidget()));
      // open() does not block, so done below runs while the box may still be on screen. The box
      // deletes itself when closed.
      box->open();
    }
    done(answer.confirmed);
  });
}

void OwnerCheck::ask(const std::string& reason, std::function<void(OwnerAnswer)> done) {
  // Qt hands back an existing connection when a name is reused, so each private connection takes a
  // fresh number from the counter.
  QDBusConnection bus = m_options.busAddress.empty()
                            ? QDBusConnection::systemBus()
                            : QDBusConnection::connectToBus(QString::fromStdString(m_options.busAddress),
                                                            QString("tovik-owner-bus-%1").arg(++m_nextCheck));
  if (!bus.isConnected()) {
    // Removes the failed private connection from Qt's list of named connections. The shared system
    // bus is left alone.
    if (!m_options.busAddress.empty()) QDBusConnection::disconnectFromBus(bus.name());
    log().info("No system bus, so the owner could not be confirmed");
    // Deferred by one event loop turn, so done is not called from inside ask, just as with a real
    // reply. If this object is destroyed first, done is not called.
    QTimer::singleShot(0, this, [done = std::move(done)] {
      done(OwnerAnswer{.confirmed = false, .problem = OwnerCheckProblem::noSystemBus, .detail = {}});
    });
    return;
  }
  // Names this one check, so that the cancel call below can refer to it.
  const QString cancellationID = QString("tovik-owner-%1").arg(++m_nextCheck);
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CheckAuthorization");
  // The order is subject, action, details, flags, cancellation ID. The flag must stay an unsigned
  // 32-bit value, since D-Bus would send a plain int under a different type.
  call << QVariant::fromValue(subjectOf(bus)) << QString::fromStdString(m_options.actionID)
       << QVariant::fromValue(detailsWith(QString::fromStdString(reason)))
       << QVariant::fromValue(kAllowUserInteraction) << cancellationID;
  const int limit = static_cast<int>(m_options.timeLimit.count());
  // The watcher is a child of this object, so destroying the object also drops the pending answer
  // and its callback.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, limit), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [watcher, bus, cancellationID, done = std::move(done)] {
            // Deleted later rather than at once, because the watcher is still emitting the signal
            // that runs this code.
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            const OwnerAnswer answer = answerOf(reply);
            if (reply.type() == QDBusMessage::ErrorMessage) {
              log().info("The owner check failed: {}", reply.errorName().toStdString());
              // Qt reports this error when the time limit passes without a reply. Polkit does not
              // know that the caller gave up, so its check would otherwise go on.
              if (reply.errorName() == "org.freedesktop.DBus.Error.NoReply") {
                // Our time is up: take the prompt away too.
                QDBusConnection(bus).call(
                    QDBusMessage::createMethodCall(kService, kPath, kInterface, "CancelCheckAuthorization")
                        << cancellationID,
                    QDBus::NoBlock);
              }
            }
            done(answer);
          });
}

void OwnerCheck::copyBriefly(const std::string& text, double seconds) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  clipboard->setText(QString::fromStdString(text));
  // Read after setText, so a change signalled during that call is already counted.
  const unsigned long copied = m_clipboardChanges;
  // Each copy has its own clear; an earlier one finds the count moved on and does nothing.
  QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0)), this,
                     [this, copied] {
                       // If this copy saw count 5 and something else was copied since, the count
                       // is at least 6 and the newer content is left in place.
                       if (m_clipboardChanges != copied) return;
                       // Fetched again because the timer runs later, when the clipboard may no
                       // longer be available.
                       if (QClipboard* board = QGuiApplication::clipboard()) board->clear();
                     });
}

}  // namespace tovik
