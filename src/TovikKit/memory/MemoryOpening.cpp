#include "TovikKit/memory/MemoryOpening.h"

#include <QCoreApplication>
#include <algorithm>
#include <QTimer>
#include <map>
#include <array>

#include "MemoryDoor/ChatMove.h"
#include "MemoryKit/MemoryIndex.h"
#include "TovikKit/memory/MemoryCloud.h"
#include "TovikKit/memory/MemoryNotes.h"
#include "TovikKit/memory/MemoryUnderWay.h"
#include "AssistantCore/KeptAside.h"
#include "AssistantCore/KeptRecord.h"
#include "AssistantCore/Log.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/ChatRun.h"
#include "TovikKit/session/Notices.h"
#include "TovikKit/session/Session.h"

namespace tovik {

std::optional<std::filesystem::path> MemoryOpening::memoryFolder() const {
  if (!m_session.settings().memoryFolder.empty()) return std::filesystem::path(m_session.settings().memoryFolder);
  if (place) return place->folder;
  return std::nullopt;
}

// Counted from its making until the job holding it is gone, whether the job ran or was refused.
struct MemoryOpening::Busy {
  explicit Busy(std::shared_ptr<OffMainWork> work, bool copy = false) : work(std::move(work)), copy(copy) {
    std::lock_guard lock(this->work->mutex);
    ++this->work->running;
    if (copy) this->work->copying = true;
  }
  ~Busy() {
    {
      std::lock_guard lock(work->mutex);
      --work->running;
      if (copy) work->copying = false;
    }
    work->idle.notify_all();
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  const std::shared_ptr<OffMainWork> work;
  const bool copy;
};

struct MemoryOpening::Turn {
  explicit Turn(std::shared_ptr<OffMainWork> work) : work(std::move(work)) {
    std::lock_guard lock(this->work->mutex);
    number = this->work->issued++;
  }
  ~Turn() {
    {
      std::lock_guard lock(work->mutex);
      work->finished.insert(number);
      while (work->finished.erase(work->served) > 0) ++work->served;
    }
    work->idle.notify_all();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  void wait() const {
    std::unique_lock lock(work->mutex);
    work->idle.wait(lock, [&] { return work->served == number; });
  }
  const std::shared_ptr<OffMainWork> work;
  uint64_t number = 0;
};

void MemoryOpening::setPending(int change) { m_pending += change; }

template <typename Result>
void MemoryOpening::run(std::function<Result()> work, std::function<void(Result, bool current)> apply) {
  const uint64_t generation = m_generation;
  auto turn = std::make_shared<Turn>(m_offMain);
  auto busy = std::make_shared<Busy>(m_offMain);
  setPending(1);
  std::weak_ptr<bool> life = m_life;
  auto back = [this, life, generation, apply = std::move(apply)](std::shared_ptr<Result> result) {
    if (life.expired()) return;
    setPending(-1);
    apply(std::move(*result), generation == m_generation);
  };
  if (!offMain) {
    turn->wait();
    auto result = std::make_shared<Result>(work());
    turn.reset();
    busy.reset();
    back(std::move(result));
    return;
  }
  offMain([turn = std::move(turn), busy = std::move(busy), work = std::move(work), back = std::move(back)]() mutable {
    turn->wait();
    auto result = std::make_shared<Result>(work());
    // The next operation may start while this outcome travels to the main thread.
    turn.reset();
    // Quitting does not wait for this job: the application may be gone by now.
    appPost([back, result] { back(result); });
  });
}

namespace {

// Waits for the stopped sync, if there is one.
bool syncEnded(const MemoryOpening::Settled& stopped) {
  return !stopped || stopped({}, MemoryOpening::syncStopLimit);
}

void removeIndex(const std::filesystem::path& index) {
  std::error_code ignored;
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(std::filesystem::path(index.string() + end), ignored);
}

bool holdsCard(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / MemoryVault::cardName, error);
}

bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

// What the start changed in the settings while it settled an operation left under way.
struct Recovered {
  std::optional<std::filesystem::path> memoryFolder;  // a move finished: the folder now in use
  std::optional<bool> inAccount;                      // a join undone: the sync switch it had
  std::optional<std::filesystem::path> keptAside;     // a record that did not read, moved here
};

// A join cut short is undone: the memory set aside goes back in place with its sync state, and
// its key back in use. What the account holds is still there, so the next settle joins again.
bool undoJoin(const MemoryUnderWay& record, const std::filesystem::path& index, SecretStore& secrets) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (record.aside && fs::exists(*record.aside, error)) {
    fs::remove_all(record.folder, error);
    if (!error) fs::rename(*record.aside, record.folder, error);
    if (error) {
      log().error("An interrupted join could not put the memory back: {}", error.message());
      return false;
    }
  }
  removeIndex(index);
  if (record.cloud && record.cloudAside && fs::exists(*record.cloudAside, error)) {
    fs::remove_all(*record.cloud, error);
    fs::rename(*record.cloudAside, *record.cloud, error);
  }
  if (record.keyAside) {
    const auto kept = secrets.secret(*record.keyAside);
    if (!kept) {
      log().warn("An interrupted join waits for the keyring to put the memory's key back.");
      return false;
    }
    if (*kept) {
      if (!secrets.setSecret(std::string_view(**kept), MemoryAccess::account)) return false;
      (void)secrets.setSecret(std::nullopt, *record.keyAside);
    }
  }
  log().info("An interrupted join was undone: the memory from before it is back in use.");
  return true;
}

// A restore cut short between its two moves is finished when its copy was whole (the memory was
// moved aside only then), else the memory goes back; a copy never swapped in is removed.
bool settleRestore(const MemoryUnderWay& record) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::exists(record.folder, error)) {
    if (record.aside && fs::exists(*record.aside, error) && record.made && holdsCard(*record.made)) {
      fs::rename(*record.made, record.folder, error);
    } else if (record.aside && fs::exists(*record.aside, error)) {
      fs::rename(*record.aside, record.folder, error);
    }
    if (error) {
      log().error("An interrupted restore could not put a memory in place: {}", error.message());
      return false;
    }
  }
  if (record.made) fs::remove_all(*record.made, error);
  // The folder in use may be the restored copy: its files are compared with the account's afresh.
  if (record.cloud) fs::remove(*record.cloud / MemoryCloud::agreementFile, error);
  log().info("An interrupted restore was settled.");
  return true;
}

