/*
 * Brings the reminder center in line with the reminders ahead and reports what could not be set.
 * keep() takes a fresh read, first showing those missed while the app was away, then applying a
 * plan if it differs from the last; tick() drives the center and asks for another read when a full
 * plan starts to fall due.
 */
#include "TovikKit/planner/ReminderKeeper.h"

#include <cassert>
#include <utility>

#include "AssistantCore/Log.h"

namespace tovik {
namespace {

std::string couldNotSet(const std::string& title, const std::string& why) {
  if (ReminderCenter::isShownButNotNoted(why)) return why;
  return "Couldn't set the reminder \"" + title + "\". " + why;
}

}  // namespace

ReminderKeeper::ReminderKeeper(Options options) : m_options(std::move(options)), m_missedSince(m_options.missedSince) {
  assert(m_options.center);
}

void ReminderKeeper::keep(const std::vector<MemoryItem>& ahead) {
  Instant now = m_options.now ? m_options.now() : std::chrono::system_clock::now();
  bool catchUp = false;
  std::vector<std::string> missedFailures;
  // Emptying m_missedSince here makes the catch-up run at most once.
  if (auto since = std::exchange(m_missedSince, std::nullopt); since && *since < now) {
    catchUp = true;
    // Due while the app was not running: shown now, once (the center's ledger knows those
    // shown before the app went).
    const auto missed = Reminders::missed(ahead, *since, now, m_options.limit);
    log().info("Reminders due while Tovik was not running: {}", missed.size());
    for (const auto& [planned, why] : Reminders::apply(missed, *m_options.center, false)) {
      missedFailures.push_back(couldNotSet(planned.title, why));
    }
    m_options.center->caughtUp();
  }
  // Many missed ones may have crowded those ahead out of this read.
  if (catchUp && ahead.size() >= m_options.limit && readAgain) readAgain();
  auto plan = Reminders::plan(ahead, now, m_options.limit);
  if (plan == m_applied) {
    if (!missedFailures.empty()) report(missedFailures);
    return;
  }
  m_applied = plan;
  m_askedAgain = false;
  m_next = std::move(plan);
  // A keep() called from within an apply only leaves its plan in m_next, so applies never nest and
  // the newest plan wins.
  if (m_applying) return;  // the apply running now takes it up when it ends
  m_applying = true;
  while (m_next) {
    auto current = std::move(*m_next);
    m_next.reset();
    std::vector<std::string> failures = std::exchange(missedFailures, {});
    for (const auto& [planned, why] : Reminders::apply(current, *m_options.center)) {
      failures.push_back(couldNotSet(planned.title, why));
    }
    report(failures);
  }
  m_applying = false;
}

void ReminderKeeper::tick() {
  Instant now = m_options.now ? m_options.now() : std::chrono::system_clock::now();
  // A full plan may have left later reminders out. m_askedAgain limits the request to one per
  // plan.
  if (!m_askedAgain && m_applied.size() >= m_options.limit && !m_applied.empty() && m_applied.front().at <= now) {
    m_askedAgain = true;
    if (readAgain) readAgain();
  }
  auto failures = m_options.center->tick();
  // A quiet tick leaves an earlier problem standing; only keep() can clear it.
  if (failures.empty()) return;
  std::vector<std::string> sentences;
  for (const auto& [request, why] : failures) sentences.push_back(couldNotSet(request.title, why));
  report(sentences);
}

void ReminderKeeper::report(const std::vector<std::string>& failures) {
  std::optional<std::string> problem;
  // Only the last failure is told, and an unchanged problem is not repeated.
  if (!failures.empty()) problem = failures.back();
  if (problem == m_problem) return;
  m_problem = std::move(problem);
  if (onProblem) onProblem(m_problem);
}

}  // namespace tovik
