#include "TovikKit/session/TurnTask.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/Session.h"

namespace tovik::detail {

namespace {

// The one answer a waiting loop thread gets; later answers are ignored.
class AnswerSlot {
 public:
  void set(ApprovalAnswer answer) {
    {
      std::lock_guard lock(m_mutex);
      if (m_answer) return;
      m_answer = std::move(answer);
    }
    m_ready.notify_all();
  }
  ApprovalAnswer wait() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return m_answer.has_value(); });
    return *m_answer;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::optional<ApprovalAnswer> m_answer;  // guarded by m_mutex
};

// Answers the slot; when the last holder lets go unanswered (the question was dropped with
// its chat, its session or the event queue), the answer is `deny`.
class Resolver {
 public:
  explicit Resolver(std::shared_ptr<AnswerSlot> slot) : m_slot(std::move(slot)) {}
  ~Resolver() { m_slot->set(ApprovalAnswer::deny()); }
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  void answer(ApprovalAnswer answer) { m_slot->set(std::move(answer)); }

 private:
  std::shared_ptr<AnswerSlot> m_slot;
};

}  // namespace

TurnTask::TurnTask(AgentTurn turn, std::shared_ptr<TurnLink> link, size_t historyAtStart)
    : historyAtStart(historyAtStart), m_turn(std::move(turn)), m_link(std::move(link)) {}

TurnTask::~TurnTask() {
  // Nobody will see this turn any more.
  m_turn.cancel();
  m_reader.request_stop();
}

void TurnTask::post(std::function<void()> work) {
  appPost(std::move(work));
}

void TurnTask::start(const std::shared_ptr<TurnTask>& self) {
  std::weak_ptr<TurnTask> weakSelf = self;
  m_reader = std::jthread([events = m_turn.events, link = m_link, weakSelf](std::stop_token stop) {
    // Whatever way the reader ends, a question still waiting for its turn is let through.
    struct Done {
      TurnLink& link;
      ~Done() {
        {
          std::lock_guard lock(link.order);
          link.readerDone = true;
        }
        link.posted.notify_all();
      }
    } done{*link};
    while (true) {
      auto next = events->next(stop);
      if (!next || !*next) break;
      AgentEvent event = std::move(**next);
      const bool approval = event.kind == AgentEvent::Kind::toolPendingApproval;
      if (!hold(link, std::move(event), stop)) break;
      if (approval) {
        {
          std::lock_guard lock(link->order);
          ++link->approvalsPosted;
        }
        link->posted.notify_all();
      }
    }
    if (stop.stop_requested()) return;
    post([link, weakSelf] { finish(link, weakSelf); });
  });
}

void TurnTask::finish(const std::shared_ptr<TurnLink>& link, const std::weak_ptr<TurnTask>& task) {
  bool waiting = !link->taken.empty();
  bool drainComing = link->goingOn;
  {
    std::lock_guard lock(link->batchMutex);
    waiting = waiting || !link->batch.empty();
    drainComing = drainComing || link->drainPosted;
  }
  if (waiting) {
    // Events still being applied a slice at a time come before the end; a drain on its way
    // takes the next slice, so this pass adds none of its own.
    if (!drainComing) drain(link);
    // Looked at again after a rest: asked at once it would keep the window busy while the
    // drains rest between their slices.
    rest(kLeastRest, [link, task] { finish(link, task); });
    return;
  }
  if (const auto self = task.lock()) self->markFinished();
  Session* session = link->session.data();
  const std::shared_ptr<ChatRun> run = link->run.lock();
  if (session && run) session->finishTurn(*run);
}

bool TurnTask::hold(const std::shared_ptr<TurnLink>& link, AgentEvent event, std::stop_token stop) {
  bool postDrain = false;
  {
    std::unique_lock lock(link->batchMutex);
    link->drained.wait(lock, stop, [&] { return link->batchText < kHeldText; });
    if (stop.stop_requested()) return false;
    const bool text = event.kind == AgentEvent::Kind::textDelta;
    if (text) link->batchText += event.text.size();
    if (text && !link->batch.empty() && link->batch.back().kind == AgentEvent::Kind::textDelta) {
      link->batch.back().text += event.text;
    } else {
      link->batch.push_back(std::move(event));
    }
    postDrain = !std::exchange(link->drainPosted, true);
  }
  if (postDrain) post([link] { drain(link); });
  return true;
}

