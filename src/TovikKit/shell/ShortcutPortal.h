#pragma once
// ShortcutPortal: the panel key through the desktop's global shortcuts portal
// (`org.freedesktop.portal.GlobalShortcuts` of `org.freedesktop.portal.Desktop`), the one door
// that works everywhere in a Wayland session whose desktop offers it. A session is made, the
// key is bound with the user's key as its preferred trigger, and each activation is told.
//
// Every call is asynchronous with a time limit, so nothing waits on the GUI thread; answers
// are read only from the peer that answered the first call, and only within size bounds.
// Lives on the GUI thread; destroying it closes the session and drops every late answer.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

class QDBusMessage;

namespace tovik {

class ShortcutPortal final : public QObject {
  Q_OBJECT

 public:
  struct Bound {
    enum class Kind {
      bound,      // the key works; `trigger` is how the desktop describes it (may be empty)
      absent,     // the desktop has no such portal (or it never answered)
      refused,    // the user or the desktop declined
      failed,     // the portal answered with an error or nonsense; `why`
    } kind = Kind::absent;
    std::string trigger;
    std::string why;
  };

  struct Limits {
    std::chrono::milliseconds call{5000};       // each method call's reply
    std::chrono::milliseconds session{10000};   // the session's answer
    std::chrono::milliseconds bind{120000};     // the binding's answer: the desktop may ask the user
  };

  explicit ShortcutPortal(QDBusConnection bus, QObject* parent = nullptr) : ShortcutPortal(bus, Limits{}, parent) {}
  ShortcutPortal(QDBusConnection bus, Limits limits, QObject* parent = nullptr);
  ~ShortcutPortal() override;

  // Binds the panel key, `trigger` in the shortcuts form ("CTRL+ALT+space"); `done` once with
  // the outcome. A second call rebinds in the same session.
  void bind(const std::string& trigger, std::function<void(const Bound&)> done);

  // The preferred trigger of a panel key preset ("control-option-space" gives "CTRL+ALT+space").
  static std::string trigger(std::string_view stored);

 signals:
  // The bound key was pressed.
  void activated();
  // The desktop bound the panel to another key (the user changed it in its settings);
  // `trigger` is how the desktop describes it now.
  void triggerChanged(const std::string& trigger);

 private slots:
  void onResponse(const QDBusMessage& message);
  void onActivated(const QDBusMessage& message);
  void onShortcutsChanged(const QDBusMessage& message);

 private:
  void askVersion();
  void createSession();
  void bindShortcuts();
  void finish(Bound bound);
  QString requestPath(const QString& token) const;
  bool fromPortal(const QDBusMessage& message) const;
  void expect(const QString& requestPath, std::chrono::milliseconds limit, const char* what);

  QDBusConnection m_bus;
  Limits m_limits;
  std::string m_trigger;
  std::function<void(const Bound&)> m_done;
  QString m_portal;    // the unique name of the peer that answered
  QString m_session;   // the session's object path
  QString m_waitingOn;  // the request path whose answer is awaited
  bool m_bound = false;  // presses count only once the key is bound
  int m_step = 0;       // which answer that is: 1 session, 2 binding
  int m_tokens = 0;
  quint64 m_generation = 0;  // a late timer or reply of an earlier wait does nothing
};

}  // namespace tovik
