#include "TovikKit/memory/MemoryOpening.h"

#include <QCoreApplication>
#include <QTimer>
#include <map>
#include <array>

#include "MemoryDoor/ChatMove.h"
#include "TovikKit/memory/MemoryCloud.h"
#include "TovikKit/memory/MemoryNotes.h"
#include "TovikKit/session/ChatRun.h"
#include "TovikKit/session/Session.h"

namespace tovik {

std::optional<std::filesystem::path> MemoryOpening::memoryFolder() const {
  if (!m_session.settings().memoryFolder.empty()) return std::filesystem::path(m_session.settings().memoryFolder);
  if (place) return place->folder;
  return std::nullopt;
}

void MemoryOpening::openMemory(std::optional<std::string> recoveryCode, bool startingAnew) {
  const std::optional<std::filesystem::path> folder = memoryFolder();
  if (!place || !folder) return;
  ++m_generation;
  applyOpened(MemoryAccess::open(*folder, place->index, *m_session.secrets(), std::move(recoveryCode), startingAnew),
              startingAnew);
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

void MemoryOpening::openMemoryOffMain() {
  if (!offMain) return openMemory();
  const std::optional<std::filesystem::path> folder = memoryFolder();
  if (!place || !folder) return;
  const uint64_t generation = ++m_generation;
  std::weak_ptr<bool> life = m_life;
  auto busy = std::make_shared<Busy>(m_offMain);
  offMain([this, life, generation, busy, folder = *folder, index = place->index, secrets = m_session.secrets()] {
    auto opened = std::make_shared<Opened>(MemoryAccess::open(folder, index, *secrets, std::nullopt, false));
    // Quitting does not wait for this job: the application may be gone by now.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [this, life, generation, opened] {
          if (life.expired() || generation != m_generation) return;
          applyOpened(std::move(*opened), false);
        },
        Qt::QueuedConnection);
  });
}

MemoryOpening::Settled MemoryOpening::settled() const {
  return [work = m_offMain](std::stop_token stop, std::chrono::milliseconds limit) {
    std::unique_lock lock(work->mutex);
    return work->idle.wait_for(lock, stop, limit, [&] { return work->running == 0; });
  };
}

void MemoryOpening::applyOpened(Opened opened, bool startingAnew) {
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

  m_session.setMemories(memories);
  keepChatsWithMemory();
  setProblem(problem);
  m_session.raiseMemoryRevision();
  if (onMemoryOpened) onMemoryOpened(memories != nullptr);
  const MemoryHelpers& helpers = m_session.memoryHelpers();
  if (helpers.keepMemoryInStep) helpers.keepMemoryInStep();

  const bool settle = memories || (problem && problem->kind == MemoryAccess::Problem::Kind::missing &&
                                   m_session.settings().memoryInICloud);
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

bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

}  // namespace

std::filesystem::path MemoryOpening::memoryFolder(const std::filesystem::path& chosen) {
  if (holdsVault(chosen / memoryFolderName)) return chosen / memoryFolderName;
  for (const char* name : kEarlierNames) {
    if (holdsVault(chosen / name)) return chosen / name;
  }
  return chosen / memoryFolderName;
}

std::expected<void, MemoryAccess::Problem> MemoryOpening::keepMemory(const std::filesystem::path& chosen,
                                                                     std::optional<std::string> recoveryCode) {
  ++m_generation;
  namespace fs = std::filesystem;
  bool stoppedSync = false;
  const auto syncAgain = [this] {
    if (m_session.memoryHelpers().keepMemoryInStep) m_session.memoryHelpers().keepMemoryInStep();
  };
  fs::path target;
  if (holdsVault(chosen)) {
    target = chosen;
  } else if (holdsVault(memoryFolder(chosen))) {
    target = memoryFolder(chosen);
  } else {
    const std::optional<fs::path> current = memoryFolder();
    std::error_code error;
    if (!current || !fs::is_directory(*current, error)) return std::unexpected(failed("There is no memory to move yet."));
    target = memoryFolder(chosen);
    // A folder already there, or one inside the memory itself, would mix two trees.
    const fs::path inside = fs::weakly_canonical(target, error).lexically_relative(fs::weakly_canonical(*current, error));
    const bool within = !inside.empty() && *inside.begin() != "..";
    if (fs::exists(target, error) || within) return std::unexpected(failed("The memory could not be copied to that folder."));
    fs::create_directories(chosen, error);
    // The sync writes nothing while the copy is made; a copy cut short leaves nothing behind,
    // and the memory in use stays open where it is.
    if (stopSync) stopSync();
    stoppedSync = true;
    if (error || !MemoryBackups::copyWhole(*current, target)) {
      syncAgain();
      return std::unexpected(failed("The memory could not be copied to that folder."));
    }
  }
  if (!place) {
    if (stoppedSync) syncAgain();
    return {};
  }

  auto opened = MemoryAccess::open(target, place->index, *m_session.secrets(), std::move(recoveryCode), false);
  if (!opened) {
    if (stoppedSync) syncAgain();
    return std::unexpected(opened.error());
  }
  if (const std::optional<fs::path> current = memoryFolder(); !current || !sameFolder(*current, target)) {
    if (!stoppedSync && stopSync) stopSync();
    forgetAgreement();
  }
  m_session.updateSettings([&](AppSettings& settings) { settings.memoryFolder = target.string(); });
  m_session.setMemories(std::shared_ptr<Memories>(std::move(*opened)));
  keepChatsWithMemory();
  setProblem(std::nullopt);
  m_session.raiseMemoryRevision();
  if (onMemoryOpened) onMemoryOpened(true);
  if (m_session.memoryHelpers().keepMemoryInStep) m_session.memoryHelpers().keepMemoryInStep();
  backUpMemory();
  return {};
}

