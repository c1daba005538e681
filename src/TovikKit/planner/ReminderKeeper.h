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
  };

  explicit ReminderKeeper(Options options);

  // Told whenever `problem` changes.
  std::function<void(const std::optional<std::string>&)> onProblem;

  // Plans the reminders of `ahead` and applies the plan when it differs from the last one.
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
  std::optional<std::string> m_problem;
};

}  // namespace tovik
