#include "TovikKit/planner/ScheduledReminders.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/KeptRecord.h"
#include "AssistantCore/Log.h"

namespace tovik {
namespace {

using namespace std::chrono;

// The ledger holds a line per reminder shown within the last day; anything larger than this
// is not ours.
constexpr std::uintmax_t kLedgerLimit = 1 << 20;
constexpr auto kKeepTold = hours(24);
// How often a running app notes that it runs. A reminder shown in the last stretch before an
// unclean end stays in the ledger far longer than this, so it is not shown again.
constexpr auto kNoteRunning = minutes(5);
constexpr std::string_view kRanTag = "ran";

long long secondsOf(Instant t) { return duration_cast<seconds>(t.time_since_epoch()).count(); }

}  // namespace

ScheduledReminders::ScheduledReminders(Options options)
    : m_options(std::move(options)), m_ledger(m_options.ledger, kLedgerLimit) {
  // A ledger that is not as written is kept aside rather than written over; the reminders it
  // names may then be shown once more.
  (void)m_ledger.read([this](std::string_view text) {
    // Every line ends as written: a ledger cut short ends within one.
    if (!text.empty() && text.back() != '\n') return false;
    std::set<Told> told;
    std::optional<Instant> previous;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(kRanTag) && line.size() > kRanTag.size() && line[kRanTag.size()] == ' ') {
        std::istringstream at(line.substr(kRanTag.size() + 1));
        long long seconds = 0;
        if (!(at >> seconds) || !at.eof()) return false;
        previous = Instant(duration_cast<Instant::duration>(std::chrono::seconds(seconds)));
        continue;
      }
      std::istringstream fields(line);
      long long minute = 0;
      std::string id;
      if (!(fields >> minute) || fields.get() != ' ' || !std::getline(fields, id) || id.empty()) return false;
      told.insert({id, minute});
    }
    m_told = std::move(told);
    m_previousRun = previous;
    return true;
  });
}

ScheduledReminders::~ScheduledReminders() {
  *m_life = false;
  (void)saveLedger();
}

namespace {
// How long a reminder the server did not take waits before it is tried again.
constexpr auto kRetry = std::chrono::minutes(1);
}  // namespace

Instant ScheduledReminders::now() const { return m_options.now ? m_options.now() : system_clock::now(); }

ScheduledReminders::Told ScheduledReminders::toldOf(const Request& request) {
  return {request.id, secondsOf(request.fireAt)};
}

std::vector<std::string> ScheduledReminders::pendingIdentifiers() {
  std::vector<std::string> ids;
  for (const auto& r : m_pending) ids.push_back(r.id);
  return ids;
}

void ScheduledReminders::removePending(const std::vector<std::string>& identifiers) {
  std::erase_if(m_pending, [&](const Request& r) {
    return std::find(identifiers.begin(), identifiers.end(), r.id) != identifiers.end();
  });
  for (const auto& id : identifiers) m_retryAt.erase(id);
}

std::expected<void, std::string> ScheduledReminders::add(const Request& request) {
  removePending({request.id});
  if (m_told.count(toldOf(request))) return {};  // shown already, perhaps before a relaunch
  // A minute that has already come is shown now rather than never.
  if (request.fireAt <= now()) return fire(request);
  m_pending.push_back(request);
  return {};
}

std::vector<std::pair<ReminderCenter::Request, std::string>> ScheduledReminders::tick() {
  Instant at = now();
  if (!m_noted || at - *m_noted >= kNoteRunning || at < *m_noted) {
    (void)saveLedger();  // a note that failed is logged; no reminder was lost by it
  }
  std::vector<Request> due;
  std::erase_if(m_pending, [&](const Request& r) {
    if (r.fireAt > at) return false;
    if (auto retry = m_retryAt.find(r.id); retry != m_retryAt.end() && retry->second > at) return false;
    due.push_back(r);
    return true;
  });
  std::vector<std::pair<Request, std::string>> failures = std::exchange(m_failed, {});
  for (const auto& r : due) {
    if (auto shown = fire(r); !shown) failures.emplace_back(r, shown.error());
  }
  return failures;
}

std::expected<void, std::string> ScheduledReminders::fire(const Request& request) {
  m_retryAt.erase(request.id);
  if (!m_options.show) {
    m_told.insert(toldOf(request));
    return noteShown(request);
  }
  // Only the server's answer makes a reminder shown: until then it is neither told nor lost.
  auto now = std::make_shared<std::optional<std::expected<void, std::string>>>();
  auto inCall = std::make_shared<bool>(true);
  m_options.show(request.id, request.title, request.body,
                 [this, life = std::weak_ptr<bool>(m_life), request, now, inCall](std::expected<void, std::string> shown) {
                   if (life.expired()) return;
                   if (*inCall) {
                     *now = std::move(shown);
                     return;
                   }
                   answer(request, shown);
                   if (!shown) m_failed.emplace_back(request, shown.error());
                 });
  *inCall = false;
  if (!*now) return {};
  const std::expected<void, std::string> shown = std::move(**now);
  if (!shown) {
    answer(request, shown);
    return std::unexpected(shown.error());
  }
  m_told.insert(toldOf(request));
  return noteShown(request);
}

std::expected<void, std::string> ScheduledReminders::noteShown(const Request& request) {
  if (auto saved = saveLedger(); !saved) return std::unexpected(shownButNotNoted(request.title, saved.error()));
  return {};
}

void ScheduledReminders::answer(const Request& request, const std::expected<void, std::string>& shown) {
  if (shown) {
    m_told.insert(toldOf(request));
    if (auto saved = noteShown(request); !saved) m_failed.emplace_back(request, saved.error());
    return;
  }
  // Not taken: it waits again, unless planned anew meanwhile, and is tried in a minute.
  const bool replaced = std::any_of(m_pending.begin(), m_pending.end(), [&](const Request& r) { return r.id == request.id; });
  if (replaced) return;
  m_pending.push_back(request);
  m_retryAt[request.id] = now() + kRetry;
}

void ScheduledReminders::caughtUp() {
  if (m_caughtUp) return;
  m_caughtUp = true;
  (void)saveLedger();
}

std::expected<void, std::error_code> ScheduledReminders::saveLedger() {
  const Instant at = now();
  // The run is noted only as far as nothing due was left unshown: a start whose memory never
  // opened, or a quit just after the clock leapt past a waiting reminder, must leave it to be
  // found as missed at the next start (the told ones keep it from coming twice).
  Instant ran = at;
  if (m_previousRun && !m_caughtUp) ran = std::min(ran, *m_previousRun);
  for (const Request& request : m_pending) {
    if (request.fireAt <= at) ran = std::min(ran, request.fireAt - std::chrono::seconds(1));
  }
  // Kept for a day before the last run too: those shown just before it may be read again as
  // missed at this start.
  long long oldest = secondsOf(std::min(ran, m_previousRun.value_or(ran)) - kKeepTold);
  std::erase_if(m_told, [oldest](const Told& t) { return t.second < oldest; });
  m_noted = at;
  std::string text = std::string(kRanTag) + " " + std::to_string(secondsOf(ran)) + "\n";
  for (const auto& [id, minute] : m_told) text += std::to_string(minute) + " " + id + "\n";
  auto written = m_ledger.write(text);
  m_ledgerUnsaved = !written;
  if (m_options.ledgerWritten) m_options.ledgerWritten(!written);
  if (!written) {
    log().error("Reminders shown could not be noted: {}", written.error().message());
    return std::unexpected(written.error());
  }
  return {};
}

}  // namespace tovik
