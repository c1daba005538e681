#pragma once
// ReminderKeeper: keeps the waiting memory reminders in step with the memory. The shell calls
// `keep` with the session's reminders ahead whenever what it observes of the session changes,
// and `tick` once a second. A plan equal to the one last applied changes nothing; applies run
// one at a time (a plan that arrives while one runs is applied right after it, the newest
// only); a reminder that could not be set or shown becomes `problem`, which the shell shows.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TovikKit/planner/Reminders.h"

namespace tovik {

class ReminderKeeper {
 public:
  struct Options {
    std::shared_ptr<ReminderCenter> center;  // required
    std::function<Instant()> now;            // the system clock when empty
    size_t limit = 50;                       // the most reminders waiting at once
    // When the app last ran (ScheduledReminders::previousRun): the first `keep` shows at once
    // each reminder that fell due after it and is not later than now. None: nothing was missed.
    std::optional<Instant> missedSince;
  };

  explicit ReminderKeeper(Options options);

  // Told whenever `problem` changes.
  std::function<void(const std::optional<std::string>&)> onProblem;
  // Asks for the reminders ahead to be read again and given to `keep`: a full plan's first
  // reminder has come, so one beyond the limit may now be planned. Asked once per plan.
  std::function<void()> readAgain;

  // Plans the reminders of `ahead` and applies the plan when it differs from the last one.
  // The first call also shows those missed since the last run (see Options::missedSince), so
  // `ahead` should then hold the items reminded after that, not only after now.
  void keep(const std::vector<MemoryItem>& ahead);
  // Lets the center show what has come due.
  void tick();

  // The last failure as a sentence for the user; cleared by an apply without failures.
  [[nodiscard]] const std::optional<std::string>& problem() const { return m_problem; }
  [[nodiscard]] const std::vector<Reminders::Planned>& applied() const { return m_applied; }

 private:
  void report(const std::vector<std::string>& failures);

  const Options m_options;
  std::vector<Reminders::Planned> m_applied;  // the plan last handed to an apply
  std::optional<std::vector<Reminders::Planned>> m_next;
  bool m_applying = false;
  bool m_askedAgain = false;  // readAgain was asked for the plan last applied
  std::optional<Instant> m_missedSince;  // until the first keep
  std::optional<std::string> m_problem;
};

}  // namespace tovik
