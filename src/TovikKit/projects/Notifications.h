#pragma once
// Notifications: the desktop's notification service as the change notifier uses it, for the
// change notification and every other notice of the app. One notification per identifier:
// posting again under the same identifier replaces it. A click on a notification (its
// default action) is reported with its identifier.
// Main thread only; implemented over D-Bus by DBusNotifications, doubled in tests.

#include <functional>
#include <string>

namespace tovik {

class Notifications {
 public:
  virtual ~Notifications() = default;
  // Shows a notification at once, with sound, replacing one of the same identifier.
  // Failures are ignored: the change still waits in the chat.
  // `answered` (may be empty) hears once, on the main thread, whether the service took it.
  virtual void post(const std::string& identifier, const std::string& title, const std::string& body,
                    std::function<void(bool shown)> answered = {}) = 0;
  // Takes away the shown notification of that identifier, if any.
  virtual void withdraw(const std::string& identifier) = 0;
  // Called on the main thread when the user clicks a notification posted here.
  std::function<void(const std::string& identifier)> onClick;
};

}  // namespace tovik