void TurnTask::rest(std::chrono::milliseconds pause, std::function<void()> then) {
  QTimer::singleShot(pause, QCoreApplication::instance(), std::move(then));
}

void TurnTask::drain(const std::shared_ptr<TurnLink>& link) {
  const auto began = std::chrono::steady_clock::now();
  link->goingOn = false;
  if (link->taken.empty()) {
    std::vector<AgentEvent> events;
    {
      std::lock_guard lock(link->batchMutex);
      events.swap(link->batch);
      link->batchText = 0;
      link->drainPosted = false;
    }
    link->drained.notify_all();
    for (AgentEvent& event : events) link->taken.push_back(std::move(event));
  }
  size_t room = kAppliedText;
  size_t events = kAppliedEvents;
  while (!link->taken.empty() && room > 0 && events > 0) {
    Session* session = link->session.data();
    const std::shared_ptr<ChatRun> run = link->run.lock();
    if (!session || !run) {
      link->taken.clear();
      return;
    }
    AgentEvent& next = link->taken.front();
    const bool text = next.kind == AgentEvent::Kind::textDelta;
    // Once the user stopped the turn, text still on its way is dropped: it is in the
    // message the stopped turn keeps, and drawing it would only hold the window.
    if (run->stopping && text) {
      link->taken.pop_front();
      continue;
    }
    if (text && next.text.size() > room) {
      // Cut on a character's first byte; what follows waits for the next slice.
      size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(next.text[cut]) & 0xC0) == 0x80) --cut;
      if (cut == 0) {
        cut = room;
        while (cut < next.text.size() && (static_cast<unsigned char>(next.text[cut]) & 0xC0) == 0x80) ++cut;
      }
      if (cut < next.text.size()) {
        const AgentEvent slice = AgentEvent::textDelta(next.text.substr(0, cut));
        next.text.erase(0, cut);
        session->handle(slice, *run);
        break;
      }
    }
    const AgentEvent event = std::move(next);
    link->taken.pop_front();
    --events;
    if (text) room -= std::min(room, event.text.size());
    session->handle(event, *run);
  }
  bool waiting = !link->taken.empty();
  if (!waiting) {
    std::lock_guard lock(link->batchMutex);
    // Its own drain is on its way when the reader posted one.
    waiting = !link->batch.empty() && !link->drainPosted;
  }
  if (waiting && !link->goingOn) {
    link->goingOn = true;
    // The window rests before the next slice as long as the last slice's whole work took
    // (applied, told, laid out and drawn: the time since it began, less its rest), so a
    // flood takes about half of its time however slow a busy machine makes each slice, and a
    // request waits for one slice at most.
    using std::chrono::milliseconds;
    const bool following = link->lastSlice != std::chrono::steady_clock::time_point{};
    const milliseconds work =
        following ? std::chrono::duration_cast<milliseconds>(began - link->lastSlice) - link->lastRest : milliseconds{0};
    const milliseconds pause = std::clamp(work, kLeastRest, kMostRest);
    link->lastSlice = began;
    link->lastRest = pause;
    rest(pause, [link] { drain(link); });
  } else if (!waiting) {
    link->lastSlice = {};
  }
}

ApproveCallback TurnTask::approver(std::shared_ptr<TurnLink> link) {
  return [link](const ApprovalRequest& request) {
    {
      std::unique_lock lock(link->order);
      const size_t number = ++link->questionsAsked;
      link->posted.wait(lock, [&] { return link->approvalsPosted >= number || link->readerDone; });
    }
    // Planned here, on the loop's thread: it reads the file the edit changes.
    PlannedEdit planned = link->previewEdit ? link->previewEdit(request.call) : std::nullopt;
    auto slot = std::make_shared<AnswerSlot>();
    {
      auto resolver = std::make_shared<Resolver>(slot);
      post([link, request, planned = std::move(planned), resolver]() mutable {
        Session* session = link->session.data();
        const std::shared_ptr<ChatRun> run = link->run.lock();
        if (!session || !run) return;  // the resolver answers deny as it goes
        session->requestApproval(request, std::move(planned), *run,
                                 [resolver](ApprovalAnswer answer) { resolver->answer(std::move(answer)); });
      });
    }
    return slot->wait();
  };
}

}  // namespace tovik::detail
