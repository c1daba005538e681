#pragma once
// DBusNotifications: Notifications over the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Each identifier keeps the service's id
// of its notification, so posting again replaces it and withdrawing closes it; a click (the
// "default" action) of one of ours is reported with its identifier. Calls do not wait for
// the service: a missing or failing service loses the notification and nothing else.
// The service is asked once what it reads: when it reads markup in the body
// ("body-markup"), bodies are escaped, so a path or name from outside shows as typed.
// Until that answer comes, notifications wait for it.
// Main thread only.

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

  void post(const std::string& identifier, const std::string& title, const std::string& body) override;
  void withdraw(const std::string& identifier) override;

 private slots:
  void actionInvoked(uint id, const QString& action);
  void notificationClosed(uint id, uint reason);

 private:
  struct Waiting {
    std::string identifier;
    std::string title;
    std::string body;
  };
  void askCapabilities();
  void send(const Waiting& notification);

  std::map<std::string, uint> m_ids;  // our identifier -> the service's id
  std::optional<bool> m_bodyMarkup;   // none until the service has answered
  bool m_asking = false;
  std::vector<Waiting> m_waiting;     // posted before the answer came
};

}  // namespace tovik
