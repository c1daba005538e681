#pragma once
// ChangeNotifier: the one notifier of the app. Posts the change notification under
// "change-review" and the shell's other notices under identifiers of the caller's, and
// routes a click: the change notification runs `onOpen`, any other `onOpenNote` with its
// identifier. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "TovikKit/projects/Notifications.h"

namespace tovik {

class ChangeNotifier {
 public:
  // Requires: `center` is set. Takes over its click report.
  explicit ChangeNotifier(std::shared_ptr<Notifications> center);
  // Clicks after this are no longer reported.
  ~ChangeNotifier();
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  // The desktop asks no permission for notifications; kept so the shell's start-up reads
  // as on other desktops. Does nothing.
  void requestPermission() {}
  // The change notification.
  void post(const std::string& title, const std::string& body);
  // Another notice of the shell under its own identifier (a meeting, the day's summary, a
  // reminder). `answered` (may be empty) hears once whether the desktop took it.
  void note(const std::string& identifier, const std::string& title, const std::string& body,
            std::function<void(bool shown)> answered = {});
  // Takes the change notification away (the change was settled, or the window opened).
  void withdraw();

  std::function<void()> onOpen = [] {};
  std::function<void(const std::string&)> onOpenNote = [](const std::string&) {};

 private:
  void clicked(const std::string& identifier);

  const std::shared_ptr<Notifications> m_center;
};

}  // namespace tovik