// Run before the first open of a start: settles what an operation left under way. `inUse` is
// the memory folder the settings name.
Recovered settleUnderWay(const std::optional<std::filesystem::path>& file, const std::filesystem::path& index,
                         SecretStore& secrets, const std::filesystem::path& inUse) {
  Recovered recovered;
  if (!file) return recovered;
  // One that does not read cannot be settled: it goes aside as it was, and is said, rather
  // than met again at every start while nobody hears of it.
  KeptRecord kept(*file, MemoryUnderWay::maxBytes);
  const std::optional<MemoryUnderWay> record = MemoryUnderWay::read(kept);
  if (!record) {
    recovered.keptAside = kept.keptAside();
    return recovered;
  }
  bool settled = false;
  switch (record->kind) {
    case MemoryUnderWay::Kind::join:
      settled = undoJoin(*record, index, secrets);
      if (settled) recovered.inAccount = record->inAccount;
      break;
    case MemoryUnderWay::Kind::restore: settled = settleRestore(*record); break;
    case MemoryUnderWay::Kind::move: {
      // A copy cut short goes. A whole one (renamed into place only then) is the memory from now
      // on, unless the settings already name it or another folder; the memory it was copied
      // from stays either way.
      std::error_code error;
      if (record->copying) std::filesystem::remove_all(*record->copying, error);
      if (error) log().warn("A copy of the memory cut short could not be removed: {}", error.message());
      if (record->made && holdsCard(*record->made) && sameFolder(inUse, record->folder)) {
        recovered.memoryFolder = *record->made;
        log().info("A move of the memory that ended as the program quit is kept: {}", record->made->string());
      }
      settled = true;
      break;
    }
  }
  if (settled) (void)MemoryUnderWay::remove(*file);
  return recovered;
}

}  // namespace

void MemoryOpening::openMemory(std::optional<std::string> recoveryCode, bool startingAnew, std::function<void()> done) {
  const std::optional<std::filesystem::path> folder = memoryFolder();
  if (!place || !folder) {
    if (done) done();
    return;
  }
  ++m_generation;
  struct Opening {
    Recovered recovered;
    Opened opened = std::unexpected(MemoryAccess::Problem{});
  };
  run<Opening>(
      [folder = *folder, index = place->index, secrets = m_session.secrets(), recoveryCode = std::move(recoveryCode),
       startingAnew, underWay = underWayFile] {
        Opening opening;
        opening.recovered = settleUnderWay(underWay, index, *secrets, folder);
        const std::filesystem::path in = opening.recovered.memoryFolder.value_or(folder);
        opening.opened = MemoryAccess::open(in, index, *secrets, recoveryCode, startingAnew);
        return opening;
      },
      [this, startingAnew, done = std::move(done)](Opening opening, bool current) {
        const Recovered& recovered = opening.recovered;
        if (recovered.memoryFolder || recovered.inAccount) {
          m_session.updateSettings([&](AppSettings& settings) {
            if (recovered.memoryFolder) settings.memoryFolder = recovered.memoryFolder->string();
            if (recovered.inAccount) settings.memoryInICloud = *recovered.inAccount;
          });
        }
        if (recovered.keptAside && underWayFile) {
          m_session.tellKeptAside(*underWayFile, Notices::memoryChangeUnreadable(recovered.keptAside->string()));
        }
        if (current) applyOpened(std::move(opening.opened), startingAnew);
        if (done) done();
      });
}

