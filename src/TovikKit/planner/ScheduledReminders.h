#pragma once
// ScheduledReminders: the reminder center of this desktop. The app keeps the waiting
// reminders itself while it runs and shows each through the desktop's notifications when its
// minute comes (`tick`, once a second). One whose minute has already come when it is added is
// shown at once. Every reminder the notification server took is written down in a small file
// of the data home, so a relaunch that plans it again does not show it twice; one it did not
// take waits again and is tried once more a minute later, and its failure is told. The file
// also notes when the app last ran (every few minutes and at the end), so that a reminder
// whose minute came while it was not running can be shown at the next start.
//
// Main thread only.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AssistantCore/KeptRecord.h"
#include "TovikKit/planner/Reminders.h"

namespace tovik {

class ScheduledReminders final : public ReminderCenter {
 public:
  struct Options {
    // The file of reminders already shown; its folder is made when missing.
    std::filesystem::path ledger;
    // The clock; the system clock when empty.
    std::function<Instant()> now;
    // Shows a notification now (the shell: ChangeNotifier::note) and calls `answered` once,
    // on the main thread, now or later, when the server took it or did not. The error, a
    // sentence for the user, says why it could not be shown.
    using Answered = std::function<void(std::expected<void, std::string>)>;
    std::function<void(const std::string& id, const std::string& title, const std::string& body, Answered answered)>
        show;
    // Hears each write of the ledger, whether the disk refused it (the ledger then stays held
    // and goes with the next write), on the writing thread.
    std::function<void(bool refused)> ledgerWritten;
  };

  // Reads the ledger (a missing one counts as empty; a damaged one is kept aside through the
  // kept files' door and counts as empty).
  explicit ScheduledReminders(Options options);
  // Notes the end of this run in the ledger.
  ~ScheduledReminders() override;
  ScheduledReminders(const ScheduledReminders&) = delete;
  ScheduledReminders& operator=(const ScheduledReminders&) = delete;

  // When the app last ran before this start, as the ledger says; none on a first run or
  // without a ledger. Reminders due after it and before now were missed.
  [[nodiscard]] std::optional<Instant> previousRun() const { return m_previousRun; }
  // The ledger's last write was refused: a quit now may show a reminder again.
  [[nodiscard]] bool ledgerUnsaved() const { return m_ledgerUnsaved; }
  // Writes the ledger again when its last write was refused (the disk may have room now).
  void saveLedgerAgain() {
    if (m_ledgerUnsaved) (void)saveLedger();
  }

  std::vector<std::string> pendingIdentifiers() override;
  void removePending(const std::vector<std::string>& identifiers) override;
  [[nodiscard]] std::expected<void, std::string> add(const Request& request) override;
  [[nodiscard]] std::vector<std::pair<Request, std::string>> tick() override;
  void caughtUp() override;

 private:
  Instant now() const;
  // The answer when it came at once; else none, and it comes through `answer`.
  std::expected<void, std::string> fire(const Request& request);
  void answer(const Request& request, const std::expected<void, std::string>& shown);
  // (identifier, minute in seconds since 1970) of a reminder already shown.
  using Told = std::pair<std::string, long long>;
  static Told toldOf(const Request& request);
  std::expected<void, std::error_code> saveLedger();
  // saveLedger after `request` was shown, its failure said as the center says it.
  std::expected<void, std::string> noteShown(const Request& request);

  const Options m_options;
  std::vector<Request> m_pending;  // in the order added
  std::map<std::string, Instant> m_retryAt;  // of pending ones the server did not take
  KeptRecord m_ledger;
  std::set<Told> m_told;
  std::optional<Instant> m_previousRun;
  // Until the missed ones were looked for (the memory may never open in this run), the ledger
  // keeps the previous run as the last one.
  bool m_caughtUp = false;
  std::optional<Instant> m_noted;  // when this run was last noted in the ledger
  bool m_ledgerUnsaved = false;
  std::vector<std::pair<Request, std::string>> m_failed;  // answered late, told at the next tick
  std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
};

}  // namespace tovik
