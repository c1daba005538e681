#pragma once
// A Session over real stores in a fresh temporary folder, with doubles only behind the
// session's own contracts: the turn engine, the chat attachment files, the private-document
// check and the memory helpers of the app.

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/UUID.h"
#include "MemoryKit/Memories.h"
#include "MemoryKit/MemoryKey.h"
#include "MemoryKit/MemoryVault.h"
#include "Storage/InMemorySecretStore.h"
#include "Storage/Preferences.h"
#include "TovikKit/session/BrainFactory.h"
#include "TovikKit/session/Session.h"

namespace tovik::testing {

// One row of a table of settings changes: the change made from the row's starting state,
// whether it really changes the record, and the row's own checks of the result.
struct ChangeRow {
  std::string name;
  std::function<void(AppSettings&)> before;  // brings the record into the row's starting state
  std::function<void(AppSettings&)> change;
  bool changes;
  std::function<void(const AppSettings&)> check;
};

inline void PrintTo(const ChangeRow& row, std::ostream* out) { *out << row.name; }

inline void ensureApplication() {
  static int argc = 1;
  static char name[] = "TovikSessionTests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Stores attachments as real files in `<folder>/<chat>-files/`, told apart by extension.
class FolderChatFiles final : public ChatFileStore {
 public:
  explicit FolderChatFiles(std::filesystem::path folder) : m_folder(std::move(folder)) {}

  std::expected<Attachment, ChatFileFailure> add(const std::filesystem::path& file, std::string_view chat) override {
    auto bytes = readFile(file);
    if (!bytes) return std::unexpected(ChatFileFailure{"\"" + file.filename().string() + "\" can't be read here."});
    return add(*bytes, file.filename().string(), chat);
  }
  std::expected<Attachment, ChatFileFailure> add(std::string_view data, std::string_view name,
                                                 std::string_view chat) override {
    if (data.size() > 20'000'000) {
      return std::unexpected(ChatFileFailure{"\"" + std::string(name) + "\" is too big. Files up to 20 MB can be added."});
    }
    const std::string ext = std::filesystem::path(name).extension().string();
    Attachment attachment;
    attachment.kind = ext == ".png" || ext == ".jpg" ? Attachment::Kind::image
                      : ext == ".pdf"                ? Attachment::Kind::pdf
                                                     : Attachment::Kind::text;
    attachment.name = std::string(name);
    attachment.mediaType = attachment.kind == Attachment::Kind::image ? "image/png" : "text/plain";
    attachment.path = (m_folder / (std::string(chat) + "-files") / (newUUID() + ext)).string();
    if (!writeFileAtomically(attachment.path, data, {.createParents = true})) {
      return std::unexpected(ChatFileFailure{""});
    }
    return attachment;
  }
  void remove(const Attachment& attachment) override {
    std::error_code ignored;
    std::filesystem::remove(attachment.path, ignored);
  }
  void deleteChat(std::string_view chat) override {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder / (std::string(chat) + "-files"), ignored);
  }
  // Called off the main thread: the session writes a chat's files out there.
  void materialize(const std::vector<Attachment>& attachments) override {
    if (beforeMaterialize) beforeMaterialize();
    std::lock_guard hold(lock);
    materialized.push_back(attachments);
  }
  std::vector<std::vector<Attachment>> materializedSoFar() {
    std::lock_guard hold(lock);
    return materialized;
  }

  // Set before the session starts.
  std::function<void()> beforeMaterialize;
  std::mutex lock;
  std::vector<std::vector<Attachment>> materialized;  // guarded by lock

 private:
  std::filesystem::path m_folder;
};

// Records each turn start with the history it was handed.
class RecordingTurnStarter final : public TurnStarter {
 public:
  void startTurn(Session&, ChatRun& run) override { started.push_back({run.id(), run.history}); }
  std::vector<std::pair<std::string, std::vector<Message>>> started;
};

// Counts reads, so tests can tell when the store is asked.
class CountingSecretStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    ++reads;
    return m_store.secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    if (failWrites || name == refusedName) {
      ++refused;
      return std::unexpected(KeychainError::locked());
    }
    return m_store.setSecret(value, name);
  }
  std::atomic<int> reads = 0;
  std::atomic<int> refused = 0;
  bool failWrites = false;
  std::string refusedName;  // writes to this one name fail

 private:
  InMemorySecretStore m_store;
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    ensureApplication();
    std::filesystem::create_directories(folder);
    store = std::make_shared<SettingsStore>(preferences, "settings");
  }
  ~SessionTest() override {
    session.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // 09:41 in Berlin on 5 March 2026.
  static std::chrono::system_clock::time_point moment() {
    return std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(2026), std::chrono::March,
                                                             std::chrono::day(5))) +
           std::chrono::hours(8) + std::chrono::minutes(41);
  }

  SessionParts parts() {
    SessionParts parts;
    parts.settingsStore = store;
    parts.secrets = secrets;
    parts.conversations = conversations;
    parts.packs = packs;
    auto factory = std::make_shared<BrainFactory>(secrets, BrainFactory::Options{.personal = false});
    parts.makeBrain = [factory](const AppSettings& settings) { return factory->make(settings); };
    parts.chatFiles = files;
    parts.privateCheck = privateCheck;
    parts.memory = memory;
    parts.now = [this] { return clock; };
    parts.timeZone = [] { return std::string("Europe/Berlin"); };
    parts.privateGate.isOpen = [this] { return privateOpen; };
    parts.privateGate.unlock = [this](std::function<void(bool)> done) {
      ++ownerAsked;
      if (ownerConfirms) privateOpen = true;
      done(privateOpen);
    };
    return parts;
  }

  Session& start() {
    session = std::make_unique<Session>(parts());
    session->setTurnStarter(turns);
    return *session;
  }

  // Runs queued work (notifications, results of background checks) until `done` or 30 s: a
  // deadline for a loaded machine running sanitized builds, never reached by a passing test.
  template <typename Predicate>
  bool spinUntil(Predicate done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void spin() { QCoreApplication::processEvents(); }

  // Sends from the chat in front and waits until the message is in its history: a private
  // check or a withholding ends off the main thread first.
  bool sendAndWait(const std::string& text) {
    const size_t before = session->front().history.size();
    if (!session->send(text, false)) return false;
    return spinUntil([&] { return session->front().history.size() > before; });
  }

  std::filesystem::path writeFile(const std::string& name, const std::string& bytes) {
    const auto path = folder / "incoming" / name;
    EXPECT_TRUE(writeFileAtomically(path, bytes, {.createParents = true}));
    return path;
  }

  // Opens a real memory in the temporary folder and hands it to the session.
  std::shared_ptr<Memories> openMemory() {
    auto vault = MemoryVault::open(folder / "Memory", MemoryKey());
    EXPECT_TRUE(vault);
    auto opened = Memories::open(*vault, folder / "index.sqlite");
    EXPECT_TRUE(opened);
    std::shared_ptr<Memories> memories = std::move(*opened);
    session->setMemories(memories);
    return memories;
  }

  AppSettings stored() const { return store->load(); }

  // Makes the settings write held for a pause in typing now, and waits until it is on disk.
  void settleSettings() const {
    if (!session) return;
    session->writeSettingsNow();
    session->settleSaves();
  }

  // Starts a session whose settings `before` brought into a row's starting state, runs the
  // row's control, and checks that the update path stored, saved and told exactly when the
  // record really changed. Returns the session for the row's own checks.
  Session& expectStoredOnlyOnChange(const std::function<void(AppSettings&)>& before,
                                    const std::function<void(Session&)>& control, bool changes) {
    Session& s = start();
    if (before) s.updateSettings(before);
    spin();
    const AppSettings old = s.settings();
    // The start's own write may still be on its way: it lands now, not behind the removal.
    settleSettings();
    EXPECT_TRUE(preferences->flush());
    std::filesystem::remove(folder / "Preferences.json");
    int told = 0;
    const auto connection = QObject::connect(&s, &Session::settingsChanged, [&] { ++told; });

    control(s);
    if (changes) {
      // The disk write follows a pause, off this thread.
      spinUntil([&] { return told > 0 && std::filesystem::exists(folder / "Preferences.json"); });
    } else {
      for (int i = 0; i < 5; ++i) spin();
    }
    QObject::disconnect(connection);

    EXPECT_EQ(std::filesystem::exists(folder / "Preferences.json"), changes);
    EXPECT_EQ(told, changes ? 1 : 0);
    EXPECT_EQ(s.settings() != old, changes);
    if (changes) {
      EXPECT_EQ(stored(), s.settings());
    }
    return s;
  }

  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tovik-session-" + newUUID());
  std::shared_ptr<Preferences> preferences = std::make_shared<Preferences>(folder / "Preferences.json");
  std::shared_ptr<SettingsStore> store;
  std::shared_ptr<CountingSecretStore> secrets = std::make_shared<CountingSecretStore>();
  std::shared_ptr<ConversationStore> conversations = std::make_shared<ConversationStore>(folder / "Conversations");
  std::shared_ptr<FolderChatFiles> files = std::make_shared<FolderChatFiles>(folder / "Conversations");
  std::shared_ptr<RecordingTurnStarter> turns = std::make_shared<RecordingTurnStarter>();
  PackLoadResult packs;
  PrivateDocumentCheck privateCheck;
  MemoryHelpers memory;
  // The private-items gate: whether it is open, whether the owner confirms when asked, and
  // how often they were asked.
  bool privateOpen = false;
  bool ownerConfirms = false;
  int ownerAsked = 0;
  std::chrono::system_clock::time_point clock = moment();
  std::unique_ptr<Session> session;
};

}  // namespace tovik::testing