void MemoryOpening::retryOnceThereIsRoom() {
  // As held chat saves are: tried again until the disk has room, while nothing else was asked.
  QTimer::singleShot(diskRetryAfter, &m_session, [this, life = std::weak_ptr<bool>(m_life), generation = m_generation] {
    if (!life.lock() || generation != m_generation || busy() || !m_problem || !diskRefused(*m_problem)) return;
    m_retries.insert(m_generation + 1);
    openMemory();
  });
}

MemoryOpening::Settled MemoryOpening::stopTheSync() {
  Settled stopped = stopSync ? stopSync() : Settled{};
  if (stopped) m_stoppedSync = stopped;
  return stopped;
}


void MemoryOpening::openEmptyForAccount(std::function<void()> done) {
  const std::optional<std::filesystem::path> folder = memoryFolder();
  if (!place || !folder) {
    if (done) done();
    return;
  }
  ++m_generation;
  Settled stopped = stopTheSync();
  run<Opened>(
      [stopped, folder = *folder, index = place->index, cloud = cloudFolder, secrets = m_session.secrets()]() -> Opened {
        if (!syncEnded(stopped)) return std::unexpected(MemoryAccess::Problem::failed("The sync did not stop."));
        std::error_code ignored;
        if (cloud) std::filesystem::remove_all(*cloud, ignored);
        removeIndex(index);
        return MemoryAccess::open(folder, index, *secrets, std::nullopt, true);
      },
      [this, done = std::move(done)](Opened opened, bool current) {
        if (current) applyOpened(std::move(opened), true);
        if (done) done();
      });
}

MemoryOpening::Settled MemoryOpening::settled() const {
  return [work = m_offMain, sync = m_stoppedSync](std::stop_token stop, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    {
      std::unique_lock lock(work->mutex);
      if (!work->idle.wait_until(lock, stop, until, [&] { return work->running == 0; })) return false;
    }
    if (!sync) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return sync(stop, std::max(left, std::chrono::milliseconds(0)));
  };
}

void MemoryOpening::applyOpened(Opened opened, bool startingAnew, bool settleAfter) {
  const bool retry = m_retries.contains(m_generation);
  m_retries.clear();
  if (retry && !opened && diskRefused(opened.error())) {
    // Still no room (or still read-only): nothing changes, and the chats said meanwhile stay as they are.
    setProblem(opened.error());
    if (diskRetryAfter.count() > 0) retryOnceThereIsRoom();
    return;
  }
  std::optional<MemoryAccess::Problem> problem;
  std::shared_ptr<Memories> memories;
  if (!opened) {
    problem = opened.error();
  } else if ((*opened)->folderLooksEmptied() && !startingAnew) {
    problem = MemoryAccess::Problem{MemoryAccess::Problem::Kind::missing, {}};
  } else if ((*opened)->folderLooksEmptied()) {
    if (auto dropped = (*opened)->forgetWhatIsGone(); !dropped) {
      problem = MemoryAccess::Problem::failed(dropped.error().message);
    } else {
      memories = std::move(*opened);
    }
  } else {
    memories = std::move(*opened);
  }

  // What was said while no memory was open (a large one opening late, a full or read-only
  // disk) is kept once it opens, not dropped with the chats at rest.
  std::vector<std::shared_ptr<ChatRun>> saidMeanwhile;
  if (memories && !m_session.memories()) {
    for (const auto& [id, run] : m_session.chats()) {
      if (saidWhileUnkept(*run) && !run->isRunning()) saidMeanwhile.push_back(run);
    }
  }
  m_session.setMemories(memories);
  keepChatsWithMemory();
  std::vector<std::filesystem::path> unreadable;
  for (const std::shared_ptr<ChatRun>& run : saidMeanwhile) {
    // Dropped from the session by now: saved after what the memory holds for it, then let go.
    StoredHistory stored = m_session.conversations().readHistory(run->id());
    if (stored.keptAside) unreadable.push_back(*stored.keptAside);
    std::vector<Message> history = std::move(stored.messages).value_or(std::vector<Message>{});
    history.insert(history.end(), run->history.begin(), run->history.end());
    run->history = std::move(history);
    run->keptIn = m_session.chatsKeptIn;
    m_session.saveHistory(*run);
  }
  // The save goes over what did not read: where its copy went is said, as a chat opened
  // later would have said it.
  for (const std::filesystem::path& copy : unreadable) m_session.tellAtStart(Notices::unreadableChat(copy.string()));
  // A damaged card made again from the key: told until seen, as other kept files are.
  if (memories) {
    const auto card = memories->vault().folder() / MemoryVault::cardName;
    if (const auto kept = KeptRecord::noticeDue(card))
      m_session.tellKeptAside(card, Notices::memoryCardRemade(kept->string()));
  }
  setProblem(problem);
  if (problem && diskRefused(*problem) && diskRetryAfter.count() > 0) retryOnceThereIsRoom();
  m_session.raiseMemoryRevision();
  if (onMemoryOpened) onMemoryOpened(memories != nullptr);
  const MemoryHelpers& helpers = m_session.memoryHelpers();
  if (helpers.keepMemoryInStep) helpers.keepMemoryInStep();

  const bool settle = settleAfter && (memories || (problem && problem->kind == MemoryAccess::Problem::Kind::missing &&
                                                   m_session.settings().memoryInICloud));
  if (memories) {
    m_session.moveNotesIntoMemory();
    backUpMemory();
  }
  if (settle && helpers.settleMemoryWithAccount) {
    // A task of its own: opening never waits for the account.
    QTimer::singleShot(0, &m_session, [settleNow = helpers.settleMemoryWithAccount] { settleNow(); });
  }
}

