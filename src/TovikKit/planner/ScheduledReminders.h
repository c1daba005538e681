#pragma once
// ScheduledReminders: the reminder center of this desktop. The app keeps the waiting
// reminders itself while it runs and shows each through the desktop's notifications when its
// minute comes (`tick`, once a second). One whose minute has already come when it is added is
// shown at once. Every reminder shown is written down in a small file of the data home, so a
// relaunch that plans it again does not show it twice.
//
// Main thread only.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TovikKit/planner/Reminders.h"

namespace tovik {

class ScheduledReminders final : public ReminderCenter {
 public:
  struct Options {
    // The file of reminders already shown; its folder is made when missing.
    std::filesystem::path ledger;
    // The clock; the system clock when empty.
    std::function<Instant()> now;
    // Shows a notification now (the shell: DesktopNotifier::note). The error, a sentence for
    // the user, says why it could not be shown.
    std::function<std::expected<void, std::string>(const std::string& id, const std::string& title,
                                                   const std::string& body)>
        show;
  };

  // Reads the ledger (a missing, unreadable or oversized one counts as empty).
  explicit ScheduledReminders(Options options);

  std::vector<std::string> pendingIdentifiers() override;
  void removePending(const std::vector<std::string>& identifiers) override;
  [[nodiscard]] std::expected<void, std::string> add(const Request& request) override;
  [[nodiscard]] std::vector<std::pair<Request, std::string>> tick() override;

 private:
  Instant now() const;
  std::expected<void, std::string> fire(const Request& request);
  // (identifier, minute in seconds since 1970) of a reminder already shown.
  using Told = std::pair<std::string, long long>;
  static Told toldOf(const Request& request);
  std::expected<void, std::string> saveLedger();

  const Options m_options;
  std::vector<Request> m_pending;  // in the order added
  std::set<Told> m_told;
};

}  // namespace tovik
