/*
 * Drives the recovery flow as a small page machine whose steps mostly end in a callback. A step
 * records what it waits for, tells the view through changed(), and hands the work to the account
 * memory. Answers first test a weak pointer to m_alive, because this object may have been
 * destroyed meanwhile. After a code is accepted, bringBack() polls the sync until it is done or
 * stopped, while count() supplies a number to show when no share is known. The paths that complete
 * the flow go through finish(), which wipes the secrets before calling the owner.
 */
#include "TovikKit/memory_views/YourMemoryState.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>

#include "AssistantCore/Text.h"
#include "MemoryDoor/KeyWords.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/RunApart.h"
#include "TovikKit/session/Session.h"

namespace tovik {

YourMemoryState::YourMemoryState(Session& session, AccountMemory& account, std::function<void(bool)> done, Hooks hooks)
    : m_session(session),
      m_account(account),
      m_done(std::move(done)),
      m_hooks(std::move(hooks)),
      m_page(session.accountMemoryNeedsCode() ? Page::choose : Page::newMemory) {
  // Unset hooks get working defaults here, so later code calls after, now and offMain without
  // testing them. copyBriefly has no default and is tested where it is used.
  if (!m_hooks.after) {
    m_hooks.after = [](std::chrono::milliseconds delay, std::function<void()> step) {
      QTimer::singleShot(delay, std::move(step));
    };
  }
  if (!m_hooks.now) m_hooks.now = [] { return std::chrono::steady_clock::now(); };
  if (!m_hooks.offMain) {
    m_hooks.offMain = [](std::function<void(std::stop_token)> work) {
      runApart([work = std::move(work)] { work({}); });
    };
  }
  // This class is not a QObject, so Qt cannot drop the connection by itself; the handle is kept
  // for the destructor to disconnect. Otherwise the lambda would run on a destroyed object.
  m_memoryChanges = QObject::connect(&session, &Session::memoryRevisionChanged, [this] {
    if (m_page == Page::bringing) count();
  });
}

YourMemoryState::~YourMemoryState() {
  QObject::disconnect(m_memoryChanges);
  m_typed.clear();
  m_code.reset();
}

void YourMemoryState::changed() {
  if (onChange) onChange();
}

// One count runs at a time. Requests made during it only set m_countAgain, so three of them lead
// to a single further count once the running one has reported.
void YourMemoryState::count() {
  if (m_counting) {
    m_countAgain = true;
    return;
  }
  const std::shared_ptr<Memories> memories = m_session.memories();
  // Stamped before the test for an open memory, so the polling also waits out countEvery when
  // there was nothing to count.
  m_counted = m_hooks.now();
  if (!memories) {
    if (std::exchange(m_arrived, 0) != 0) changed();
    return;
  }
  m_counting = true;
  std::weak_ptr<bool> alive = m_alive;
  // The work holds only its own share of the memory; a count for a gone view is dropped.
  m_hooks.offMain([this, alive, memories](std::stop_token stop) {
    const auto counted = static_cast<int64_t>(memories->vault().stamps().size());
    if (stop.stop_requested()) return;
    appPost(
        [this, alive, counted] {
          if (!alive.lock()) return;
          m_counting = false;
          // Stores the new number and redraws only if it differs: 40 after 40 changes nothing, 41
          // after 40 tells the view.
          if (std::exchange(m_arrived, counted) != counted) changed();
          if (std::exchange(m_countAgain, false)) count();
        });
  });
}

YourMemoryState::Phase YourMemoryState::phase() const {
  // The join is tested first because its flag is this object's own, whatever the cloud reports.
  // After it, a known sent share means sending, and everything else, a missing cloud included,
  // counts as receiving.
  if (m_joining) return Phase::joining;
  const std::shared_ptr<MemoryCloud>& cloud = m_account.memoryCloud();
  return cloud && cloud->sent() ? Phase::sending : Phase::receiving;
}

std::optional<double> YourMemoryState::sent() const {
  const std::shared_ptr<MemoryCloud>& cloud = m_account.memoryCloud();
  return cloud ? cloud->sent() : std::nullopt;
}

std::optional<double> YourMemoryState::fetched() const {
  const std::shared_ptr<MemoryCloud>& cloud = m_account.memoryCloud();
  return cloud ? cloud->fetched() : std::nullopt;
}

bool YourMemoryState::canOpen() const { return !text::trimWhitespace(m_typed).empty(); }

bool YourMemoryState::canFinish() const { return m_code && KeyWords::matchesLastFour(m_lastFour, *m_code); }

std::string YourMemoryState::words(const AccountMemory::Failure& failure) {
  if (const auto* problem = std::get_if<MemoryAccess::Problem>(&failure)) {
    using Kind = MemoryAccess::Problem::Kind;
    if (problem->kind == Kind::needsRecoveryCode || problem->kind == Kind::wrongCode) return std::string(KeyWords::wrongCode);
    if (problem->kind == Kind::failed) return problem->text;
  } else if (const auto* remote = std::get_if<RemoteProblem>(&failure)) {
    using Kind = RemoteProblem::Kind;
    if (remote->kind == Kind::unavailable || remote->kind == Kind::failed) return remote->text;
    if (remote->kind == Kind::offline) return std::string(KeyWords::offline);
  }
  return "That could not be done just now. Try again.";
}

// Wraps a request to the account: clears the old problem, counts the request in m_working, and
// takes it off again when the answer comes. The counter goes down before succeeded() runs, so that
// step already sees this request as over.
void YourMemoryState::act(std::function<void(AccountMemory::Done)> work, std::function<void()> succeeded) {
  m_problem.reset();
  ++m_working;
  changed();
  std::weak_ptr<bool> alive = m_alive;
  work([this, alive, succeeded = std::move(succeeded)](std::expected<void, AccountMemory::Failure> outcome) {
    if (!alive.lock()) return;
    --m_working;
    if (outcome) {
      succeeded();
      // The flow may have ended, and its owner let this state go.
      if (!alive.lock()) return;
    } else if (!m_problem) {
      m_problem = words(outcome.error());
    }
    changed();
  });
}

void YourMemoryState::recover() {
  m_page = Page::code;
  changed();
}

void YourMemoryState::startFresh() {
  m_confirmingFresh = true;
  changed();
}

void YourMemoryState::dismissFresh() {
  m_confirmingFresh = false;
  changed();
}

void YourMemoryState::confirmFresh() {
  m_confirmingFresh = false;
  act([this](AccountMemory::Done done) { m_account.startNewAccountMemory(std::move(done)); },
      [this] {
        m_page = Page::newMemory;
        m_code.reset();
      });
}

// Switches to the bringing page before the account answers. A refusal returns to the code page
// with m_typed untouched, so the user can correct the code instead of typing it again.
void YourMemoryState::open(const std::string& text) {
  m_page = Page::bringing;
  m_problem.reset();
  m_joining = true;
  changed();
  std::weak_ptr<bool> alive = m_alive;
  m_account.openAccountMemory(text, [this, alive](std::expected<void, AccountMemory::Failure> outcome) {
    if (!alive.lock()) return;
    m_joining = false;
    if (outcome) {
      // The code did its work; it does not stay in the field.
      m_typed.clear();
      changed();
      count();
      // The start time is taken once here and handed from poll to poll, so the waited time covers
      // the whole bring-back and not just the last step.
      bringBack(m_hooks.now());
      return;
    }
    m_page = Page::code;
    const auto* problem = std::get_if<MemoryAccess::Problem>(&outcome.error());
    m_problem = problem && problem->kind == MemoryAccess::Problem::Kind::wrongCode ? std::string(KeyWords::wrongCode)
                                                                                    : words(outcome.error());
    changed();
  });
}

// One polling step: it asks MemoryCloud what the state and the waited time mean, then ends, stops
// with a sentence, or books itself again in 200 ms. A missing cloud is passed on as an empty
// state.
void YourMemoryState::bringBack(std::chrono::steady_clock::time_point started) {
  const std::shared_ptr<MemoryCloud>& cloud = m_account.memoryCloud();
  const std::optional<MemoryCloud::State> state = cloud ? std::optional(cloud->state()) : std::nullopt;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(m_hooks.now() - started);
  const MemoryCloud::Bringing answer = MemoryCloud::bringing(state, waited);
  switch (answer.kind) {
    // Returns at once, since finish() calls the owner, which may destroy this object.
    case MemoryCloud::Bringing::Kind::done: finish(true); return;
    case MemoryCloud::Bringing::Kind::stopped:
      m_problem = answer.words;
      changed();
      return;
    case MemoryCloud::Bringing::Kind::going: break;
  }
  // The count is shown only while the share fetched is not known.
  if (!fetched() && !sent() && (!m_counted || m_hooks.now() - *m_counted >= countEvery)) count();
  changed();
  std::weak_ptr<bool> alive = m_alive;
  m_hooks.after(pollEvery, [this, alive, started] {
    if (alive.lock()) bringBack(started);
  });
}

void YourMemoryState::reveal() {
  if (working()) return;
  ++m_working;
  changed();
  std::weak_ptr<bool> alive = m_alive;
  m_account.revealRecoveryCode([this, alive](std::optional<std::string> code) {
    if (!alive.lock()) return;
    --m_working;
    m_code = std::move(code);
    changed();
  });
}

void YourMemoryState::saved() {
  if (!canFinish() || working()) return;
  act([this](AccountMemory::Done done) { m_account.chooseMemoryKey(false, std::move(done)); }, [this] { finish(false); });
}

void YourMemoryState::letTovikKeep() {
  m_consenting = true;
  changed();
}

void YourMemoryState::consentAgreed() {
  m_consenting = false;
  // Another request is still running, so the agreement only closes the sheet and no key choice is
  // sent.
  if (working()) return changed();
  act([this](AccountMemory::Done done) { m_account.chooseMemoryKey(true, std::move(done)); }, [this] { finish(false); });
}

void YourMemoryState::consentDeclined() {
  m_consenting = false;
  changed();
}

void YourMemoryState::notNow() { finish(false); }

void YourMemoryState::copyCode() {
  if (m_code && m_hooks.copyBriefly) m_hooks.copyBriefly(*m_code);
}

// Clears the secrets before m_done, because that callback may destroy this object and no member
// may be touched after it.
void YourMemoryState::finish(bool recovered) {
  // Nothing typed or revealed outlives the flow.
  m_typed.clear();
  m_lastFour.clear();
  m_code.reset();
  if (m_done) m_done(recovered);
}

}  // namespace tovik