std::expected<void, MemoryAccess::Problem> MemoryOpening::joinAccountMemory(const std::string& recoveryCode) {
  ++m_generation;
  namespace fs = std::filesystem;
  const std::optional<fs::path> folder = memoryFolder();
  if (!place || !folder) return {};

  struct Carried {
    MemoryItem item;
    std::vector<Memories::NewFile> files;
  };
  std::map<std::string, Carried> gathered;
  if (const std::shared_ptr<Memories> memories = m_session.memories()) {
    for (const AssistantEntry& assistant : m_session.settings().assistants) {
      for (const bool conversations : {false, true}) {
        for (const MemoryItem& item : memories->list(assistant.id, std::nullopt, 1'000'000, conversations)) {
          Carried carried{item, {}};
          for (const MemoryItem::File& file : item.files) {
            auto bytes = memories->file(file.id);
            if (!bytes) continue;
            carried.files.push_back({std::move(*bytes), file.name, file.mediaType, file.kind, file.text, file.origin});
          }
          gathered.emplace(item.id, std::move(carried));
        }
      }
    }
  }

  if (stopSync) stopSync();
  SecretStore& secrets = *m_session.secrets();
  const std::optional<MemoryKey> oldKey = MemoryAccess::key(secrets);
  const auto stamp = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(m_session.now().time_since_epoch()).count());
  std::error_code error;
  fs::path aside = folder->parent_path() / (folder->filename().string() + " before account " + stamp);
  for (int n = 2; fs::exists(aside, error); ++n) {
    aside = folder->parent_path() / (folder->filename().string() + " before account " + stamp + " " + std::to_string(n));
  }
  const bool existed = fs::exists(*folder, error);
  const bool wasInAccount = m_session.settings().memoryInICloud;

  m_session.setMemories(nullptr);
  keepChatsWithMemory();
  // The old memory's sync state is set aside too, not deleted: a join that fails puts it back
  // with the memory, so its agreement and deletion log are not lost.
  std::optional<fs::path> cloudAside;
  if (cloudFolder && fs::exists(*cloudFolder, error)) {
    fs::path path = fs::path(cloudFolder->string() + " before account " + stamp);
    for (int n = 2; fs::exists(path, error); ++n) {
      path = fs::path(cloudFolder->string() + " before account " + stamp + " " + std::to_string(n));
    }
    fs::rename(*cloudFolder, path, error);
    if (error) {
      openMemory();
      return std::unexpected(failed("The memory here could not be set aside."));
    }
    cloudAside = path;
  }
  const auto putCloudBack = [&] {
    std::error_code ignored;
    if (!cloudAside) return;
    fs::remove_all(*cloudFolder, ignored);
    fs::rename(*cloudAside, *cloudFolder, ignored);
  };
  if (existed) {
    fs::rename(*folder, aside, error);
    if (error) {
      putCloudBack();
      openMemory();
      return std::unexpected(failed("The memory here could not be set aside."));
    }
  }
  // The key of the memory set aside is kept before anything can replace it, each join under a
  // name of its own; when the keyring refuses it, nothing goes further, so it is never lost.
  std::optional<std::string> keptAside;
  if (oldKey && existed) {
    std::string name(keyBeforeAccount);
    for (int n = 2; secrets.secret(name).value_or(std::nullopt).has_value(); ++n) {
      name = std::string(keyBeforeAccount) + "-" + std::to_string(n);
    }
    if (!secrets.setSecret(std::string_view(oldKey->recoveryCode()), name)) {
      std::error_code ignored;
      fs::rename(aside, *folder, ignored);
      putCloudBack();
      openMemory();
      return std::unexpected(failed("The key of the memory here could not be kept in the keyring. Nothing was changed."));
    }
    keptAside = name;
  }
  const auto forgetIndexAndAgreement = [&] {
    std::error_code ignored;
    fs::remove(place->index, ignored);
    fs::remove(fs::path(place->index.string() + "-wal"), ignored);
    fs::remove(fs::path(place->index.string() + "-shm"), ignored);
    if (cloudFolder) fs::remove_all(*cloudFolder, ignored);
  };
  forgetIndexAndAgreement();
  m_session.updateSettings([](AppSettings& settings) { settings.memoryInICloud = false; });
  openMemory(recoveryCode, false);

  std::shared_ptr<Memories> joined = m_session.memories();
  const bool opened = joined != nullptr;
  // A key the keyring would not keep opens the account's memory for this run only: the next
  // launch would ask for a code the user may never have seen, so the join goes no further.
  const bool keyKept = opened && MemoryAccess::key(secrets) == MemoryKey::fromRecoveryCode(recoveryCode);
  if (!opened || !keyKept) {
    joined.reset();
    m_session.setMemories(nullptr);
    keepChatsWithMemory();
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    forgetIndexAndAgreement();
    if (existed) fs::rename(aside, *folder, ignored);
    putCloudBack();
    m_session.updateSettings([&](AppSettings& settings) { settings.memoryInICloud = wasInAccount; });
    // The key goes back in use; its copy aside stays unless it is safely back.
    const bool keyBack = oldKey && (MemoryAccess::key(secrets) == oldKey ||
                                    secrets.setSecret(std::string_view(oldKey->recoveryCode()), MemoryAccess::account));
    if (keyBack && keptAside) {
      (void)secrets.setSecret(std::nullopt, *keptAside);
    }
    openMemory();
    return std::unexpected(failed(opened ? "The key of the memory in the account could not be kept in the keyring. "
                                           "Nothing was changed."
                                         : "The memory in the account could not be opened here."));
  }

  if (cloudAside) fs::remove_all(*cloudAside, error);

  std::vector<Carried> ordered;
  for (auto& [id, carried] : gathered) ordered.push_back(std::move(carried));
  std::ranges::stable_sort(ordered, {}, [](const Carried& carried) { return carried.item.created; });
  for (const Carried& carried : ordered) {
    const MemoryItem& item = carried.item;
    (void)joined->add(item.text, item.assistant, item.source, carried.files, item.pinned, item.remindAt,
                      item.isPrivate, item.label, item.created);
  }
  m_session.raiseMemoryRevision();
  m_session.setMemoryInICloud(true);
  return {};
}

