#pragma once
// DesktopNotifier: the app's notifications, shown by the desktop's notification server
// (org.freedesktop.Notifications on the session bus). Each notification has the app's own
// identifier ("change-review", "meeting", "today", "tovik-remind-<id>"); posting one again
// replaces the one still shown, and removal is by identifier. Notifications planned for a
// later time are kept and shown by the app itself while it runs. Clicking a notification
// (its default action) calls `onOpen` with its identifier.
//
// Use (the shell, for the change notifier and the reminders):
//   notifier.onOpen = [w](const std::string& id) { ... };
//   notifier.requestAuthorization([](bool granted) { ... });   // a server is there
//   notifier.note("today", "Your day", brief + " Click to see it.");
//   notifier.schedule("tovik-remind-" + id, title, body, when);
//   notifier.removeDelivered({"change-review"}); notifier.removePending({"change-review"});
//
// Failures (no server, a refused call) only mean no banners; they are logged, never shown.
// Main thread only.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QDateTime>
#include <QObject>

class QTimer;

namespace tovik {

class DesktopNotifier final : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // The app name the server shows.
    QString appName = "Tovik";
    // The desktop file the server may take the icon from.
    QString desktopEntry = "tovik";
    // How long a call to the server may take.
    std::chrono::milliseconds callLimit = std::chrono::seconds(5);
  };

  explicit DesktopNotifier(QObject* parent = nullptr) : DesktopNotifier(Options{}, parent) {}
  explicit DesktopNotifier(Options options, QObject* parent = nullptr);
  ~DesktopNotifier() override;

  // The user opened the notification with this identifier.
  std::function<void(const std::string& identifier)> onOpen;

  // Answers (on the main thread) whether a notification server is there to show banners.
  void requestAuthorization(std::function<void(bool granted)> done);

  // Shows a notification now, replacing one with the same identifier still shown. `answered`
  // (may be empty) hears once, on the main thread, whether the server took it.
  void note(const std::string& identifier, const std::string& title, const std::string& body,
            std::function<void(bool shown)> answered = {});
  // Shows it at `when` (at once when that has passed), replacing one planned under the same
  // identifier.
  void schedule(const std::string& identifier, const std::string& title, const std::string& body,
                const QDateTime& when);

  void removePending(const std::vector<std::string>& identifiers);
  void removeDelivered(const std::vector<std::string>& identifiers);
  std::vector<std::string> pendingIdentifiers() const;
  std::vector<std::string> deliveredIdentifiers() const;

 private Q_SLOTS:
  void actionInvoked(uint id, const QString& actionKey);
  void notificationClosed(uint id, uint reason);

 private:
  struct Shown {
    uint serverID = 0;           // 0 while the server has not answered
    bool closeWhenKnown = false; // removed before the server answered
    unsigned long generation = 0;
  };
  struct Planned {
    std::string title;
    std::string body;
    QDateTime when;
    QTimer* timer = nullptr;
  };

  void armPlanned(const std::string& identifier);
  void close(uint serverID);

  const Options m_options;
  std::map<std::string, Shown> m_shown;
  unsigned long m_generations = 0;
  std::map<std::string, Planned> m_planned;
};

}  // namespace tovik
