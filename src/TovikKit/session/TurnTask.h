#pragma once
// The main-thread side of one running turn, kept in ChatRun::turnTask. A reader thread takes
// the loop's events off its stream and hands them to the main thread in batches, text pieces
// merged, where they are applied only while the Session and the chat still exist; the end of the stream posts the
// end of the turn. The approval callback handed to the loop posts its question the same way
// and blocks the loop's thread until it is answered, exactly once.
//
// Made and destroyed on the main thread. Destroying it (the chat went away) cancels the
// turn, stops the reader and joins it; questions still waiting are answered `deny`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QPointer>

#include "AgentKit/AgentTurn.h"
#include "AgentKit/ApprovalAnswer.h"
#include "TovikKit/session/TurnParts.h"

namespace tovik {

class Session;
class ChatRun;

namespace detail {

// Text held for the main thread before the reader waits for it.
inline constexpr size_t kHeldText = 256 * 1024;
// Text applied in one turn of the main thread's loop: the window answers between slices,
// however much arrived at once.
inline constexpr size_t kAppliedText = 4 * 1024;
// Events of any kind applied in one turn of the main thread's loop: a step of many tool
// calls is shown a slice at a time too.
inline constexpr size_t kAppliedEvents = 64;
// The rest the window takes between slices, as long as the last slice's work took, within these.
inline constexpr std::chrono::milliseconds kLeastRest{2};
inline constexpr std::chrono::milliseconds kMostRest{50};

// Who a turn reports to. Created on the main thread; the session pointer and the chat are
// read only there. Other threads merely carry it along.
struct TurnLink {
  QPointer<Session> session;
  std::weak_ptr<ChatRun> run;
  // The session's edit preview as the turn started, called on the loop's thread: planning an
  // edit reads the project's file.
  PreviewEdit previewEdit;

  // A question must reach the main thread after the events the loop emitted before it, which
  // the reader posts: the loop emits `toolPendingApproval` right before each question, so the
  // n-th question waits until the reader has posted the n-th such event (or has stopped).
  std::mutex order;
  std::condition_variable_any posted;
  // Guarded by `order`:
  size_t questionsAsked = 0;
  size_t approvalsPosted = 0;
  bool readerDone = false;

  // Events read but not yet applied. The reader merges text into the last piece and posts one
  // drain at a time, so the main thread takes everything that arrived since its last turn in
  // one go; the reader waits while kHeldText bytes of text are held.
  std::mutex batchMutex;
  std::condition_variable_any drained;
  // Guarded by `batchMutex`:
  std::vector<AgentEvent> batch;
  size_t batchText = 0;
  bool drainPosted = false;

  // Main thread only: events taken from the batch and not yet applied, and whether a drain
  // to go on with them is posted.
  std::deque<AgentEvent> taken;
  bool goingOn = false;
  // When the slice before began, and the rest taken after it (unset between floods).
  std::chrono::steady_clock::time_point lastSlice;
  std::chrono::milliseconds lastRest{0};
};

class TurnTask {
 public:
  TurnTask(AgentTurn turn, std::shared_ptr<TurnLink> link, size_t historyAtStart);
  ~TurnTask();
  TurnTask(const TurnTask&) = delete;
  TurnTask& operator=(const TurnTask&) = delete;

  // Starts reading; `self` is this task, held weakly by the posted work.
  void start(const std::shared_ptr<TurnTask>& self);

  // The stream has ended and the end of the turn was handled on the main thread.
  bool finished() const { return m_finished; }
  void markFinished() { m_finished = true; }
  // An assistant message of this turn reached the history.
  bool answered = false;
  const size_t historyAtStart;

  // The approval callback for the loop: posts the question to the main thread and waits.
  static ApproveCallback approver(std::shared_ptr<TurnLink> link);

  // Runs `work` on the main thread later; dropped (never run) when there is no application.
  static void post(std::function<void()> work);

 private:
  // Adds the event to the batch and posts a drain unless one is on its way; false when
  // `stop` was requested while it waited for room.
  static bool hold(const std::shared_ptr<TurnLink>& link, AgentEvent event, std::stop_token stop);
  // Applies up to kAppliedEvents events and kAppliedText of text from what was taken, taking
  // the batch when nothing is left, and goes on after a rest while anything waits.
  static void drain(const std::shared_ptr<TurnLink>& link);
  // Runs `then` on the main thread once `pause` has passed, the window free meanwhile.
  static void rest(std::chrono::milliseconds pause, std::function<void()> then);
  // Ends the turn on the main thread once everything read before the end was applied.
  static void finish(const std::shared_ptr<TurnLink>& link, const std::weak_ptr<TurnTask>& task);

  const AgentTurn m_turn;
  const std::shared_ptr<TurnLink> m_link;
  bool m_finished = false;
  std::jthread m_reader;
};

}  // namespace detail
}  // namespace tovik