namespace {

constexpr std::array<const char*, 1> kEarlierNames = {"Crestwarden Memory"};

bool holdsVault(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / MemoryVault::cardName, error);
}

MemoryAccess::Problem failed(std::string text) { return MemoryAccess::Problem::failed(std::move(text)); }

}  // namespace

std::filesystem::path MemoryOpening::memoryFolder(const std::filesystem::path& chosen) {
  if (holdsVault(chosen / memoryFolderName)) return chosen / memoryFolderName;
  for (const char* name : kEarlierNames) {
    if (holdsVault(chosen / name)) return chosen / name;
  }
  return chosen / memoryFolderName;
}

namespace {

// Drops the sync's record of what the account and the folder agreed on. A folder put in the
// memory's place holds files with new times and perhaps older texts: without the agreement the
// next pass compares every object with the account's, so the newer text (or a conflict copy)
// survives and nothing unchanged is sent again.
void forgetAgreement(const std::optional<std::filesystem::path>& cloud) {
  if (!cloud) return;
  std::error_code ignored;
  std::filesystem::remove(*cloud / MemoryCloud::agreementFile, ignored);
}

}  // namespace

namespace {

// A size as the user reads it: "120 KB", "64 MB", "2.5 GB"; `up` rounds up, else down.
std::string sizeText(std::uintmax_t bytes, bool up) {
  const auto rounded = [&](std::uintmax_t unit) { return (bytes + (up ? unit - 1 : 0)) / unit; };
  if (bytes < 1'000'000) return std::to_string(rounded(1'000)) + " KB";
  if (bytes < 10'000'000'000ull) return std::to_string(rounded(1'000'000)) + " MB";
  const std::uintmax_t tenths = rounded(100'000'000);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
}

}  // namespace

std::string MemoryOpening::noRoomText(std::uintmax_t needed, std::optional<std::uintmax_t> available) {
  std::string text = "There isn't enough room in that folder: " + sizeText(needed, true) + " needed";
  if (available && *available < needed) text += ", " + sizeText(*available, false) + " free";
  return text + ".";
}

void MemoryOpening::keepMemory(const std::filesystem::path& chosen, std::optional<std::string> recoveryCode, Done done) {
  namespace fs = std::filesystem;
  if (!place) {
    if (done) done({});
    return;
  }
  ++m_generation;
  // The sync writes nothing while the memory is copied or replaced; it starts again at the end.
  Settled stopped = stopTheSync();
  struct Kept {
    std::optional<MemoryAccess::Problem> problem;
    Opened opened = std::unexpected(MemoryAccess::Problem{});
    fs::path target;
    bool copied = false;
  };
  run<Kept>(
      [stopped, chosen, current = memoryFolder(), index = place->index, cloud = cloudFolder,
       secrets = m_session.secrets(), recoveryCode = std::move(recoveryCode), underWay = underWayFile,
       stop = m_stop.get_token(), step = onMoveStep]() -> Kept {
        Kept kept;
        const auto ended = [&] {
          if (underWay) (void)MemoryUnderWay::remove(*underWay);
        };
        const auto fail = [&](std::string text) {
          kept.problem = failed(std::move(text));
          ended();
          return std::move(kept);
        };
        if (holdsVault(chosen)) {
          kept.target = chosen;
        } else if (holdsVault(memoryFolder(chosen))) {
          kept.target = memoryFolder(chosen);
        } else {
          std::error_code error;
          if (!current || !fs::is_directory(*current, error)) return fail("There is no memory to move yet.");
          kept.target = memoryFolder(chosen);
          // A folder already there, or one inside the memory itself, would mix two trees.
          const fs::path inside =
              fs::weakly_canonical(kept.target, error).lexically_relative(fs::weakly_canonical(*current, error));
          const bool within = !inside.empty() && *inside.begin() != "..";
          if (fs::exists(kept.target, error) || within) return fail(couldNotCopy);
          fs::create_directories(chosen, error);
          // Recorded before the copy: the next start removes a copy cut short, and keeps the
          // memory in one made whole (the original stays untouched either way).
          const fs::path making = MemoryBackups::copyingFor(kept.target);
          const MemoryUnderWay record{
              .kind = MemoryUnderWay::Kind::move, .folder = *current, .made = kept.target, .copying = making};
          if (error || (underWay && !record.write(*underWay))) return fail(couldNotCopy);
          if (!syncEnded(stopped)) return fail(couldNotCopy);
          // Quitting stops the copy between two files; it leaves nothing, and the memory in use
          // stays where it is.
          const auto made = MemoryBackups::copyWhole(*current, kept.target, making, [&] {
            if (step) step(MoveStep::copyingFile);
            return !stop.stop_requested();
          });
          if (!made) {
            using Kind = MemoryBackups::CopyProblem::Kind;
            log().warn("The memory was not copied to {}: {}", kept.target.string(), made.error().text);
            if (made.error().kind == Kind::stopped) return fail("The move was stopped.");
            if (made.error().kind == Kind::noRoom) return fail(noRoomText(made.error().needed, made.error().available));
            return fail(couldNotCopy);
          }
          kept.copied = true;
          if (step) step(MoveStep::copied);
          // Quitting once the copy is whole: its record stays, and the next start keeps the
          // memory there.
          if (stop.stop_requested()) {
            kept.problem = failed("The move was stopped.");
            return kept;
          }
        }
        kept.opened = MemoryAccess::open(kept.target, index, *secrets, recoveryCode, false);
        if (!kept.opened) {
          ended();
          kept.problem = kept.opened.error();
          return kept;
        }
        if (!current || !sameFolder(*current, kept.target)) {
          if (!syncEnded(stopped)) return fail("The memory could not be kept there.");
          // A copy of the memory in use, dates and all, is the same memory: what the account
          // and this computer agreed on still holds. Another memory found there starts afresh.
          if (!kept.copied) forgetAgreement(cloud);
        }
        // A copy's record stays until the settings that name it are on the disk.
        if (!kept.copied) ended();
        return kept;
      },
      [this, done = std::move(done)](Kept kept, bool current) {
        const auto syncAgain = [this] {
          if (m_session.memoryHelpers().keepMemoryInStep) m_session.memoryHelpers().keepMemoryInStep();
        };
        if (kept.problem) {
          if (current) syncAgain();
          if (done) done(std::unexpected(*kept.problem));
          return;
        }
        if (current) {
          m_session.updateSettings([&](AppSettings& settings) { settings.memoryFolder = kept.target.string(); });
          if (kept.copied) forgetMoveOnceRecorded(kept.target);
          m_session.setMemories(std::shared_ptr<Memories>(std::move(*kept.opened)));
          keepChatsWithMemory();
          setProblem(std::nullopt);
          m_session.raiseMemoryRevision();
          if (onMemoryOpened) onMemoryOpened(true);
          syncAgain();
          backUpMemory();
        }
        if (done) done({});
      });
}

void MemoryOpening::forgetMoveOnceRecorded(const std::filesystem::path& target) {
  if (!underWayFile) return;
  auto work = [turn = std::make_shared<Turn>(m_offMain), busy = std::make_shared<Busy>(m_offMain),
               store = m_session.settingsStore(), file = *underWayFile, target] {
    turn->wait();
    // Until then a quit leaves the record, and the next start finishes the move from it.
    if (const auto unwritten = store->writeHeld()) {
      log().warn("The settings naming the memory's new folder are not written yet: {}", *unwritten);
      return;
    }
    const std::optional<MemoryUnderWay> record = MemoryUnderWay::read(file);
    if (record && record->kind == MemoryUnderWay::Kind::move && record->made == target) (void)MemoryUnderWay::remove(file);
  };
  if (offMain) {
    offMain(std::move(work));
  } else {
    work();
  }
}

namespace {

// An item of the memory in use, carried into the account's memory by a join.
struct Carried {
  MemoryItem item;
  std::vector<Memories::NewFile> files;
};

std::vector<Carried> gather(Memories& memories, const std::vector<std::string>& assistants) {
  std::map<std::string, Carried> gathered;
  for (const std::string& assistant : assistants) {
    for (const bool conversations : {false, true}) {
      for (const MemoryItem& item : memories.list(assistant, std::nullopt, 1'000'000, conversations)) {
        Carried carried{item, {}};
        for (const MemoryItem::File& file : item.files) {
          auto bytes = memories.file(file.id);
          if (!bytes) continue;
          carried.files.push_back({std::move(*bytes), file.name, file.mediaType, file.kind, file.text, file.origin});
        }
        gathered.emplace(item.id, std::move(carried));
      }
    }
  }
  std::vector<Carried> ordered;
  for (auto& [id, carried] : gathered) ordered.push_back(std::move(carried));
  std::ranges::stable_sort(ordered, {}, [](const Carried& carried) { return carried.item.created; });
  return ordered;
}

}  // namespace

void MemoryOpening::joinAccountMemory(const std::string& recoveryCode, Done done) {
  namespace fs = std::filesystem;
  const std::optional<fs::path> folder = memoryFolder();
  if (!place || !folder) {
    if (done) done({});
    return;
  }
  ++m_generation;
  std::vector<std::string> assistants;
  for (const AssistantEntry& assistant : m_session.settings().assistants) assistants.push_back(assistant.id);
  const std::string stamp = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(m_session.now().time_since_epoch()).count());
  const bool wasInAccount = m_session.settings().memoryInICloud;
  Settled stopped = stopTheSync();
  // Nothing writes into the memory while it is carried over and set aside.
  std::shared_ptr<Memories> old = m_session.memories();
  m_session.setMemories(nullptr);
  keepChatsWithMemory();
  m_session.updateSettings([](AppSettings& settings) { settings.memoryInICloud = false; });

  struct Joined {
    Opened opened = std::unexpected(MemoryAccess::Problem{});
    std::optional<MemoryAccess::Problem> problem;
  };
  run<Joined>(
      [stopped, old = std::move(old), assistants = std::move(assistants), stamp, folder = *folder,
       index = place->index, cloudFolder = cloudFolder, secretStore = m_session.secrets(), recoveryCode,
       underWay = underWayFile, wasInAccount, stop = m_stop.get_token()]() mutable -> Joined {
        Joined outcome;
        SecretStore& secrets = *secretStore;
        const std::vector<Carried> carried = old ? gather(*old, assistants) : std::vector<Carried>{};
        // The index file is let go before it is removed below.
        old.reset();
        const auto reopen = [&](std::string text) {
          outcome.opened = MemoryAccess::open(folder, index, secrets, std::nullopt, false);
          outcome.problem = failed(std::move(text));
          return std::move(outcome);
        };
        if (!syncEnded(stopped)) return reopen("The memory here could not be set aside.");
        const std::optional<MemoryKey> oldKey = MemoryAccess::key(secrets);
        std::error_code error;
        fs::path aside = folder.parent_path() / (folder.filename().string() + " before account " + stamp);
        for (int n = 2; fs::exists(aside, error); ++n) {
          aside = folder.parent_path() / (folder.filename().string() + " before account " + stamp + " " + std::to_string(n));
        }
        const bool existed = fs::exists(folder, error);
        std::optional<fs::path> cloudAside;
        if (cloudFolder && fs::exists(*cloudFolder, error)) {
          fs::path path = fs::path(cloudFolder->string() + " before account " + stamp);
          for (int n = 2; fs::exists(path, error); ++n) {
            path = fs::path(cloudFolder->string() + " before account " + stamp + " " + std::to_string(n));
          }
          cloudAside = path;
        }
        // Each join keeps the key in use under a name of its own, never one an earlier join kept.
        std::optional<std::string> keyName;
        if (oldKey && existed) {
          std::string name(keyBeforeAccount);
          for (int n = 2; secrets.secret(name).value_or(std::nullopt).has_value(); ++n) {
            name = std::string(keyBeforeAccount) + "-" + std::to_string(n);
          }
          keyName = name;
        }
        // Recorded before anything moves: a join cut short is undone by the next start.
        const MemoryUnderWay record{.kind = MemoryUnderWay::Kind::join,
                                    .folder = folder,
                                    .aside = existed ? std::optional(aside) : std::nullopt,
                                    .cloud = cloudFolder,
                                    .cloudAside = cloudAside,
                                    .keyAside = keyName,
                                    .inAccount = wasInAccount};
        if (underWay && !record.write(*underWay)) return reopen("The memory here could not be set aside.");
        const auto ended = [&] {
          if (underWay) (void)MemoryUnderWay::remove(*underWay);
        };
        const auto reopenEnded = [&](std::string text) {
          ended();
          return reopen(std::move(text));
        };
        // The old memory's sync state is set aside too, not deleted: a join that fails puts it
        // back with the memory, so its agreement and deletion log are not lost.
        if (cloudAside) {
          fs::rename(*cloudFolder, *cloudAside, error);
          if (error) return reopenEnded("The memory here could not be set aside.");
        }
        const auto putCloudBack = [&] {
          std::error_code ignored;
          if (!cloudAside) return;
          fs::remove_all(*cloudFolder, ignored);
          fs::rename(*cloudAside, *cloudFolder, ignored);
        };
        if (existed) {
          fs::rename(folder, aside, error);
          if (error) {
            putCloudBack();
            return reopenEnded("The memory here could not be set aside.");
          }
        }
        // The key of the memory set aside is kept before anything can replace it; when the
        // keyring refuses it, nothing goes further, so it is never lost.
        std::optional<std::string> keptAside;
        if (keyName) {
          if (!secrets.setSecret(std::string_view(oldKey->recoveryCode()), *keyName)) {
            std::error_code ignored;
            fs::rename(aside, folder, ignored);
            putCloudBack();
            return reopenEnded("The key of the memory here could not be kept in the keyring. Nothing was changed.");
          }
          keptAside = keyName;
        }
        const auto forgetIndexAndAgreement = [&] {
          std::error_code ignored;
          removeIndex(index);
          if (cloudFolder) fs::remove_all(*cloudFolder, ignored);
        };
        forgetIndexAndAgreement();
        Opened joined = MemoryAccess::open(folder, index, secrets, recoveryCode, false);
        const bool opened = joined && !(*joined)->folderLooksEmptied();
        // A key the keyring would not keep opens the account's memory for this run only: the
        // next launch would ask for a code the user may never have seen, so the join goes no
        // further.
        const bool keyKept = opened && MemoryAccess::key(secrets) == MemoryKey::fromRecoveryCode(recoveryCode);
        if (!opened || !keyKept) {
          joined = std::unexpected(MemoryAccess::Problem{});
          std::error_code ignored;
          fs::remove_all(folder, ignored);
          forgetIndexAndAgreement();
          if (existed) fs::rename(aside, folder, ignored);
          putCloudBack();
          // The key goes back in use; its copy aside stays unless it is safely back.
          const bool keyBack = oldKey && (MemoryAccess::key(secrets) == oldKey ||
                                          secrets.setSecret(std::string_view(oldKey->recoveryCode()), MemoryAccess::account));
          if (keyBack && keptAside) (void)secrets.setSecret(std::nullopt, *keptAside);
          ended();
          return reopen(opened ? "The key of the memory in the account could not be kept in the keyring. "
                                 "Nothing was changed."
                               : "The memory in the account could not be opened here.");
        }
        for (const Carried& each : carried) {
          // Quitting: the record stays, and the next start undoes the join.
          if (stop.stop_requested()) {
            outcome.problem = failed("The join was stopped.");
            return outcome;
          }
          const MemoryItem& item = each.item;
          const auto added = (*joined)->add(item.text, item.assistant, item.source, each.files, item.pinned,
                                            item.remindAt, item.isPrivate, item.label, item.created);
          if (!added) {
            // A note left behind would live only in the folder set aside: the join is undone as
            // one cut short is. Should the keyring not answer, the record stays for the next start.
            log().error("A join could not carry a note (error {} {}); it is undone.",
                        static_cast<int>(added.error().code), added.error().message);
            joined = std::unexpected(MemoryAccess::Problem{});
            if (undoJoin(record, index, secrets)) ended();
            return reopen(MemoryOpening::joinRefusedByDisk);
          }
        }
        if (cloudAside) fs::remove_all(*cloudAside, error);
        ended();
        outcome.opened = std::move(joined);
        return outcome;
      },
      [this, wasInAccount, done = std::move(done)](Joined joined, bool current) {
        if (joined.problem) {
          m_session.updateSettings([&](AppSettings& settings) { settings.memoryInICloud = wasInAccount; });
          if (current) applyOpened(std::move(joined.opened), false, false);
          if (done) done(std::unexpected(*joined.problem));
          return;
        }
        if (current) applyOpened(std::move(joined.opened), false);
        m_session.setMemoryInICloud(true);
        if (done) done({});
      });
}

std::vector<MemoryBackups::Copy> MemoryOpening::memoryCopies() const {
  return backups ? backups->copies() : std::vector<MemoryBackups::Copy>{};
}

void MemoryOpening::restoreMemory(const MemoryBackups::Copy& copy, Done done) {
  const std::optional<std::filesystem::path> folder = memoryFolder();
  if (!backups || !folder || !place) {
    if (done) done({});
    return;
  }
  ++m_generation;
  // Nothing may write into the folder while it is set aside: close the memory and its sync first.
  m_session.setMemories(nullptr);
  keepChatsWithMemory();
  if (m_session.memoryHelpers().keepMemoryInStep) m_session.memoryHelpers().keepMemoryInStep();
  Settled stopped = stopTheSync();
  struct Restored {
    bool put = false;
    Opened opened = std::unexpected(MemoryAccess::Problem{});
  };
  run<Restored>(
      [stopped, keeper = *backups, copy, folder = *folder, index = place->index, cloud = cloudFolder,
       secrets = m_session.secrets(), underWay = underWayFile]() mutable {
        Restored restored;
        const MemoryBackups::Swap swap = MemoryBackups::swapFor(folder);
        // Recorded before anything moves: a restore cut short is settled by the next start.
        const MemoryUnderWay record{
            .kind = MemoryUnderWay::Kind::restore, .folder = folder, .aside = swap.aside, .made = swap.restoring, .cloud = cloud};
        restored.put = syncEnded(stopped) && (!underWay || record.write(*underWay)) &&
                       keeper.restore(copy, folder, swap).has_value();
        if (restored.put) forgetAgreement(cloud);
        if (underWay) (void)MemoryUnderWay::remove(*underWay);
        restored.opened = MemoryAccess::open(folder, index, *secrets, std::nullopt, false);
        return restored;
      },
      [this, done = std::move(done)](Restored restored, bool current) {
        if (current) applyOpened(std::move(restored.opened), false);
        if (!done) return;
        if (!restored.put) return done(std::unexpected(failed("The copy could not be put back.")));
        done({});
      });
}

void MemoryOpening::backUpMemory() {
  const std::shared_ptr<Memories>& memories = m_session.memories();
  if (!memories || memories->folderLooksEmptied() || !backups) return;
  const std::string day = MemoryNotes::day(m_session.now(), m_session.timeZone());
  if (!offMain) {
    backups->copy(memories->vault(), day);
    return;
  }
  // A big memory takes a while to copy: the window does not wait for it.
  {
    std::lock_guard lock(m_offMain->mutex);
    if (m_offMain->copying) return;
  }
  auto busy = std::make_shared<Busy>(m_offMain, true);
  offMain([busy, keeper = *backups, vault = memories->vault(), day]() mutable { keeper.copy(vault, day); });
}

void MemoryOpening::close() {
  // An open still on its way must not bring the memory back once it is closed.
  ++m_generation;
  (void)stopTheSync();
  m_session.setMemories(nullptr);
}

void MemoryOpening::keepChatsWithMemory() {
  if (!chatPlace) return;
  const std::shared_ptr<Memories>& memories = m_session.memories();
  chatPlace->setVault(memories ? std::optional(memories->vault()) : std::nullopt);
  ++m_session.chatsKeptIn;
  dropRestingChats();
  if (!memories || !oldConversations) return;
  std::error_code error;
  if (!std::filesystem::exists(*oldConversations, error)) return;
  const auto shelf = chatPlace->shelf();
  if (ChatMove::move(*oldConversations, *shelf, m_session.conversations().directory())) dropRestingChats();
}

void MemoryOpening::dropRestingChats() {
  std::erase_if(m_session.chats(), [](const auto& entry) { return !entry.second->isRunning(); });
}

bool MemoryOpening::saidWhileUnkept(const ChatRun& run) const {
  return run.keptIn == m_session.chatsKeptIn && !run.loading() && !run.history.empty();
}

bool MemoryOpening::holdsUnkeptChats() const {
  if (!m_problem || !diskRefused(*m_problem)) return false;
  return std::ranges::any_of(m_session.chats(), [this](const auto& entry) { return saidWhileUnkept(*entry.second); });
}

bool MemoryOpening::diskFull(const MemoryAccess::Problem& problem) {
  if (problem.kind != MemoryAccess::Problem::Kind::failed) return false;
  // The vault's word for a write that failed, and SQLite's for a full disk.
  return problem.text == memoryErrorName(MemoryError::Code::notSaved) ||
         (problem.text.starts_with("index(") && problem.text.find("disk is full") != std::string::npos);
}

bool MemoryOpening::diskReadOnly(const MemoryAccess::Problem& problem) {
  return problem.kind == MemoryAccess::Problem::Kind::failed && problem.text == MemoryAccess::readOnly;
}

bool MemoryOpening::indexInTheWay(const MemoryAccess::Problem& problem) {
  return problem.kind == MemoryAccess::Problem::Kind::failed &&
         problem.text == "index(\"" + std::string(MemoryIndex::notSetAside) + "\")";
}

void MemoryOpening::setProblem(std::optional<MemoryAccess::Problem> problem) {
  if (problem == m_problem) return;
  m_problem = std::move(problem);
  if (onProblemChange) onProblemChange();
}

}  // namespace tovik
