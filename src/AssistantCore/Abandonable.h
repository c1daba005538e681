#pragma once
// Work that may never come back (a file system call on a mount that stopped answering
// cannot be interrupted), run on a thread of its own so the caller can leave it behind.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "AssistantCore/TurnScope.h"

namespace tovik {

// How long work stopped by its caller or its limit may still take to answer.
inline constexpr std::chrono::milliseconds kAbandonGrace{100};

// Runs `work(token)` on a detached thread bound to the caller's TurnScope and waits for its
// answer, for `stop`, or for `limit` (none: no limit), whichever comes first. The token
// passed to the work is stopped by `stop` and at the limit, and its answer is still taken
// if it comes within kAbandonGrace. Otherwise returns none: the answer, if it ever comes,
// is dropped. `work` must own whatever it uses, since it may outlive the caller.
template <typename Work>
auto answerUnlessAbandoned(Work work, std::stop_token stop, std::optional<std::chrono::steady_clock::duration> limit)
    -> std::optional<decltype(work(std::stop_token()))> {
  using Answer = decltype(work(std::stop_token()));
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any done;
    std::optional<Answer> answer;
    std::stop_source inner;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work), scope = TurnScope::current()]() mutable {
    TurnScopeBinding binding(std::move(scope));
    Answer answer = work(shared->inner.get_token());
    std::lock_guard lock(shared->mutex);
    shared->answer = std::move(answer);
    shared->done.notify_all();
  }).detach();

  std::unique_lock lock(shared->mutex);
  auto answered = [&] { return shared->answer.has_value(); };
  bool got;
  if (limit) {
    got = shared->done.wait_until(lock, stop, std::chrono::steady_clock::now() + *limit, answered);
  } else {
    got = shared->done.wait(lock, stop, answered);
  }
  if (got) return std::move(shared->answer);
  // Work that honours its token, or was finishing anyway, still gives its own answer; only
  // work that does not come back soon is left behind.
  shared->inner.request_stop();
  if (shared->done.wait_for(lock, kAbandonGrace, answered)) return std::move(shared->answer);
  return std::nullopt;
}

}  // namespace tovik