std::vector<MemoryBackups::Copy> MemoryOpening::memoryCopies() const {
  return backups ? backups->copies() : std::vector<MemoryBackups::Copy>{};
}

std::expected<void, MemoryAccess::Problem> MemoryOpening::restoreMemory(const MemoryBackups::Copy& copy) {
  ++m_generation;
  const std::optional<std::filesystem::path> folder = memoryFolder();
  if (!backups || !folder) return {};
  // Nothing may write into the folder while it is set aside: close the memory and its sync first.
  m_session.setMemories(nullptr);
  keepChatsWithMemory();
  if (m_session.memoryHelpers().keepMemoryInStep) m_session.memoryHelpers().keepMemoryInStep();
  if (!backups->restore(copy, *folder)) {
    openMemory();
    return std::unexpected(failed("The copy could not be put back."));
  }
  forgetAgreement();
  openMemory();
  return {};
}

void MemoryOpening::backUpMemory() {
  const std::shared_ptr<Memories>& memories = m_session.memories();
  if (!memories || memories->folderLooksEmptied() || !backups) return;
  const std::string day = MemoryNotes::day(m_session.now(), m_session.timeZone());
  if (!offMain) {
    backups->copy(memories->folder(), day);
    return;
  }
  // A big memory takes a while to copy: the window does not wait for it.
  {
    std::lock_guard lock(m_offMain->mutex);
    if (m_offMain->copying) return;
  }
  auto busy = std::make_shared<Busy>(m_offMain, true);
  offMain([busy, keeper = *backups, folder = memories->folder(), day]() mutable { keeper.copy(folder, day); });
}

void MemoryOpening::forgetAgreement() const {
  // A folder put in the memory's place holds files with new times and perhaps older texts:
  // without the agreement the next pass compares every object with the account's, so the
  // newer text (or a conflict copy) survives and nothing unchanged is sent again.
  if (!cloudFolder) return;
  std::error_code ignored;
  std::filesystem::remove(*cloudFolder / MemoryCloud::agreementFile, ignored);
}

void MemoryOpening::close() {
  // An open still on its way must not bring the memory back once it is closed.
  ++m_generation;
  if (stopSync) stopSync();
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

void MemoryOpening::setProblem(std::optional<MemoryAccess::Problem> problem) {
  if (problem == m_problem) return;
  m_problem = std::move(problem);
  if (onProblemChange) onProblemChange();
}

}  // namespace tovik
