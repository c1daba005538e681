/*
 * Turns files on disk into memory items, one per file, and tells file by file which were stored.
 * Both entry points go through `keepEach`: one waits for it on the calling thread, the other runs
 * it on a detached thread and posts the result back. Either way the session's memory revision is
 * raised once per batch, and only when something was kept.
 */
#include "TovikKit/memory/KeptFiles.h"

#include <algorithm>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "AssistantCore/AtomicFile.h"
#include "Intake/ChatFiles.h"
#include "Intake/DueDates.h"
#include "Intake/MemoryIntake.h"
#include "Intake/PrivateMatters.h"
#include "MemoryKit/Memories.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/Session.h"

namespace tovik::KeptFiles {

namespace {

bool keepOne(Memories& memories, const std::filesystem::path& path, const std::string& assistant,
             std::chrono::system_clock::time_point now, const std::string& timeZone) {
  // Whatever the path is by the time it is opened (a pipe, a file still growing), the open
  // never waits and no more than the limit is held.
  const auto bytes = readRegularFile(path, static_cast<uintmax_t>(ChatFiles::sizeLimit));
  if (!bytes) return false;
  auto file = MemoryIntake::file(*bytes, path.filename().string());
  if (!file) return false;
  const bool document = file->kind == MemoryItem::File::Kind::image || file->kind == MemoryItem::File::Kind::pdf;
  const auto kind = PrivateMatters::kind(file->text, document);
  // The label stays empty when no private kind is found; it goes into the due date search as well
  // as the stored item.
  const std::optional<std::string> label = kind ? std::optional(kind->name) : std::nullopt;
  const auto due = DueDates::find({"", file->text}, label, now, timeZone);
  const std::optional<MemoryDate> remindAt =
      due ? std::optional(std::chrono::time_point_cast<std::chrono::microseconds>(due->remindAt)) : std::nullopt;
  // The file is moved away here, so everything that reads its text has to come before this call.
  return memories
      .add("", assistant, MemoryItem::Source::pasted, {std::move(*file)}, false, remindAt, kind.has_value(), label,
           std::chrono::time_point_cast<std::chrono::microseconds>(now))
      .has_value();
}

}  // namespace

std::vector<bool> keepEach(const std::weak_ptr<Memories>& memory, const std::vector<std::filesystem::path>& files,
                           const std::string& assistant, std::chrono::system_clock::time_point now,
                           const std::string& timeZone) {
  // Starting from all false lets an early stop still answer for every file: three files with the
  // memory closed after the first is kept give true, false, false.
  std::vector<bool> kept(files.size(), false);
  for (size_t i = 0; i < files.size(); ++i) {
    // Locked anew for each file, so the memory is held through the file in hand and can close
    // between two files.
    const std::shared_ptr<Memories> memories = memory.lock();
    if (!memories) break;
    kept[i] = keepOne(*memories, files[i], assistant, now, timeZone);
  }
  return kept;
}

int keep(Session& session, const std::vector<std::filesystem::path>& files, const std::string& assistant) {
  const std::shared_ptr<Memories> memories = session.memories();
  if (!memories || files.empty()) return 0;
  // `memories` stays held during this call, so the loop cannot stop early here.
  const std::vector<bool> each = keepEach(memories, files, assistant, session.now(), session.timeZone());
  const int kept = static_cast<int>(std::ranges::count(each, true));
  if (kept > 0) session.raiseMemoryRevision();
  return kept;
}

void keepOffMain(Session& session, std::vector<std::filesystem::path> files, std::string assistant,
                 std::function<void(std::vector<bool>)> done) {
  const std::shared_ptr<Memories> memories = session.memories();
  if (!memories || files.empty()) {
    // This answer comes at once, before the function returns, unlike the posted one below.
    if (done) done(std::vector<bool>(files.size(), false));
    return;
  }
  // The thread holds the memory only weakly: a memory closed meanwhile (a restore, a join)
  // takes nothing more.
  std::thread([memory = std::weak_ptr<Memories>(memories), files = std::move(files), assistant = std::move(assistant),
               now = session.now(), timeZone = session.timeZone(), context = QPointer<Session>(&session),
               done = std::move(done)]() mutable {
    // The clock and time zone were read when the thread was set up, so all files share one `now`
    // and the session is not touched here.
    std::vector<bool> kept = keepEach(memory, files, assistant, now, timeZone);
    // Handed to the application, which outlives the session; the session is looked at there.
    appPost(
        [context, kept = std::move(kept), done = std::move(done)]() mutable {
          if (!context) return;
          // The revision goes up before `done` runs, so the callback already finds it raised.
          if (std::ranges::count(kept, true) > 0) context->raiseMemoryRevision();
          if (done) done(std::move(kept));
        });
  }).detach();
}

}  // namespace tovik::KeptFiles
