/*
 * Counts each assistant's notes on a detached thread and sends the finished map back through
 * `appPost`, where the session is checked before `done` gets it.
 */
#include "TovikKit/memory/KeptCounts.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <thread>

#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/Session.h"

namespace tovik::KeptCounts {

void countOffMain(Session& session, std::vector<std::string> assistants,
                  std::function<void(std::map<std::string, int64_t>)> done) {
  const std::shared_ptr<Memories> memories = session.memories();
  // Nothing to count means `done` is not called at all, not even with an empty map.
  if (!memories || assistants.empty()) return;
  std::thread([memory = std::weak_ptr<Memories>(memories), assistants = std::move(assistants),
               context = QPointer<Session>(&session), done = std::move(done)]() mutable {
    std::map<std::string, int64_t> counts;
    for (const std::string& assistant : assistants) {
      const std::shared_ptr<Memories> open = memory.lock();
      // Closing the memory midway drops the counts gathered so far: `done` gets a full map or is
      // not run.
      if (!open) return;
      counts[assistant] = open->count(assistant);
    }
    appPost(
        [context, counts = std::move(counts), done = std::move(done)]() mutable {
          if (context && done) done(std::move(counts));
        });
  }).detach();
}

}  // namespace tovik::KeptCounts
