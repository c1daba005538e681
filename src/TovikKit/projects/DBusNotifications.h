#pragma once
// DBusNotifications: Notifications over the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Each identifier keeps the service's id
// of its notification, so posting again replaces it and withdrawing closes it (one replaced
// or withdrawn before the service numbered it is closed once numbered); a click (the
// "default" action) of one of ours is reported with its identifier. Calls do not wait for
// the service: a missing or failing service loses the notification and nothing else.
// The service is asked once what it reads: when it reads markup in the body
// ("body-markup"), bodies are escaped, so a path or name from outside shows as typed.
// Until that answer comes, notifications wait for it.
// Main thread only.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "TovikKit/projects/Notifications.h"

namespace tovik {

class DBusNotifications final : public QObject, public Notifications {
  Q_OBJECT

 public:
  explicit DBusNotifications(QObject* parent = nullptr);
  ~DBusNotifications() override;

  void post(const std::string& identifier, const std::string& title, const std::string& body,
            std::function<void(bool shown)> answered = {}) override;
  void withdraw(const std::string& identifier) override;

 private slots:
  void actionInvoked(uint id, const QString& action);
  void notificationClosed(uint id, uint reason);

 private:
  struct Waiting {
    std::string identifier;
    std::string title;
    std::string body;
    std::function<void(bool shown)> answered;
  };
  // The notification of an identifier: the service's id once it answered (0 before), and
  // which sending it is, so an answer for an older one is told apart.
  struct Shown {
    uint id = 0;
    unsigned long sending = 0;
  };
  void askCapabilities();
  void send(Waiting notification);
  void close(uint id);

  std::map<std::string, Shown> m_ids;  // our identifier -> its notification
  unsigned long m_sendings = 0;
  std::optional<bool> m_bodyMarkup;   // none until the service has answered
  bool m_asking = false;
  std::vector<Waiting> m_waiting;     // posted before the answer came
};

}  // namespace tovik
