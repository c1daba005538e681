// The launch order of the real controller over real stores in a fresh support folder, with
// doubles only for the key store, the account service's web and the former product.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSystemTrayIcon>
#include <QCoreApplication>
#include <QCursor>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ShellFixture.h"
#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/KeptRecord.h"
#include "AssistantCore/WriteFaults.h"
#include "Storage/InMemorySecretStore.h"
#include "Storage/Preferences.h"
#include "Storage/SettingsStore.h"
#include "support/TestHTTPServer.h"
#include "MemoryDoor/MemoryAccess.h"
#include "MemoryKit/MemoryKey.h"
#include "BuiltinTools/EditPreview.h"
#include "TovikKit/chat/AssistantHeaderView.h"
#include "TovikKit/chat/ChatPanelView.h"
#include "TovikKit/looks/Skin.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/ChatRun.h"
#include "TovikKit/shell/AppController.h"
#include "TovikKit/shell/StatusIcon.h"
#include "TovikKit/shell/ChatPanelWindow.h"
#include "TovikKit/shell/FactoryReset.h"
#include "TovikKit/connections/Connections.h"
#include "TovikKit/looks/CaptureHost.h"
#include "TovikKit/projects/ChangeHistoryPane.h"
#include "TovikKit/projects/ChangeReviewPane.h"
#include "TovikKit/projects/ChangesWindow.h"
#include "TovikKit/terminal/Terminals.h"
#include "TovikKit/planner/AgendaStrip.h"
#include "TovikKit/planner/MeetingBanner.h"
#include "TovikKit/planner/ReminderKeeper.h"
#include "TovikKit/memory_views/MemorySheets.h"
#include "TovikKit/memory_views/MemoryView.h"
#include "TovikKit/memory_views/MemoryWindowState.h"

namespace tovik::testing {
namespace {

namespace fs = std::filesystem;

// The account service: records each request, answers the code request and refuses the rest.
class FakeAccountWeb final : public AccountSending {
 public:
  std::expected<std::pair<int, std::string>, AccountTransportError> send(const AccountRequest& request,
                                                                         std::stop_token) override {
    std::unique_lock lock(m_mutex);
    paths.push_back(request.url);
    if (m_hanging && !request.url.ends_with("auth/v1/otp")) {
      // A service that never answers, until the test lets it go (at most a minute).
      m_released.wait_for(lock, std::chrono::minutes(1), [this] { return !m_hanging; });
    }
    if (request.url.ends_with("auth/v1/otp")) return std::pair{200, std::string("{}")};
    return std::pair{400, std::string("{\"error\":\"no\"}")};
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(m_mutex);
    return paths;
  }
  void hang(bool on) {
    {
      std::lock_guard lock(m_mutex);
      m_hanging = on;
    }
    m_released.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_hanging = false;
  std::vector<std::string> paths;
};

// A loopback peer that takes every connection and never says a word.
class SilentPeer {
 public:
  SilentPeer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no loopback socket";
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd waiting{m_listen, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0) continue;
        const int held = ::accept(m_listen, nullptr, nullptr);
        if (held < 0) continue;
        std::lock_guard lock(m_mutex);
        m_held.push_back(held);
      }
    });
  }
  ~SilentPeer() {
    m_thread.request_stop();
    m_thread.join();
    for (int held : m_held) ::close(held);
    ::close(m_listen);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port); }
  size_t connections() {
    std::lock_guard lock(m_mutex);
    return m_held.size();
  }

 private:
  int m_listen = -1;
  uint16_t m_port = 0;
  std::mutex m_mutex;
  std::vector<int> m_held;
  std::jthread m_thread;
};

// The session bus as a socket that takes every connection and never says a word, so the
// keyring's first call waits on it; letting go closes every connection, and the call fails.
// It lets go by itself after `limit`, so a caller that waits on it on this thread comes back.
class SilentBus {
 public:
  SilentBus(const fs::path& socket, std::chrono::seconds limit) : m_path(socket) {
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 16) != 0) {
      ADD_FAILURE() << "no socket at " << socket;
    }
    m_thread = std::jthread([this, limit](std::stop_token stop) {
      const auto end = std::chrono::steady_clock::now() + limit;
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < end) {
        pollfd waiting{m_listen, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0) continue;
        const int held = ::accept(m_listen, nullptr, nullptr);
        if (held < 0) continue;
        std::lock_guard lock(m_mutex);
        m_held.push_back(held);
      }
      closeAll();
    });
  }
  ~SilentBus() { letGo(); }
  std::string address() const { return "unix:path=" + m_path.string(); }
  size_t connections() {
    std::lock_guard lock(m_mutex);
    return m_held.size() + m_closed;
  }
  // Later connections are refused.
  void letGo() {
    m_thread.request_stop();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void closeAll() {
    std::lock_guard lock(m_mutex);
    ::close(m_listen);
    for (int held : m_held) ::close(held);
    m_closed += m_held.size();
    m_held.clear();
  }

  const fs::path m_path;
  int m_listen = -1;
  std::mutex m_mutex;
  std::vector<int> m_held;
  size_t m_closed = 0;
  std::jthread m_thread;
};

// An environment variable set for as long as it lives.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value) : m_name(std::move(name)) {
    if (const char* before = std::getenv(m_name.c_str())) m_saved = before;
    ::setenv(m_name.c_str(), value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (m_saved) ::setenv(m_name.c_str(), m_saved->c_str(), 1); else ::unsetenv(m_name.c_str());
  }

 private:
  const std::string m_name;
  std::optional<std::string> m_saved;
};

// The test's key store, except that a call about the memory's key notes the thread it came on
// and waits until the test lets it go (at most 10 s).
class HeldMemoryKey final : public SecretStore {
 public:
  explicit HeldMemoryKey(std::shared_ptr<SecretStore> inner) : m_inner(std::move(inner)) {}

  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    hold(name);
    return m_inner->secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    hold(name);
    return m_inner->setSecret(value, name);
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_changed.notify_all();
  }
  // The thread of the first call about the memory's key, once one came (waits up to 10 s).
  std::optional<std::thread::id> caller() {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_caller.has_value(); });
    return m_caller;
  }

 private:
  void hold(std::string_view name) {
    if (name.find(MemoryAccess::account) == std::string_view::npos) return;
    std::unique_lock lock(m_mutex);
    if (!m_caller) m_caller = std::this_thread::get_id();
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
  }

  std::shared_ptr<SecretStore> m_inner;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<std::thread::id> m_caller;
  bool m_released = false;
};

// The former product's keyring as a slow peer: its listing waits until the test lets it go
// (at most 30 s) and notes the thread that asked. Reading a value waits (at most `copyHold`)
// until some other thread than the listing's has read that name from the app's keys, so a
// reader that does not wait for the carry-over reads before the key lands, every time.
class FormerKeyring final : public SecretStore {
 public:
  FormerKeyring(std::map<std::string, std::string> items, std::chrono::milliseconds copyHold)
      : m_items(std::move(items)), m_copyHold(copyHold) {}

  std::vector<std::string> list() {
    std::unique_lock lock(m_mutex);
    m_lister = std::this_thread::get_id();
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
    m_answered = true;
    m_changed.notify_all();
    std::vector<std::string> names;
    for (const auto& [name, value] : m_items) names.push_back(name);
    return names;
  }
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, m_copyHold, [&] { return m_readElsewhere.contains(std::string(name)); });
    const auto found = m_items.find(std::string(name));
    return found == m_items.end() ? std::nullopt : std::optional(found->second);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view>, std::string_view) override {
    return std::unexpected(KeychainError::locked("the former keys are only read"));
  }

  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_changed.notify_all();
  }
  bool answered() {
    std::lock_guard lock(m_mutex);
    return m_answered;
  }
  // Waits up to 10 s for the listing to be asked for.
  std::optional<std::thread::id> lister() {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_lister.has_value(); });
    return m_lister;
  }
  // A read of the app's keys, noted by the app's store.
  void readElsewhere(std::string_view name) {
    {
      std::lock_guard lock(m_mutex);
      if (m_lister == std::this_thread::get_id()) return;
      m_readElsewhere.insert(std::string(name));
    }
    m_changed.notify_all();
  }

 private:
  const std::map<std::string, std::string> m_items;
  const std::chrono::milliseconds m_copyHold;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<std::thread::id> m_lister;
  std::set<std::string> m_readElsewhere;
  bool m_released = false;
  bool m_answered = false;
};

// The app's keys, telling the former keyring of every read and noting each read made on the
// main thread while the former keys were still being listed.
class PresentKeys final : public SecretStore {
 public:
  PresentKeys(std::shared_ptr<SecretStore> inner, std::shared_ptr<FormerKeyring> former)
      : m_inner(std::move(inner)), m_former(std::move(former)) {}

  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    auto found = m_inner->secret(name);
    note(name);
    return found;
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    note(name);
    return m_inner->setSecret(value, name);
  }
  std::vector<std::string> readOnMainWhileListing() {
    std::lock_guard lock(m_mutex);
    return m_early;
  }

 private:
  void note(std::string_view name) {
    m_former->readElsewhere(name);
    if (std::this_thread::get_id() != m_main || m_former->answered()) return;
    std::lock_guard lock(m_mutex);
    m_early.emplace_back(name);
  }

  const std::shared_ptr<SecretStore> m_inner;
  const std::shared_ptr<FormerKeyring> m_former;
  const std::thread::id m_main = std::this_thread::get_id();
  std::mutex m_mutex;
  std::vector<std::string> m_early;
};

// Marks a file immutable (chattr +i) for as long as it lives: not even root can remove it or
// empty its folder. None where the file system or the process cannot (no CAP_LINUX_IMMUTABLE).
class Immutable {
 public:
  static std::unique_ptr<Immutable> make(const fs::path& file) {
    auto made = std::unique_ptr<Immutable>(new Immutable(file));
    return made->set(true) ? std::move(made) : nullptr;
  }
  ~Immutable() { (void)set(false); }

 private:
  explicit Immutable(fs::path file) : m_file(std::move(file)) {}
  bool set(bool on) {
    const int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  fs::path m_file;
};

struct LaunchRow {
  std::string name;
  bool accounts = false;
  std::optional<std::string> signedIn;    // the kept account session's user
  std::optional<std::string> lastUser;    // "TovikLastUser"
  bool loose = false;                     // data lies loose at the top of the support folder
  bool backend = false;                   // a usable back end is configured
  bool formerRunning = false;
  std::vector<std::string> expected;      // steps that must appear, in this order
  std::string settingsKey;
  std::string home;                       // relative to the support folder
};

void PrintTo(const LaunchRow& row, std::ostream* out) { *out << row.name; }

class Launch : public ShellTest {
 protected:
  Launch() {
    ensureApplication();
    setEnv("TOVIK_HOME", support.string());
    setEnv("TOVIK_PACKS_DIR", TOVIK_APP_PACKS);
  }
  ~Launch() override {
    controller.reset();
    QCoreApplication::processEvents();
  }

  // A launch whose every key store is `held`.
  LaunchEnvironment holdingTheMemorysKey(const std::shared_ptr<HeldMemoryKey>& held) {
    LaunchEnvironment env = environment(false);
    env.keyStore = [held](const std::string&) -> std::shared_ptr<SecretStore> { return held; };
    return env;
  }
  LaunchEnvironment environment(bool accounts) {
    LaunchEnvironment env;
    if (accounts) env.accountService = AccountService{"https://account.invalid", "public-key"};
    env.accountWeb = web;
    auto keys = this->keys;
    env.keyStore = [keys](const std::string&) -> std::shared_ptr<SecretStore> { return keys; };
    env.keyNames = [](const std::string&) { return std::vector<std::string>{}; };
    env.formerProductRunning = [this] { return formerRunning; };
    env.desktop = false;
    return env;
  }

  void keepSession(const std::string& user) {
    AccountSession session{user, "u@example.com", "access", "refresh",
                           std::chrono::system_clock::now() + std::chrono::hours(1)};
    ASSERT_TRUE(keys->setSecret(session.json(), "account-session"));
  }

  void configureBackend(const std::string& key, const std::string& address) {
    Preferences preferences(support / "Preferences.json");
    SettingsStore store(std::shared_ptr<Preferences>(&preferences, [](Preferences*) {}), key);
    AppSettings settings = store.load();
    settings.backend = "openai";
    settings.model = "test-model";
    settings.openAIBaseURL = address;
    store.save(settings);
  }

  // A back end that needs no key: the session has none to read at launch.
  void configureKeylessBackend() {
    Preferences preferences(support / "Preferences.json");
    SettingsStore store(std::shared_ptr<Preferences>(&preferences, [](Preferences*) {}), "settings");
    AppSettings settings = store.load();
    settings.backend = "ollama";
    store.save(settings);
  }

  // The memory opens off the main thread: runs the event loop until it is open (at most 30 s).
  bool waitForMemory() {
    QElapsedTimer timer;
    timer.start();
    while (!controller->session()->memories() && timer.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return controller->session()->memories() != nullptr;
  }

  // The copies of the day are made off the main thread: runs the event loop until there are
  // `count` (at most 30 s: a loaded machine is slow to copy).
  bool waitForCopies(size_t count) {
    QElapsedTimer timer;
    timer.start();
    while (controller->memory()->opening()->memoryCopies().size() != count && timer.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return controller->memory()->opening()->memoryCopies().size() == count;
  }

  // Steps of `expected` appear in `steps` in the same order.
  static bool inOrder(const std::vector<std::string>& steps, const std::vector<std::string>& expected) {
    auto at = steps.begin();
    for (const std::string& wanted : expected) {
      at = std::find_if(at, steps.end(), [&](const std::string& step) { return step.starts_with(wanted); });
      if (at == steps.end()) return false;
      ++at;
    }
    return true;
  }

  // A launch whose former product left `items` in a keyring that answers slowly (`former`);
  // the app's keys are `keys`, seen through a PresentKeys.
  LaunchEnvironment withFormerKeyring(bool accounts, const std::shared_ptr<FormerKeyring>& former) {
    LaunchEnvironment env = environment(accounts);
    auto present = std::make_shared<PresentKeys>(keys, former);
    this->present = present;
    env.keyStore = [former, present](const std::string& service) -> std::shared_ptr<SecretStore> {
      if (service == "com.crestwarden.app") return former;
      return present;
    };
    env.keyNames = [former](const std::string& service) {
      return service == "com.crestwarden.app" ? former->list() : std::vector<std::string>{};
    };
    return env;
  }

  // Runs the event loop until `done` (at most `limit`). Gives the answer it saw: asked once
  // more, a state that moves on (the orb's mood once speech starts) could answer otherwise.
  static bool waitFor(const std::function<bool()>& done, int limit = 20000) {
    QElapsedTimer timer;
    timer.start();
    bool met = false;
    while (!(met = done()) && timer.elapsed() < limit) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return met;
  }
  bool carriedOverMark() const {
    return Preferences(support / "Preferences.json").value("TovikCarriedOver") == JSONValue(true);
  }

  const fs::path support = root / "support";
  std::shared_ptr<InMemorySecretStore> keys = std::make_shared<InMemorySecretStore>();
  std::shared_ptr<PresentKeys> present;
  std::shared_ptr<FakeAccountWeb> web = std::make_shared<FakeAccountWeb>();
  bool formerRunning = false;
  std::unique_ptr<AppController> controller;
};

class LaunchOrder : public Launch, public ::testing::WithParamInterface<LaunchRow> {};

TEST_P(LaunchOrder, Phases) {
  const LaunchRow& row = GetParam();
  formerRunning = row.formerRunning;
  if (row.signedIn) keepSession(*row.signedIn);
  if (row.lastUser) {
    Preferences preferences(support / "Preferences.json");
    ASSERT_TRUE(preferences.set("TovikLastUser", JSONValue(*row.lastUser)));
  }
  if (row.loose) write(support / "Memory" / "vault.json", "{\"id\":\"loose\"}");
  if (row.backend) configureBackend(row.settingsKey, "http://127.0.0.1:9/v1");
  // A setting kept where this launch must read it from: loose settings are adopted with the data.
  if (!row.backend && !row.formerRunning) {
    Preferences preferences(support / "Preferences.json");
    SettingsStore store(std::shared_ptr<Preferences>(&preferences, [](Preferences*) {}),
                        row.loose ? "settings" : row.settingsKey);
    AppSettings settings = store.load();
    settings.model = "the model kept for " + row.name;
    store.save(settings);
  }

  controller = std::make_unique<AppController>(environment(row.accounts));
  const bool launched = controller->launch();
  EXPECT_EQ(launched, !row.formerRunning);
  EXPECT_TRUE(inOrder(controller->steps(), row.expected)) << ::testing::PrintToString(controller->steps());
  if (!launched) {
    EXPECT_FALSE(exists(support)) << "nothing is touched while the former product runs";
    return;
  }
  EXPECT_EQ(AppPaths::home(), row.home.empty() ? support : support / row.home);
  EXPECT_EQ(controller->session()->settingsStore()->key(), row.settingsKey);
  if (row.signedIn) {
    Preferences preferences(support / "Preferences.json");
    EXPECT_EQ(preferences.string("TovikLastUser"), row.signedIn);
    EXPECT_TRUE(fs::is_directory(support / row.home));
  }
  if (row.loose) {
    // Moved, not copied: nothing is left loose at the top to be adopted again by another user.
    EXPECT_EQ(readFile(support / row.home / "Memory" / "vault.json").value_or(""), "{\"id\":\"loose\"}");
    EXPECT_FALSE(exists(support / "Memory"));
  }
  if (!row.backend) EXPECT_EQ(controller->session()->settings().model, "the model kept for " + row.name);
  // Ready: the panel shows; first run: the journey's window does.
  EXPECT_EQ(controller->panelVisible(), row.backend);
  EXPECT_EQ(controller->setupWindow() != nullptr, !row.backend);
  EXPECT_EQ(controller->session()->settings().setupDone, row.backend);
  // With no memory open nothing asks for this device's chat id: it is not worked out (a
  // file read and the machine id's hash) at launch.
  if (!controller->session()->memories()) {
    EXPECT_FALSE(exists(AppPaths::chatDevice()));
  }
}

const std::vector<std::string> kCommon = {"phase 1", "phase 2", "phase 3", "phase 4", "phase 5: settings store",
                                          "phase 5: secret store", "phase 5: chat place", "phase 6: session",
                                          "phase 7: journal timer", "phase 8", "phase 9: panel", "phase 9: idle timer"};

std::vector<std::string> with(std::vector<std::string> steps, std::vector<std::string> more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchOrder,
    ::testing::Values(
        LaunchRow{.name = "no account service, first run",
                  .expected = with({"phase 4: no account service"}, {"phase 10: first run"}),
                  .settingsKey = "settings", .home = ""},
        LaunchRow{.name = "nobody ever signed in", .accounts = true,
                  .expected = with(kCommon, {"phase 10: first run"}), .settingsKey = "settings@nobody",
                  .home = "Users/nobody"},
        LaunchRow{.name = "the last user's folder while signed out", .accounts = true, .lastUser = "L",
                  .expected = {"phase 4: data home Users/L"}, .settingsKey = "settings@L", .home = "Users/L"},
        LaunchRow{.name = "a first sign-in adopts loose data", .accounts = true, .signedIn = "U", .loose = true,
                  .expected = {"phase 4: loose data adopted", "phase 4: data home Users/U", "phase 7: account watched"},
                  .settingsKey = "settings@U", .home = "Users/U"},
        LaunchRow{.name = "a first sign-in without loose data starts empty", .accounts = true, .signedIn = "U",
                  .expected = {"phase 4: empty user folder"}, .settingsKey = "settings@U", .home = "Users/U"},
        LaunchRow{.name = "a usable back end marks setup done", .backend = true,
                  .expected = with(kCommon, {"phase 10: a usable back end marks setup done", "phase 10: ready"}),
                  .settingsKey = "settings", .home = ""},
        LaunchRow{.name = "the former product runs", .formerRunning = true,
                  .expected = {"phase 1: former product running"}, .settingsKey = "settings"}));

// A settings file cut short loses the record with it. Kept chats show the user is not new: the
// panel opens, not the first-run journey, and says the settings were not read. Without chats
// it is a first run as any other.
TEST_F(Launch, ACutSettingsFileWithChatsKeptIsNoFirstRun) {
  for (const bool chats : {true, false}) {
    SCOPED_TRACE(chats ? "chats kept" : "no chats");
    controller.reset();
    QCoreApplication::processEvents();
    fs::remove_all(support);
    configureBackend("settings", "http://127.0.0.1:9/v1");
    const std::string whole = readFile(support / "Preferences.json").value();
    ASSERT_TRUE(writeFileAtomically(support / "Preferences.json", whole.substr(0, whole.size() / 2)));
    if (chats) ASSERT_TRUE(writeFileAtomically(support / "Memory" / "chats" / "device" / "current.json.cwc", "sealed",
                                               {.createParents = true}));
    controller = std::make_unique<AppController>(environment(false));
    ASSERT_TRUE(controller->launch());
    EXPECT_EQ(controller->panelVisible(), chats);
    EXPECT_EQ(controller->setupWindow() != nullptr, !chats);
    EXPECT_EQ(controller->session()->settings().setupDone, chats);
    // Told once either way: over the panel, or over the first run's journey.
    const auto widgets = QApplication::allWidgets();
    const auto told = std::ranges::count_if(widgets, [](const QWidget* widget) {
      const auto* label = qobject_cast<const QLabel*>(widget);
      return label && label->isVisible() && label->text().startsWith("Some of your saved settings couldn't be read");
    });
    EXPECT_EQ(told, 1);
  }
}

// A damaged journal of project changes is put aside and the chat in front says so at every
// start until a message is sent under the notice: a start that ended first tells it again.
TEST_F(Launch, ADamagedJournalOfChangesIsKeptAsideAndToldUntilSeen) {
  configureBackend("settings", "http://127.0.0.1:9/v1");
  ASSERT_TRUE(writeFileAtomically(support / "changes.json", "\x93\x01 not a journal"));
  const auto told = [this] {
    return std::ranges::count_if(controller->session()->items(), [](const TranscriptItem& item) {
      return std::holds_alternative<TranscriptItem::Notice>(item.kind) &&
             item.text.starts_with("The list of changes made to your projects couldn't be read");
    });
  };
  const auto relaunch = [this] {
    controller.reset();
    QCoreApplication::processEvents();
    controller = std::make_unique<AppController>(environment(false));
    return controller->launch();
  };
  ASSERT_TRUE(relaunch());
  EXPECT_EQ(told(), 1);
  EXPECT_EQ(readFile(support / "changes.json.damaged").value_or(""), "\x93\x01 not a journal");
  EXPECT_FALSE(fs::exists(support / "changes.json"));

  ASSERT_TRUE(relaunch());
  EXPECT_EQ(told(), 1) << "a start that ended before the notice was seen does not lose it";

  ASSERT_TRUE(waitForMemory());
  ASSERT_TRUE(controller->session()->send("Hi", false));
  controller->session()->waitForTurn();
  QElapsedTimer timer;
  timer.start();
  while (fs::exists(support / "changes.json.notice-due") && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_TRUE(relaunch());
  EXPECT_EQ(told(), 0);
  EXPECT_TRUE(fs::exists(support / "changes.json.damaged"));
}

// Every file the program keeps, met damaged at start in each way a disk or a hand damages it:
// the program starts and its stores open, the damage is told once with a way to the copy, the
// damaged bytes are kept aside as they were, and nothing else is lost. The files come from the
// program's own list, so one added later is covered the day it is added.
TEST_F(Launch, EveryKeptFileMetDamagedAtStartIsKeptAsideAndToldOnce) {
  test::TestHTTPServer server([](const test::HTTPRequest& request, test::HTTPResponder& reply) {
    if (request.path != "/v1/chat/completions") return reply.respond(404, "");
    reply.start(200, {{"Content-Type", "text/event-stream"}});
    reply.write("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"The chat kept\"}}]}\n\n");
    reply.write("data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
    reply.write("data: [DONE]\n\n");
    reply.finish();
  });
  const auto relaunch = [this] {
    controller.reset();
    QCoreApplication::processEvents();
    controller = std::make_unique<AppController>(environment(false));
    return controller->launch();
  };
  // A day: settings, a chat kept in the memory, a note. Then each kept file the day did not
  // write gets a whole sample of its own.
  configureBackend("settings", server.url() + "/v1");
  ASSERT_TRUE(relaunch());
  ASSERT_TRUE(waitForMemory());
  ASSERT_TRUE(controller->session()->send("Hi", false));
  controller->session()->waitForTurn();
  ASSERT_TRUE(controller->session()->remember("The spare key is under the blue pot", std::nullopt, false, {}));
  controller.reset();
  QCoreApplication::processEvents();
  const std::map<std::string, std::string> samples = {
      {"changes.json",
       R"([{"date":788000000,"id":"6F1C2D9E-4B8A-4C3E-9F0A-1B2C3D4E5F60","label":"a.txt","owner":"x","path":")" +
           (root / "project" / "a.txt").string() + R"(","previous":"old","written":"new"}])"},
      {"memory-under-way.json", R"({"copying":")" + (root / "gone").string() + R"(","folder":")" +
                                    (root / "elsewhere").string() + R"(","inAccount":false,"kind":"move"})"},
      {"connection-secrets-due.json", R"({"connections":["C1","C2"]})"},
  };
  for (const auto& [name, bytes] : samples) {
    if (!fs::exists(support / name)) ASSERT_TRUE(writeFileAtomically(support / name, bytes));
  }
  const fs::path day = root / "day";
  fs::copy(support, day, fs::copy_options::recursive);

  enum class Damage { flippedByte, cutInHalf, empty, wrongTypeDeep, wrongTypeTop, folder, fifo };
  const std::vector<std::pair<Damage, const char*>> damages = {
      {Damage::flippedByte, "one flipped byte"}, {Damage::cutInHalf, "cut in half"},
      {Damage::empty, "empty"}, {Damage::wrongTypeDeep, "a wrong type at its deepest value"},
      {Damage::wrongTypeTop, "a wrong type at its top"}, {Damage::folder, "a folder in its place"},
      {Damage::fifo, "a FIFO in its place"}};
  // `json` with a scalar of another type in place of its last scalar, found by going down the
  // last member at each depth.
  const std::function<std::optional<JSONValue>(const JSONValue&)> changeDeepest =
      [&](const JSONValue& json) -> std::optional<JSONValue> {
    if (const auto* object = json.objectValue()) {
      for (auto it = object->rbegin(); it != object->rend(); ++it) {
        if (auto changed = changeDeepest(it->second)) {
          JSONValue::Object copy = *object;
          copy.insert_or_assign(it->first, *changed);
          return JSONValue(std::move(copy));
        }
      }
      return std::nullopt;
    }
    if (const auto* array = json.arrayValue()) {
      for (size_t i = array->size(); i-- > 0;) {
        if (auto changed = changeDeepest((*array)[i])) {
          JSONValue::Array copy = *array;
          copy[i] = *changed;
          return JSONValue(std::move(copy));
        }
      }
      return std::nullopt;
    }
    return json.isString() ? JSONValue(7) : JSONValue("seven");
  };
  const auto isCopyName = [](const std::string& name) {
    return name.find(".damaged") != std::string::npos || name.find(".unreadable-") != std::string::npos;
  };

  int cases = 0;
  for (const AppPaths::Kept& kept : AppPaths::keptFiles()) {
    const std::string name = kept.file.filename().string();
    if (kept.told == AppPaths::Kept::Told::safeAnswer) {
      std::printf("%s: a mark whose damage reads as its safe answer\n", name.c_str());
      continue;
    }
    const auto whole = readFile(day / name);
    EXPECT_TRUE(whole) << name << ": the day wrote none and the test holds no sample of it";
    for (const auto& [damage, damageName] : damages) {
      const bool bytesNeeded = damage != Damage::folder && damage != Damage::fifo && damage != Damage::empty;
      if (bytesNeeded && !whole) continue;
      const bool jsonOnly = damage == Damage::wrongTypeDeep || damage == Damage::wrongTypeTop || damage == Damage::empty;
      if (jsonOnly && !kept.json) continue;
      SCOPED_TRACE(name + ", " + damageName);
      ++cases;
      controller.reset();
      QCoreApplication::processEvents();
      fs::remove_all(support);
      fs::copy(day, support, fs::copy_options::recursive);
      const fs::path file = support / name;
      ASSERT_TRUE(fs::remove(file) || !fs::exists(file));
      std::optional<std::string> damaged;
      switch (damage) {
        case Damage::flippedByte: {
          // A byte that holds the structure: one in a text could be read as another text.
          std::string bytes = *whole;
          const size_t at = bytes.find_first_of(kept.json ? "{}[]:,\"" : " \n", bytes.size() / 2);
          bytes[at == std::string::npos ? 0 : at] ^= 0x01;
          damaged = bytes;
          break;
        }
        case Damage::cutInHalf: damaged = whole->substr(0, whole->size() / 2); break;
        case Damage::empty: damaged = ""; break;
        case Damage::wrongTypeDeep:
        case Damage::wrongTypeTop: {
          auto json = JSONValue::parse(*whole);
          ASSERT_TRUE(json) << *whole;
          if (damage == Damage::wrongTypeTop) {
            json = json->isArray() ? JSONValue::object() : JSONValue::array();
          } else {
            auto changed = changeDeepest(*json);
            ASSERT_TRUE(changed);
            json = std::move(*changed);
          }
          damaged = json->serialized();
          break;
        }
        case Damage::folder: fs::create_directories(file / "inside"); break;
        case Damage::fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      }
      if (damaged) ASSERT_TRUE(writeFileAtomically(file, *damaged));

      if (!relaunch() || !waitForMemory()) {
        ADD_FAILURE() << "the stores did not open";
        continue;
      }
      QCoreApplication::processEvents();

      // The damaged entry is kept aside as it was, and named by its notice. The settings' own
      // record may be what went aside, when the file around it read whole.
      Session& started = *controller->session();
      const bool byOwner = kept.told == AppPaths::Kept::Told::byOwner;
      const auto copyNow = [&] {
        return byOwner ? started.settingsStore()->keptAside() : KeptRecord::noticeDue(file, kept.suffix);
      };
      // Told once: in the chat, or over the panel when it shows no chat.
      const auto told = [&](const fs::path& copy) -> long {
        const std::string text =
            byOwner ? Notices::settingsKeptAside(copy.string()).text : kept.notice(copy.string()).text;
        if (byOwner && started.needsSetup()) {
          const auto widgets = QApplication::allWidgets();
          return std::ranges::count_if(widgets, [&](const QWidget* widget) {
            const auto* label = qobject_cast<const QLabel*>(widget);
            return label && label->isVisible() && label->text() == QString::fromStdString(text);
          });
        }
        return std::ranges::count_if(started.items(), [&](const TranscriptItem& item) {
          return std::holds_alternative<TranscriptItem::Notice>(item.kind) && item.text == text;
        });
      };
      // Some files are met once the memory is open (the device's chats).
      waitFor([&] { return copyNow() && told(*copyNow()) > 0; }, 30000);
      QCoreApplication::processEvents();
      const auto copy = copyNow();
      if (!copy) {
        ADD_FAILURE() << "no copy marked to be told";
        continue;
      }
      EXPECT_EQ(told(*copy), 1);
      // The damaged entry is kept aside as it was. The settings' own record may be what went
      // aside, when the file around it read whole.
      const bool fileCopy = copy->filename().string().starts_with(name);
      if (damaged && fileCopy) {
        EXPECT_EQ(readFile(*copy).value_or("(unread)"), *damaged);
      } else if (damaged) {
        EXPECT_TRUE(fs::is_regular_file(*copy));
      } else if (damage == Damage::folder) {
        EXPECT_TRUE(fs::is_directory(*copy / "inside"));
      } else {
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(*copy)));
      }
      // Nothing else is lost: no other file went aside, the chat and the note are there, and the
      // settings too unless they were the file damaged.
      for (const auto& entry : fs::directory_iterator(support)) {
        const std::string entryName = entry.path().filename().string();
        EXPECT_TRUE(!isCopyName(entryName) || entry.path() == *copy) << entryName << " was kept aside too";
      }
      Session& session = started;
      EXPECT_TRUE(waitFor([&] {
        return std::ranges::any_of(session.items(), [](const TranscriptItem& item) { return item.text == "The chat kept"; });
      }, 30000)) << "the chat in front is not the one kept";
      EXPECT_FALSE(session.memories()->search("blue pot", session.settings().activeAssistant().id, 10, false).empty());
      if (kept.file != AppPaths::preferences()) {
        EXPECT_EQ(session.settings().openAIBaseURL, server.url() + "/v1");
      }
    }
  }
  std::printf("%d damaged kept files met at start\n", cases);
}

// A day run once for each write it makes, that write refused by the disk (no space, then
// read-only), as SQLite's I/O error tests do: once room is given back and the stores are opened
// afresh, nothing the day made is missing, and each refusal was heard (a notice in a chat, the
// call's own error, or the memory's problem). The writes are counted at the writers' one seam,
// so a writer added later is covered without a change here.
TEST_F(Launch, EachWriteOfADayRefusedInTurnLosesNothing) {
  test::TestHTTPServer server([](const test::HTTPRequest& request, test::HTTPResponder& reply) {
    if (request.path != "/v1/chat/completions") return reply.respond(404, "");
    reply.start(200, {{"Content-Type", "text/event-stream"}});
    reply.write("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"The chat kept\"}}]}\n\n");
    reply.write("data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
    reply.write("data: [DONE]\n\n");
    reply.finish();
  });
  configureBackend("settings", server.url() + "/v1");
  const fs::path start = root / "start";
  fs::copy(support, start, fs::copy_options::recursive);
  const auto relaunch = [this] {
    controller.reset();
    QCoreApplication::processEvents();
    controller = std::make_unique<AppController>(environment(false));
    return controller->launch();
  };
  std::atomic<int> writes = 0;
  std::atomic<int> refuseAt = 0;
  std::error_code refusal;
  std::mutex seenLock;
  std::vector<std::string> refused;
  WriteFaults::set([&](const fs::path& target) -> std::optional<std::error_code> {
    if (++writes != refuseAt) return std::nullopt;
    std::lock_guard lock(seenLock);
    refused.push_back(target.filename().string());
    return refusal;
  });
  struct Said {
    bool note = false;
    bool picture = false;
    bool heard = false;
  };
  // The day, from a fresh data home: settings, a chat, a note, a kept picture, an applied change.
  // A refusal is told once it shows in a chat, even when a later write takes its notice away.
  const auto day = [&]() -> Said {
    Said said;
    if (!relaunch()) return said;
    Session& session = *controller->session();
    auto told = std::make_shared<bool>(false);
    QObject::connect(&session, &Session::saveRefusalTold, &session, [told] { *told = true; });
    // A memory the disk kept from opening says so until it opens by itself.
    waitFor([&] {
      if (controller->memory()->opening()->problem()) *told = true;
      return session.memories() != nullptr;
    }, 30000);
    session.updateSettings([](AppSettings& s) { s.model = "the day's model"; });
    session.writeSettingsNow();
    if (session.send("Hi", false)) session.waitForTurn();
    said.note = session.remember("The spare key is under the blue pot", std::nullopt, false, {}).has_value();
    said.picture = session.remember("A dot kept as a picture", std::nullopt, false,
                                    {Memories::NewFile{.data = "\x89PNG\r\n\x1a\n not really",
                                                       .name = "dot.png",
                                                       .mediaType = "image/png",
                                                       .kind = MemoryItem::File::Kind::image}})
                       .has_value();
    controller->journal()->record(root / "project" / "a.txt", "a.txt", "old", "new");
    session.settleSaves();
    QCoreApplication::processEvents();
    const auto heard = [&] {
      return *told || !said.note || !said.picture || controller->memory()->opening()->problem().has_value();
    };
    // The refusal reaches the chat from the writer's thread through the main one; a day that
    // refused nothing ends at once.
    if (refuseAt != 0) waitFor([&] { return heard() || writes < refuseAt; }, 5000);
    said.heard = heard();
    return said;
  };

  // A day with room counts the writes.
  fs::remove_all(support);
  fs::copy(start, support, fs::copy_options::recursive);
  writes = 0;
  refuseAt = 0;
  day();
  const int points = writes;
  ASSERT_GT(points, 0);
  std::printf("a day makes %d writes; each is refused in turn, for no space and for a read-only disk\n", points);

  for (const std::error_code& kind : {std::make_error_code(std::errc::no_space_on_device),
                                      std::make_error_code(std::errc::read_only_file_system)}) {
    for (int n = 1; n <= points; ++n) {
      controller.reset();
      QCoreApplication::processEvents();
      fs::remove_all(support);
      fs::copy(start, support, fs::copy_options::recursive);
      // The keyring starts afresh with the data home: a day's memory key is its own.
      keys = std::make_shared<InMemorySecretStore>();
      {
        std::lock_guard lock(seenLock);
        refused.clear();
      }
      refusal = kind;
      writes = 0;
      refuseAt = n;
      const Said said = day();
      // Room again: what was held is written, then the stores are opened afresh.
      refuseAt = 0;
      if (controller && controller->session()) {
        controller->session()->writeHeldSavesNow();
        controller->session()->settleSaves();
      }
      std::string what;
      {
        std::lock_guard lock(seenLock);
        what = refused.empty() ? std::string("none") : refused.front();
      }
      SCOPED_TRACE(kind.message() + " at write " + std::to_string(n) + " (" + what + ")");
      if (what == "none") continue;
      EXPECT_TRUE(said.heard) << "the refusal was not told";
      if (!relaunch() || !waitForMemory()) {
        ADD_FAILURE() << "the stores did not open again";
        continue;
      }
      Session& session = *controller->session();
      EXPECT_EQ(session.settings().model, "the day's model");
      EXPECT_TRUE(waitFor([&] {
        return std::ranges::any_of(session.items(), [](const TranscriptItem& item) { return item.text == "The chat kept"; });
      }, 30000)) << "the chat is lost";
      const std::string assistant = session.settings().activeAssistant().id;
      if (said.note) EXPECT_FALSE(session.memories()->search("blue pot", assistant, 10, false).empty()) << "the note";
      if (said.picture) EXPECT_FALSE(session.memories()->search("dot", assistant, 10, false).empty()) << "the picture";
      EXPECT_EQ(controller->journal()->entries().size(), 1u) << "the applied change";
    }
  }
  WriteFaults::set({});
}

TEST_F(Launch, AChatTurnReachesTheBackEnd) {
  test::TestHTTPServer server([](const test::HTTPRequest& request, test::HTTPResponder& reply) {
    if (request.path != "/v1/chat/completions") return reply.respond(404, "");
    reply.start(200, {{"Content-Type", "text/event-stream"}});
    reply.write("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hello from the model\"}}]}\n\n");
    reply.write("data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
    reply.write("data: [DONE]\n\n");
    reply.finish();
  });
  configureBackend("settings", server.url() + "/v1");
  controller = std::make_unique<AppController>(environment(false));
  ASSERT_TRUE(controller->launch());
  // Opening the memory drops resting chats, which are then read from the memory: a chat held
  // before it opened is not kept, so the turn is held once it is open.
  ASSERT_TRUE(waitForMemory());
  Session& session = *controller->session();
  ASSERT_TRUE(session.send("Hi there", false));
  session.waitForTurn();
  QCoreApplication::processEvents();
  ASSERT_FALSE(server.requests().empty());
  EXPECT_NE(server.requests().front().body.find("Hi there"), std::string::npos);
  ASSERT_FALSE(session.items().empty());
  EXPECT_EQ(session.items().back().text, "Hello from the model");
}

TEST_F(Launch, SignInLinksReachTheAccountOnlyWhileASignInStartedHereWaits) {
  controller = std::make_unique<AppController>(environment(true));
  ASSERT_TRUE(controller->launch());
  QSignalSpy handled(controller.get(), &AppController::linkHandled);
  const std::string link = "tovik://signin?email=a%40b.example&code=123456";
  auto verifications = [&] {
    const auto seen = web->seen();
    return std::count_if(seen.begin(), seen.end(), [](const std::string& url) { return url.ends_with("auth/v1/verify"); });
  };

  controller->openLinks({link});  // nobody asked for a code here
  ASSERT_EQ(handled.count(), 1);
  EXPECT_EQ(verifications(), 0);

  controller->account()->sendCode("a@b.example");
  ASSERT_TRUE(controller->account()->state().awaitingCode);
  controller->openLinks({"https://evil.example/signin?code=1", link});
  ASSERT_TRUE(handled.wait(5000) || handled.count() >= 3);
  QElapsedTimer timer;
  timer.start();
  while (handled.count() < 3 && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(handled.count(), 3);
  EXPECT_EQ(verifications(), 1) << "only the link that answers the code asked for here is used";
}

TEST_F(Launch, ReopeningShowsTheJourneyUntilSetupIsDone) {
  controller = std::make_unique<AppController>(environment(false));
  ASSERT_TRUE(controller->launch());
  QWidget* journey = controller->setupWindow();
  ASSERT_TRUE(journey);
  journey->hide();
  controller->openLinks({});
  EXPECT_EQ(controller->setupWindow(), journey) << "the same window comes back";
  EXPECT_TRUE(journey->isVisible());
  EXPECT_EQ(journey->windowTitle(), "Welcome to Tovik");
  controller->showSettings();
  controller->showSettings();
  EXPECT_EQ(controller->settingsWindow()->windowTitle(), "Tovik Settings");
  controller->showSetup(SetupMode::newAssistant(), false);
  EXPECT_FALSE(controller->settingsWindow()->isVisible()) << "the journey puts the settings away";
  EXPECT_EQ(controller->setupWindow(), journey);
}

}  // namespace
}  // namespace tovik::testing

namespace tovik::testing {
namespace {

TEST_F(Launch, SigningOutPutsAwayTheWindowsOfTheSignedOutUser) {
  keepSession("U");
  controller = std::make_unique<AppController>(environment(true));
  ASSERT_TRUE(controller->launch());
  controller->showSettings();
  controller->showMemory();
  ASSERT_TRUE(controller->settingsWindow()->isVisible());
  // A plain copy of a chat's file, as opening a chat leaves it.
  const std::filesystem::path copy = AppPaths::readableChats() / "files" / "passport.png";
  write(copy, "a page");
  controller->account()->signOut();
  ASSERT_FALSE(controller->account()->isSignedIn());
  QElapsedTimer timer;
  timer.start();
  while ((controller->settingsWindow()->isVisible() || exists(copy)) && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_FALSE(controller->settingsWindow()->isVisible());
  EXPECT_FALSE(controller->memoryWindow()->isVisible());
  EXPECT_FALSE(exists(copy)) << "the signed-out user's plain copies stayed";
  EXPECT_EQ(AppPaths::home(), support / "Users" / "U") << "signing out keeps the data home";
  // Signed out, the settings only bring the panel, which offers signing in.
  controller->showSettings();
  EXPECT_FALSE(controller->settingsWindow()->isVisible());
  EXPECT_TRUE(controller->panelVisible());

  // Nor does any plain copy outlive the run.
  write(copy, "a page");
  controller.reset();
  EXPECT_FALSE(exists(AppPaths::allReadableChats()));
}

// A drop on the orb keeps into the memory as the capture key does, so it waits for the same
// two things: setup done and, with an account service, someone signed in. Signing out puts
// the capture panel away with the other windows of the signed-out user.
TEST_F(Launch, TheOrbsDropAndTheCapturePanelWaitForSetupAndASignIn) {
  const fs::path dropped = root / "note.txt";
  write(dropped, "kept words");
  auto waitUntil = [](auto done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  };
  struct Row {
    const char* name;
    std::optional<std::string> signedIn;
    bool setupDone;
    bool opens;
  } rows[] = {
      {"signed in, set up", "U", true, true},
      {"signed in, before setup", "V", false, false},
      {"signed out, set up", std::nullopt, true, false},
  };
  configureBackend("settings@U", "http://127.0.0.1:9/v1");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    controller.reset();
    {
      // Signed out, the data home is the last user's.
      Preferences preferences(support / "Preferences.json");
      ASSERT_TRUE(preferences.set("TovikLastUser", JSONValue("U")));
    }
    if (row.signedIn) {
      keepSession(*row.signedIn);
    } else {
      ASSERT_TRUE(keys->setSecret(std::nullopt, "account-session"));
    }
    controller = std::make_unique<AppController>(environment(true));
    ASSERT_TRUE(controller->launch());
    ASSERT_EQ(controller->session()->settings().setupDone, row.setupDone);
    if (controller->panel()) controller->panel()->hide();
    controller->dropOnOrb(Rect{100, 100, 60, 60}, {dropped}, {});
    ASSERT_NE(controller->capture(), nullptr);
    EXPECT_EQ(controller->capture()->isShown(), row.opens);
    if (!row.signedIn) {
      EXPECT_TRUE(controller->panelVisible()) << "signed out, the panel offers signing in";
    }
    if (!row.opens) continue;
    controller->account()->signOut();
    waitUntil([&] { return !controller->capture()->isShown(); });
    EXPECT_FALSE(controller->capture()->isShown()) << "signing out leaves the capture panel up";
  }
}

TEST_F(Launch, TheConnectionsModelLendsTheSessionItsHub) {
  controller = std::make_unique<AppController>(environment(false));
  ASSERT_TRUE(controller->launch());
  Connections* connections = controller->connections();
  ASSERT_NE(connections, nullptr);
  const auto& providers = controller->session()->providers();
  const auto hub = std::ranges::find_if(providers, [](const auto& p) { return p->providerID() == "connections"; });
  ASSERT_NE(hub, providers.end());
  EXPECT_EQ(hub->get(), &connections->hub()) << "the turn's tools come from the model's own hub";
  ASSERT_TRUE(controller->session()->connectedTools);
  EXPECT_TRUE(controller->session()->connectedTools().tools.empty()) << "no connections yet";
}

TEST_F(Launch, TheChangesWindowShowsTheHistoryWhileNoChangeWaits) {
  configureBackend("settings", "http://127.0.0.1:9/v1");
  controller = std::make_unique<AppController>(environment(false));
  ASSERT_TRUE(controller->launch());
  auto* changes = qobject_cast<ChangesWindow*>(controller->reviewWindow());
  ASSERT_NE(changes, nullptr) << "made once at start-up";
  EXPECT_FALSE(changes->isVisible());
  EXPECT_EQ(changes->historyPane(), nullptr) << "the history is made when the window is first shown";
  controller->showReview();
  EXPECT_TRUE(changes->isVisible());
  EXPECT_EQ(changes->windowTitle(), "Changes");
  EXPECT_NE(changes->historyPane(), nullptr);
  EXPECT_EQ(changes->reviewPane(), nullptr);
  controller->showReview();
  EXPECT_EQ(controller->reviewWindow(), changes) << "one window for the run";
}

TEST_F(Launch, TheMemoryOpensAtLaunchAndAModelKeepsANoteInIt) {
  int calls = 0;
  std::mutex lock;
  test::TestHTTPServer server([&](const test::HTTPRequest& request, test::HTTPResponder& reply) {
    if (request.path != "/v1/chat/completions") return reply.respond(404, "");
    int call = 0;
    {
      std::lock_guard held(lock);
      call = ++calls;
    }
    reply.start(200, {{"Content-Type", "text/event-stream"}});
    if (call == 1) {
      reply.write(
          "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"type\":"
          "\"function\",\"function\":{\"name\":\"remember\",\"arguments\":\"{\\\"note\\\":\\\"The spare key is "
          "under the blue pot.\\\"}\"}}]}}]}\n\n");
      reply.write("data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n");
    } else {
      reply.write("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Kept.\"}}]}\n\n");
      reply.write("data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
    }
    reply.write("data: [DONE]\n\n");
    reply.finish();
  });
  configureBackend("settings", server.url() + "/v1");
  controller = std::make_unique<AppController>(environment(false));
  ASSERT_TRUE(controller->launch());
  EXPECT_TRUE(inOrder(controller->steps(), {"phase 5: memory tools", "phase 6: session", "phase 6: memory opening"}))
      << ::testing::PrintToString(controller->steps());
  Session& session = *controller->session();
  ASSERT_TRUE(waitForMemory());
  EXPECT_TRUE(fs::is_directory(support / "Memory"));

  ASSERT_TRUE(session.send("Remember where the spare key is", false));
  session.waitForTurn();
  QCoreApplication::processEvents();
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests().front().body.find("## Your memory"), std::string::npos) << "the memory's prompt";
  EXPECT_NE(server.requests().front().body.find("\"remember\""), std::string::npos) << "the memory tools";
  const auto found = session.memories()->search("spare key", session.settings().activeAssistant().id, 10, false);
  ASSERT_FALSE(found.empty()) << "kept without a question while the memory is open";
  EXPECT_NE(found.front().text.find("blue pot"), std::string::npos);
  EXPECT_EQ(session.items().back().text, "Kept.");
  // The chat went into the open memory under this device's id, worked out for it.
  EXPECT_TRUE(fs::exists(AppPaths::chatDevice()));
  // The memory window lists what the model kept.
  controller->showMemory();
  auto* window = controller->memoryWindow();
  ASSERT_NE(window, nullptr);
  auto* view = window->findChild<MemoryView*>();
  ASSERT_NE(view, nullptr) << "the memory window's own view, not a placeholder";
  // The list is read on a worker and lands a moment later.
  EXPECT_TRUE(waitFor([&] {
    return std::ranges::any_of(view->state().items(),
                               [](const MemoryItem& item) { return item.text.find("blue pot") != std::string::npos; });
  }));

  // A note the chat keeps gets a reminder at its due date.
  ASSERT_TRUE(session.remember("The car insurance renews on 1 March 2099", std::nullopt, false, {}));
  const auto renewal = session.memories()->search("insurance", session.settings().activeAssistant().id, 10, false);
  ASSERT_FALSE(renewal.empty());
  EXPECT_TRUE(renewal.front().remindAt.has_value()) << "no reminder for a note with a due date";

  // The hourly timer's copy of the day lands in the data home's backups (off the main thread).
  controller->memory()->opening()->backUpMemory();
  EXPECT_TRUE(waitForCopies(1));
  EXPECT_TRUE(fs::is_directory(support / "Memory Backups"));

  // Everything these writers made is on the factory reset's list, so a reset leaves none of it.
  FactoryReset reset;
  reset.support = support;
  reset.wholeSupportFolder = true;
  for (const auto& entry : fs::directory_iterator(support)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(reset.madeByApp(name) || name == "Models") << name << " is made by the app but not on the list";
  }
}

TEST_F(Launch, TheMemoryOpensOffTheMainThreadAndThePanelLearnsOfIt) {
  configureBackend("settings", "http://127.0.0.1:9/v1");
  auto held = std::make_shared<HeldMemoryKey>(keys);
  LaunchEnvironment env = holdingTheMemorysKey(held);
  // The program's own chat view, whose header shows the memory's button once there is a memory.
  env.views.chatView = [](const ChatViewParts& parts) -> QWidget* {
    ChatPanelParts panel;
    panel.session = parts.session;
    panel.memoryProblem = parts.memoryProblem;
    return new ChatPanelView(std::move(panel), SkinCatalog::system());
  };
  controller = std::make_unique<AppController>(std::move(env));
  ASSERT_TRUE(controller->launch());

  // Launch is over while the memory's key is still being read, on a thread of its own.
  const auto caller = held->caller();
  ASSERT_TRUE(caller.has_value()) << "the memory's key was never asked for";
  EXPECT_NE(*caller, std::this_thread::get_id()) << "the memory was opened on the main thread";
  EXPECT_TRUE(controller->panelVisible());
  EXPECT_EQ(controller->session()->memories(), nullptr);
  auto* header = controller->panel()->findChild<AssistantHeaderView*>();
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(header->memoryButton()->isHidden()) << "no memory yet, no memory button";

  held->release();
  ASSERT_TRUE(waitForMemory());
  QCoreApplication::processEvents();
  EXPECT_FALSE(header->memoryButton()->isHidden()) << "the panel never learnt that the memory opened";
  EXPECT_EQ(controller->memory()->problem(), std::nullopt);

  // The memory's chats took over from the one shown at launch: the panel follows the new one.
  ChatRun& front = controller->session()->front();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    QString shown;
  };
  const std::vector<Case> cases = {
      {"a file added to the chat shows its chip",
       [&] { front.setAttachments({Attachment{Attachment::Kind::text, "notes.txt", "text/plain", "/nowhere/notes.txt", {}}}); },
       "notes.txt"},
      {"a proposed project edit shows the panel's bar",
       [&] {
         front.pendingEdit = EditPreview{.project = "demo", .path = "notes.txt", .oldText = "a", .newText = "b"};
         front.setPendingApproval(ToolCall{"call-1", "project_edit", JSONValue::object({})});
       },
       "File change waiting"},
  };
  for (const Case& c : cases) {
    c.arrange();
    const auto shown = [&] {
      for (QWidget* widget : controller->panel()->findChildren<QWidget*>()) {
        if (widget->accessibleName() == c.shown && widget->isVisible()) return true;
      }
      return false;
    };
    QElapsedTimer timer;
    timer.start();
    while (!shown() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(shown()) << c.name;
  }
}

// The back end's key is read while the tray icon is made, and known before the launch decides
// between the journey and the panel.
TEST_F(Launch, TheBackEndsKeyIsReadOffTheMainThreadAndKnownWhenTheLaunchEnds) {
  // Kept by the key store that the launch's keyring calls reach; records who reads the key.
  class Recording final : public SecretStore {
   public:
    explicit Recording(std::shared_ptr<SecretStore> inner) : m_inner(std::move(inner)) {}
    std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
      if (name == "claude") {
        std::lock_guard lock(m_mutex);
        m_readers.push_back(std::this_thread::get_id());
      }
      return m_inner->secret(name);
    }
    std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
      return m_inner->setSecret(value, name);
    }
    std::vector<std::thread::id> readers() {
      std::lock_guard lock(m_mutex);
      return m_readers;
    }

   private:
    std::shared_ptr<SecretStore> m_inner;
    std::mutex m_mutex;
    std::vector<std::thread::id> m_readers;
  };
  {
    // The messages API with its key and a model, setup not yet marked done.
    Preferences preferences(support / "Preferences.json");
    SettingsStore store(std::shared_ptr<Preferences>(&preferences, [](Preferences*) {}), "settings");
    AppSettings settings = store.load();
    settings.backend = "claude";
    settings.model = "claude-test";
    store.save(settings);
  }
  ASSERT_TRUE(keys->setSecret("sk-ant-1", "claude"));
  auto recording = std::make_shared<Recording>(keys);
  LaunchEnvironment env = environment(false);
  env.keyStore = [recording](const std::string&) -> std::shared_ptr<SecretStore> { return recording; };
  controller = std::make_unique<AppController>(std::move(env));
  ASSERT_TRUE(controller->launch());

  const auto readers = recording->readers();
  ASSERT_FALSE(readers.empty()) << "the key was never read";
  EXPECT_NE(readers.front(), std::this_thread::get_id()) << "the key was read on the main thread";
  EXPECT_TRUE(controller->session()->hasAPIKey("claude"));
  // A usable back end: setup is marked done and the panel shows, not the journey.
  EXPECT_TRUE(controller->session()->settings().setupDone);
  EXPECT_TRUE(controller->panelVisible());
  EXPECT_EQ(controller->setupWindow(), nullptr);
}

// The tray icon's face is drawn on a worker while the launch goes on; the status item shows
// that drawing, and a face that changed meanwhile is drawn anew.
TEST_F(Launch, TheTrayIconsFaceIsDrawnOffTheMainThread) {
  for (const bool changes : {false, true}) {
    SCOPED_TRACE(changes ? "the face changes before the status item" : "the face stays");
    struct Drawing {
      std::string art;
      std::thread::id thread;
    };
    auto drawings = std::make_shared<std::vector<Drawing>>();
    auto lock = std::make_shared<std::mutex>();
    auto drawn = std::make_shared<std::condition_variable>();
    auto art = std::make_shared<std::string>("[o_o]");
    LaunchEnvironment env = environment(false);
    env.desktop = true;
    env.views.avatarArt = [art, changes, calls = std::make_shared<int>(0)](const std::string&) {
      // The session's phase asks first; the status item's step asks next.
      if (changes && ++*calls > 1) return std::string("(^_^)");
      return *art;
    };
    env.views.statusFace = [drawings, lock, drawn](const std::string& face, QColor ink, const QFont& fixed) {
      {
        std::lock_guard held(*lock);
        drawings->push_back({face, std::this_thread::get_id()});
      }
      drawn->notify_all();
      return StatusIcon::image(face, ink, 2, fixed);
    };
    controller = std::make_unique<AppController>(std::move(env));
    ASSERT_TRUE(controller->launch());
    // Made once the tray host answered (or is known to be absent).
    ASSERT_TRUE(waitFor([&] { return controller->statusItem() != nullptr; }));
    EXPECT_FALSE(controller->statusItem()->icon().isNull());

    {
      // A face that changed is drawn at once, without waiting for the worker's drawing of the
      // old one, which may land later.
      std::unique_lock held(*lock);
      ASSERT_TRUE(drawn->wait_for(held, std::chrono::seconds(10),
                                  [&] { return drawings->size() >= (changes ? 2u : 1u); }));
      auto drawingOf = [&](const std::string& face) {
        return std::ranges::find(*drawings, face, &Drawing::art);
      };
      const auto ahead = drawingOf("[o_o]");
      ASSERT_NE(ahead, drawings->end()) << "the face was not drawn ahead";
      EXPECT_NE(ahead->thread, std::this_thread::get_id()) << "drawn on the main thread";
      if (changes) {
        EXPECT_EQ(drawings->size(), 2u);
        EXPECT_NE(drawingOf("(^_^)"), drawings->end()) << "the changed face was not drawn";
      } else {
        EXPECT_EQ(drawings->size(), 1u) << "drawn twice";
      }
    }
    controller.reset();
    QCoreApplication::processEvents();
  }
}

// The shell hands the chat view the planner's banner and strip to place in the chat's layout
// (the view makes its widgets when first shown); they show what the planner has to show.
TEST_F(Launch, ThePlannersBannerAndStripGoToTheChatView) {
  LaunchEnvironment made = environment(false);
  std::function<std::pair<QWidget*, QWidget*>(QWidget*)> rows;
  made.views.chatView = [&rows](const ChatViewParts& parts) -> QWidget* {
    rows = parts.plannerRows;
    return new QWidget;
  };
  controller = std::make_unique<AppController>(std::move(made));
  ASSERT_TRUE(controller->launch());
  QCoreApplication::processEvents();
  EXPECT_EQ(controller->panel()->findChild<MeetingBanner*>(), nullptr) << "the banner was made at launch";
  EXPECT_EQ(controller->panel()->findChild<AgendaStrip*>(), nullptr) << "the strip was made at launch";
  ASSERT_TRUE(rows) << "the chat view got no planner rows";

  QWidget* chat = controller->panel()->content();
  ASSERT_NE(chat, nullptr);
  const auto [bannerWidget, stripWidget] = rows(chat);
  auto* banner = qobject_cast<MeetingBanner*>(bannerWidget);
  auto* strip = qobject_cast<AgendaStrip*>(stripWidget);
  ASSERT_NE(banner, nullptr);
  ASSERT_NE(strip, nullptr);
  // A first launch: meeting alerts are off and their offer was never put away, so the strip
  // offers them; its Turn On switches them on in the session.
  EXPECT_FALSE(controller->session()->settings().meetingAlerts);
  EXPECT_EQ(strip->state(), AgendaStrip::State::offer);
  QPushButton* turnOn = nullptr;
  for (auto* button : strip->findChildren<QPushButton*>()) {
    if (button->text() == "Turn On") turnOn = button;
  }
  ASSERT_NE(turnOn, nullptr);
  turnOn->click();
  EXPECT_TRUE(controller->session()->settings().meetingAlerts) << "the strip's Turn On did not reach the session";
  EXPECT_NE(strip->state(), AgendaStrip::State::offer);
  EXPECT_TRUE(banner->isHidden()) << "no meeting is near";
}

// The idle tick hands the shown orb what changed since the last tick, and only then: a turn
// that starts and ends, a settings change, the day's brief arriving while the panel is hidden.
TEST_F(Launch, TheIdleTickBringsTheOrbWhatChanged) {
  std::mutex held;
  std::condition_variable released;
  bool answer = false;
  test::TestHTTPServer server([&](const test::HTTPRequest& request, test::HTTPResponder& reply) {
    if (request.path != "/v1/chat/completions") return reply.respond(404, "");
    reply.start(200, {{"Content-Type", "text/event-stream"}});
    {
      // The turn runs until the test lets it answer.
      std::unique_lock lock(held);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!answer && !reply.stopToken().stop_requested() && std::chrono::steady_clock::now() < until) {
        released.wait_for(lock, std::chrono::milliseconds(50));
      }
    }
    reply.write("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Done.\"}}]}\n\n");
    reply.write("data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
    reply.write("data: [DONE]\n\n");
    reply.finish();
  });
  const auto letItAnswer = [&] {
    {
      std::lock_guard lock(held);
      answer = true;
    }
    released.notify_all();
  };
  configureBackend("settings", server.url() + "/v1");
  LaunchEnvironment env = environment(false);
  env.desktop = true;
  controller = std::make_unique<AppController>(std::move(env));
  ASSERT_TRUE(controller->launch());
  Session& session = *controller->session();
  ASSERT_TRUE(session.settings().setupDone);
  OrbWindow* orb = controller->orbWindow();
  ASSERT_NE(orb, nullptr);
  controller->panel()->hide();
  QCoreApplication::processEvents();
  controller->idleTick();
  ASSERT_TRUE(orb->isVisible()) << "the hidden panel left no orb";
  EXPECT_EQ(orb->view().facts().mood, AvatarMood::idle);
  EXPECT_FALSE(orb->presence().attention().has_value());

  ASSERT_TRUE(session.send("Hi there", false));
  ASSERT_TRUE(session.anyRunning());
  controller->idleTick();
  EXPECT_EQ(orb->view().facts().mood, AvatarMood::thinking) << "the orb missed the turn that started";

  session.updateSettings([](AppSettings& settings) { settings.orbLively = false; });
  ASSERT_TRUE(waitFor([&] {
    controller->idleTick();
    return !orb->view().facts().lively;
  })) << "the orb missed the settings change";

  controller->sumUpTheDay("Two meetings today.");
  controller->idleTick();
  ASSERT_TRUE(orb->presence().attention().has_value());
  EXPECT_EQ(orb->presence().attention()->text, "your day") << "the orb missed the day's brief";

  letItAnswer();
  session.waitForTurn();
  ASSERT_TRUE(waitFor([&] {
    controller->idleTick();
    return orb->view().facts().mood == AvatarMood::idle;
  })) << "the orb missed the turn's end";
  server.stop();
}

// The panel tucks itself away once left alone for the idle time, but not while a sheet is
// over it: the sheet counts as a use until it closes.
TEST_F(Launch, ASheetOverThePanelKeepsItFromTuckingAway) {
  configureKeylessBackend();
  double now = 1000;
  LaunchEnvironment env = environment(false);
  env.desktop = true;
  env.uptime = [&] { return now; };
  controller = std::make_unique<AppController>(std::move(env));
  ASSERT_TRUE(controller->launch());
  Session& session = *controller->session();
  session.updateSettings([](AppSettings& settings) {
    settings.showOrb = true;
    settings.hideWhenIdle = true;
    settings.idleSeconds = 30;
  });
  ASSERT_TRUE(session.settings().setupDone);
  ChatPanelWindow* panel = controller->panel();
  panel->show();
  ASSERT_TRUE(waitFor([&] { return controller->panelVisible(); }));
  ASSERT_TRUE(waitFor([&] { return controller->orbWindow() != nullptr; }));
  // The pointer away from the panel, so only the sheet keeps it in use.
  const QRect area = panel->screen()->geometry();
  QCursor::setPos(panel->frameGeometry().center().x() < area.center().x() ? area.bottomRight() - QPoint(2, 2)
                                                                           : area.topLeft() + QPoint(2, 2));
  ASSERT_FALSE(panel->frameGeometry().contains(QCursor::pos()));

  QDialog sheet(panel);
  sheet.show();
  ASSERT_TRUE(waitFor([&] { return sheet.isVisible(); }));
  now += 40;
  controller->idleTick();
  EXPECT_TRUE(controller->panelVisible()) << "the panel tucked away under an open sheet";

  sheet.hide();
  controller->idleTick();
  EXPECT_TRUE(controller->panelVisible()) << "the idle time began before the sheet closed";
  now += 40;
  controller->idleTick();
  EXPECT_FALSE(controller->panelVisible()) << "left alone, the panel stayed";
}

// The former product's keys are listed and carried on a worker: a former keyring that answers
// slowly holds up no phase of the launch, the main thread reads none of the app's keys while
// it lists, and once it answers its keys arrive and the carry-over is marked done. The back
// end needs no key, so the session has none to read at launch.
TEST_F(Launch, AFormerKeyringThatAnswersSlowlyHoldsUpNoLaunch) {
  configureKeylessBackend();
  auto former = std::make_shared<FormerKeyring>(std::map<std::string, std::string>{{"openai", "sk-former"}},
                                                std::chrono::milliseconds(0));
  controller = std::make_unique<AppController>(withFormerKeyring(false, former));
  ASSERT_TRUE(controller->launch());
  const auto lister = former->lister();
  ASSERT_TRUE(lister) << "the former keys were never listed";
  EXPECT_NE(*lister, std::this_thread::get_id()) << "listed on the main thread";
  EXPECT_FALSE(former->answered()) << "the launch waited for the former keyring";
  EXPECT_TRUE(inOrder(controller->steps(), {"phase 2", "phase 9: idle timer", "phase 10"}))
      << ::testing::PrintToString(controller->steps());
  EXPECT_EQ(present->readOnMainWhileListing(), std::vector<std::string>{})
      << "the main thread waited for the former keys, or read before they were in";
  EXPECT_FALSE(carriedOverMark());

  former->release();
  EXPECT_TRUE(waitFor([&] { return carriedOverMark(); })) << "the carry-over was never marked done";
  const auto key = keys->secret("openai");
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, "sk-former");
}

// Each reader of a key the carry-over brings finds it at its first read: the session's back-end
// key (kept under the plain "openai" name, which the first look-up moves to the server), the
// account's kept sign-in and the memory's key. The former keyring gives a value only once the
// reader has read (or after a second), so a reader that does not wait reads too early.
struct CarriedKeyRow {
  std::string name;
  bool accounts = false;
  std::string key;    // the former item's name
  std::string value;  // and its value
};

void PrintTo(const CarriedKeyRow& row, std::ostream* out) { *out << row.name; }

class CarriedKey : public Launch, public ::testing::WithParamInterface<CarriedKeyRow> {};

TEST_P(CarriedKey, IsThereForItsFirstReader) {
  const CarriedKeyRow& row = GetParam();
  if (row.key == "openai") configureBackend("settings", "http://127.0.0.1:9/v1");
  auto former = std::make_shared<FormerKeyring>(std::map<std::string, std::string>{{row.key, row.value}},
                                                std::chrono::seconds(1));
  former->release();
  controller = std::make_unique<AppController>(withFormerKeyring(row.accounts, former));
  ASSERT_TRUE(controller->launch());
  if (row.key == "openai") {
    const auto account = controller->session()->keyAccount();
    ASSERT_TRUE(account);
    EXPECT_TRUE(waitFor([&] { return controller->session()->hasAPIKey(*account); }))
        << "the session found no key";
  } else if (row.key == "account-session") {
    const auto session = controller->account()->state().session;
    ASSERT_TRUE(session) << "the account found no kept sign-in";
    EXPECT_EQ(session->userID, "U");
    EXPECT_TRUE(inOrder(controller->steps(), {"phase 4: empty user folder", "phase 4: data home Users/U"}));
  } else {
    // A key with no memory folder beside it is a memory gone missing; with no key a new
    // memory is made, with a key of its own.
    ASSERT_TRUE(waitFor([&] { return controller->session()->memories() || controller->memory()->problem(); }));
    const auto kept = keys->secret(row.key);
    ASSERT_TRUE(kept && *kept);
    EXPECT_FALSE(controller->session()->memories()) << "a new memory was made before the carried key landed";
    EXPECT_EQ(**kept, row.value) << "the memory made a key of its own before the carried one landed";
  }
  EXPECT_TRUE(waitFor([&] { return carriedOverMark(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Readers, CarriedKey,
    ::testing::Values(
        CarriedKeyRow{.name = "session", .key = "openai", .value = "sk-former"},
        CarriedKeyRow{.name = "account",
                      .accounts = true,
                      .key = "account-session",
                      .value = AccountSession{"U", "u@example.com", "access", "refresh",
                                              std::chrono::system_clock::now() + std::chrono::hours(1)}
                                   .json()},
        CarriedKeyRow{
            .name = "memory", .key = std::string(MemoryAccess::account), .value = MemoryKey().recoveryCode()}),
    [](const ::testing::TestParamInfo<CarriedKeyRow>& info) { return info.param.name; });

TEST_F(Launch, TheCopyOfTheDayIsMadeOffTheMainThread) {
  configureBackend("settings", "http://127.0.0.1:9/v1");
  // A first launch makes the memory, which gets a note; an empty memory is never copied.
  controller = std::make_unique<AppController>(environment(false));
  ASSERT_TRUE(controller->launch());
  ASSERT_TRUE(waitForMemory());
  ASSERT_TRUE(controller->session()->remember("The spare key is under the blue pot", std::nullopt, false, {}));
  EXPECT_TRUE(controller->memory()->opening()->memoryCopies().empty());
  controller.reset();
  QCoreApplication::processEvents();

  // The next launch copies it when it opens; the copy's room check tells the thread it is on.
  auto held = std::make_shared<HeldMemoryKey>(keys);
  LaunchEnvironment env = holdingTheMemorysKey(held);
  controller = std::make_unique<AppController>(std::move(env));
  ASSERT_TRUE(controller->launch());
  ASSERT_TRUE(held->caller().has_value()) << "the memory's key was never asked for";
  std::mutex mutex;
  std::optional<std::thread::id> copier;
  controller->memory()->opening()->backups->availableSpace = [&](const fs::path&) -> std::uintmax_t {
    std::lock_guard lock(mutex);
    copier = std::this_thread::get_id();
    return std::uintmax_t{1} << 40;
  };
  held->release();
  ASSERT_TRUE(waitForMemory());
  ASSERT_TRUE(waitForCopies(1)) << "no copy of the day";
  std::lock_guard lock(mutex);
  ASSERT_TRUE(copier.has_value());
  EXPECT_NE(*copier, std::this_thread::get_id()) << "the memory was copied on the main thread";
}

TEST_F(Launch, TheTodaySheetFollowsTheChatInFrontWhenTheMemoryOpensLate) {
  configureBackend("settings", "http://127.0.0.1:9/v1");
  auto held = std::make_shared<HeldMemoryKey>(keys);
  LaunchEnvironment env = holdingTheMemorysKey(held);
  controller = std::make_unique<AppController>(std::move(env));
  ASSERT_TRUE(controller->launch());
  ASSERT_TRUE(held->caller().has_value()) << "the memory's key was never asked for";
  controller->agenda()->setShowsToday(true);
  QCoreApplication::processEvents();
  QPushButton* plan = nullptr;
  for (auto* button : controller->panel()->findChildren<QPushButton*>()) {
    if (button->text().startsWith("Plan My Day")) plan = button;
  }
  ASSERT_NE(plan, nullptr) << "no Today sheet";
  EXPECT_TRUE(plan->isEnabled());

  // The memory's chats take over; a turn of the chat now in front holds the plan back.
  held->release();
  ASSERT_TRUE(waitForMemory());
  QCoreApplication::processEvents();
  controller->session()->front().setRunning(true);
  QCoreApplication::processEvents();
  EXPECT_FALSE(plan->isEnabled()) << "the sheet still follows the chat shown before the memory opened";
  controller->session()->front().setRunning(false);
  QCoreApplication::processEvents();
  EXPECT_TRUE(plan->isEnabled());
}

TEST_F(Launch, KeptRemindersArePlannedAndTheMorningBriefShowsToday) {
  configureBackend("settings", "http://127.0.0.1:9/v1");
  controller = std::make_unique<AppController>(environment(false));
  ASSERT_TRUE(controller->launch());
  Session& session = *controller->session();
  ASSERT_TRUE(waitForMemory());
  ASSERT_NE(controller->reminders(), nullptr);
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  const auto kept = session.memories()->add("Call the dentist", session.settings().activeAssistant().id,
                                            MemoryItem::Source::typed, {}, false, now + std::chrono::hours(2), false,
                                            std::nullopt, now);
  ASSERT_TRUE(kept);
  session.raiseMemoryRevision();
  // Read off the main thread; a change while that read runs is planned after it, not lost.
  const auto sooner = session.memories()->add("Pay the rent", session.settings().activeAssistant().id,
                                              MemoryItem::Source::typed, {}, false, now + std::chrono::hours(1), false,
                                              std::nullopt, now);
  ASSERT_TRUE(sooner);
  session.raiseMemoryRevision();
  const auto& applied = controller->reminders()->applied();
  ASSERT_TRUE(waitFor([&] { return applied.size() == 2u; }));
  EXPECT_EQ(applied[0].id, "tovik-remind-" + sooner->id);
  EXPECT_EQ(applied[1].id, "tovik-remind-" + kept->id);

  // A brief while the panel shows: the day is marked and Today opens in the panel.
  ASSERT_TRUE(controller->panelVisible());
  controller->sumUpTheDay("Two meetings today.");
  EXPECT_FALSE(session.settings().lastBriefDay.empty());
  EXPECT_TRUE(controller->agenda()->showsToday());
}

TEST_F(Launch, AResetWaitsForASilentAccountServiceOnlyUpToItsLimit) {
  keepSession("U");
  LaunchEnvironment env = environment(true);
  env.resetAccountLimit = std::chrono::milliseconds(500);
  controller = std::make_unique<AppController>(std::move(env));
  ASSERT_TRUE(controller->launch());
  web->hang(true);
  std::vector<std::string> steps;
  std::optional<std::optional<std::string>> outcome;
  controller->reset(true, false, [&](std::optional<std::string> problem) { outcome = std::move(problem); },
                    [&](std::string step) { steps.push_back(std::move(step)); });
  EXPECT_FALSE(outcome) << "the reset does not wait for the service on the main thread";
  // The event loop goes on while the service is silent.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  QElapsedTimer timer;
  timer.start();
  while (!outcome && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  web->hang(false);
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(steps, std::vector<std::string>{"Deleting your account…"});
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_TRUE((*outcome)->starts_with("Your account could not be deleted (no answer from the service). Nothing was "
                                      "erased."))
      << **outcome;
  EXPECT_TRUE(exists(support / "Preferences.json")) << "nothing erased";
  EXPECT_TRUE(fs::is_directory(support / "Users" / "U"));
}

// A keyring that takes the account's session and then stops answering writes of it.
class SessionWritesHeld final : public SecretStore {
 public:
  explicit SessionWritesHeld(std::shared_ptr<SecretStore> inner) : m_inner(std::move(inner)) {}

  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    return m_inner->secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    if (name.find("account-session") != std::string_view::npos) {
      std::unique_lock lock(m_mutex);
      m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_holding; });
    }
    return m_inner->setSecret(value, name);
  }
  void hold(bool on) {
    {
      std::lock_guard lock(m_mutex);
      m_holding = on;
    }
    m_changed.notify_all();
  }

 private:
  std::shared_ptr<SecretStore> m_inner;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_holding = false;
};

// The reset's own sign-out ends the session with the service at once; the keyring's removal of
// it is the reset's key work, bounded there, so a keyring that holds the sign-out's write does
// not hold the reset up to the service's limit.
TEST_F(Launch, AResetGoesOnWhileTheKeyringHoldsItsSignOut) {
  keepSession("U");
  auto held = std::make_shared<SessionWritesHeld>(keys);
  LaunchEnvironment env = environment(true);
  env.keyStore = [held](const std::string&) -> std::shared_ptr<SecretStore> { return held; };
  env.resetAccountLimit = std::chrono::hours(1);
  env.beforeRelaunch = [] {
    std::fputs("the reset relaunched while its keys were held\n", stderr);
    std::_Exit(1);
  };
  controller = std::make_unique<AppController>(std::move(env));
  ASSERT_TRUE(controller->launch());
  ASSERT_TRUE(controller->account() && controller->account()->isSignedIn());
  // The reset's own key removal is held too, so the test ends before a relaunch.
  SilentBus bus(root / "bus", std::chrono::seconds(15));
  const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  held->hold(true);
  std::vector<std::string> steps;
  controller->reset(false, false, [](std::optional<std::string>) {},
                    [&](std::string step) { steps.push_back(std::move(step)); });
  QElapsedTimer waited;
  waited.start();
  while (steps.size() < 2 && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(steps, (std::vector<std::string>{"Signing out…", "Erasing…"}));
  EXPECT_FALSE(controller->account()->isSignedIn());
  controller.reset();
  held->hold(false);
  bus.letGo();
}

// The memory's first pass with the account runs on a worker that quitting joins: its call to
// the memory service (a fresh session) or to the account service (a session to renew first)
// hangs on a peer that never answers, and quitting still returns at once.
TEST_F(Launch, QuittingWaitsForNoCallToASilentService) {
  for (const auto lifetime : {std::chrono::seconds(3600), std::chrono::seconds(20)}) {
    SCOPED_TRACE(lifetime.count());
    SilentPeer peer;
    AccountSession session{"U", "u@example.com", "access", "refresh", std::chrono::system_clock::now() + lifetime};
    ASSERT_TRUE(keys->setSecret(session.json(), "account-session"));
    LaunchEnvironment env = environment(true);
    env.accountService = AccountService{peer.url(), "public-key"};
    env.accountWeb = std::make_shared<AccountWeb>();
    controller = std::make_unique<AppController>(std::move(env));
    ASSERT_TRUE(controller->launch());
    QElapsedTimer waited;
    waited.start();
    while (peer.connections() == 0 && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_GT(peer.connections(), 0u) << "nothing called the service";
    QElapsedTimer quitting;
    quitting.start();
    controller.reset();
    // The silent peer never answers, so a quit that waited would take the call's whole limit;
    // the bound leaves room for a loaded machine.
    EXPECT_LT(quitting.elapsed(), 10000) << "quitting waited on a call";
  }
}

// A file the reset cannot remove (immutable, which holds even for root) is named in the
// sentence for the sheet, and the program is not started again before the sheet closes: this
// process is still here, and the user's own files are all kept.
TEST_F(Launch, AResetThatCannotEraseEverythingSaysWhatAndWaits) {
  controller = std::make_unique<AppController>(environment(false));
  ASSERT_TRUE(controller->launch());
  // The memory (and its folder) opens on a worker.
  ASSERT_TRUE(waitForMemory());
  const fs::path memory = AppPaths::memory();
  ASSERT_TRUE(fs::is_directory(memory));
  write(memory / "held", "x");
  write(support / "mine.txt", "the user's");
  const auto held = Immutable::make(memory / "held");
  if (!held) GTEST_SKIP() << "files cannot be made immutable here";
  std::optional<std::optional<std::string>> outcome;
  controller->reset(false, false, [&](std::optional<std::string> problem) { outcome = std::move(problem); });
  QElapsedTimer waited;
  waited.start();
  while (!outcome && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(outcome && *outcome) << "a failure is said";
  EXPECT_TRUE((*outcome)->starts_with(FactoryReset::kFailurePrefix)) << **outcome;
  EXPECT_NE((*outcome)->find(memory.string()), std::string::npos) << **outcome;
  EXPECT_NE((*outcome)->find("starts again when you close this"), std::string::npos) << **outcome;
  EXPECT_TRUE(exists(memory / "held"));
  EXPECT_TRUE(exists(support / "mine.txt"));
  EXPECT_FALSE(exists(support / "Preferences.json")) << "what could go, went";
}

// The files and keys go on a worker: while the keyring's bus holds its call, the event loop
// turns, the sheet's step is "Erasing…" and the app's files are already gone; the failure is
// said once the call fails, with no relaunch. Quitting during a held reset waits at most about
// a second.
TEST_F(Launch, AResetErasesOffTheMainThreadAndQuittingDoesNotWaitForIt) {
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quitting while held" : "held, then failing");
    LaunchEnvironment env = environment(false);
    // A relaunch would end this test as if it had passed.
    env.beforeRelaunch = [] {
      std::fputs("a reset that could not erase the keys relaunched\n", stderr);
      std::_Exit(1);
    };
    controller = std::make_unique<AppController>(std::move(env));
    ASSERT_TRUE(controller->launch());
    write(support / "mine.txt", "the user's");
    ASSERT_TRUE(exists(support / "Preferences.json"));
    SilentBus bus(root / (quit ? "bus-quit" : "bus"), std::chrono::seconds(15));
    const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus.address());

    std::vector<std::string> steps;
    std::optional<std::optional<std::string>> outcome;
    controller->reset(false, false, [&](std::optional<std::string> problem) { outcome = std::move(problem); },
                      [&](std::string step) { steps.push_back(std::move(step)); });
    EXPECT_FALSE(outcome) << "erased on the main thread";
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QElapsedTimer waited;
    waited.start();
    while (bus.connections() == 0 && !outcome && waited.elapsed() < 20000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_GT(bus.connections(), 0u) << "the keys were never asked for";
    ASSERT_FALSE(outcome) << "the reset ended while the keyring's bus was silent";
    const int ticksBefore = ticks;
    waited.restart();
    while (ticks < ticksBefore + 5 && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GE(ticks, ticksBefore + 5) << "the event loop stood still while the keys were held";
    EXPECT_EQ(steps, (std::vector<std::string>{"Erasing…", "Removing your keys from the keyring…"}));
    EXPECT_FALSE(exists(support / "Preferences.json")) << "the files go before the keys";
    EXPECT_TRUE(exists(support / "mine.txt"));

    if (quit) {
      QElapsedTimer quitting;
      quitting.start();
      controller.reset();
      EXPECT_LT(quitting.elapsed(), 3000) << "quitting waited on the reset";
      bus.letGo();
    } else {
      bus.letGo();
      waited.restart();
      while (!outcome && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      ASSERT_TRUE(outcome && *outcome) << "the keyring's failure is said";
      EXPECT_TRUE((*outcome)->starts_with(FactoryReset::kFailurePrefix)) << **outcome;
      EXPECT_NE((*outcome)->find("your keyring did not answer"), std::string::npos) << **outcome;
      EXPECT_TRUE(exists(support / "reset-keys-due.json")) << "nothing keeps the keys due";
      controller.reset();
      EXPECT_FALSE(exists(support / "Preferences.json")) << "the launch's settings write came back after the erase";
    }
  }
}

// The start after a reset whose keys the keyring did not take: the mark is there and the erased
// memory's key still in the keyring. The key goes before the memory reads it, so the empty data
// home is a new memory, with a key of its own, not a memory gone missing.
TEST_F(Launch, TheStartAfterAResetThatLeftTheKeysMakesANewMemory) {
  const std::string stale = MemoryKey().recoveryCode();
  ASSERT_TRUE(keys->setSecret(stale, MemoryAccess::account));
  ASSERT_TRUE(keys->setSecret("sk-erased", "openai-api-key"));
  write(support / "reset-keys-due.json", R"({"keys":[{"service":"com.tovik.app","endingIn":""}]})");
  LaunchEnvironment env = environment(false);
  env.keyNames = [keys = keys](const std::string& service) {
    std::vector<std::string> names;
    for (const char* name : {"memory-key", "openai-api-key"}) {
      if (service == "com.tovik.app" && keys->secret(name).value_or(std::nullopt)) names.emplace_back(name);
    }
    return names;
  };
  controller = std::make_unique<AppController>(std::move(env));
  ASSERT_TRUE(controller->launch());
  ASSERT_TRUE(waitFor([&] { return controller->session()->memories() || controller->memory()->problem(); }));
  EXPECT_EQ(controller->memory()->problem(), std::nullopt);
  ASSERT_TRUE(controller->session()->memories()) << "the empty data home was taken for a memory moved away";
  const auto kept = keys->secret(MemoryAccess::account);
  ASSERT_TRUE(kept && *kept);
  EXPECT_NE(**kept, stale) << "the erased memory's key was used again";
  EXPECT_EQ(keys->secret("openai-api-key").value_or("unread"), std::nullopt);
  EXPECT_FALSE(exists(support / "reset-keys-due.json"));
}

TEST_F(Launch, AResetWaitsForTheMemoryStillOpeningSoNothingOfItIsLeft) {
  auto held = std::make_shared<HeldMemoryKey>(keys);
  LaunchEnvironment env = holdingTheMemorysKey(held);
  // A relaunch would end this test as if it had passed.
  env.beforeRelaunch = [] {
    std::fputs("a reset that could not erase the keys relaunched\n", stderr);
    std::_Exit(1);
  };
  controller = std::make_unique<AppController>(std::move(env));
  ASSERT_TRUE(controller->launch());
  ASSERT_TRUE(held->caller().has_value()) << "the memory's key was never asked for";
  ASSERT_FALSE(exists(support / "Memory")) << "the memory was made before its key was read";

  // The keyring's bus never answers, so the reset ends on its failure instead of a relaunch.
  SilentBus bus(root / "bus", std::chrono::seconds(15));
  const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  std::optional<std::optional<std::string>> outcome;
  controller->reset(false, false, [&](std::optional<std::string> problem) { outcome = std::move(problem); }, {});
  // Erasing goes as far as the keys (the files come first) unless it waits for the memory.
  QElapsedTimer waited;
  waited.start();
  while (bus.connections() == 0 && waited.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(exists(support / "Preferences.json")) << "erased while the memory was still opening";

  held->release();
  waited.restart();
  while (bus.connections() == 0 && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_GT(bus.connections(), 0u) << "the reset never went on once the memory had opened";
  bus.letGo();
  waited.restart();
  while (!outcome && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(outcome && *outcome) << "the keyring's failure is said";
  EXPECT_FALSE(exists(support / "Memory")) << "the memory opened behind the reset is left";
  EXPECT_EQ(controller->session()->memories(), nullptr) << "the late open came back after the reset closed the memory";
  controller.reset();
}

// A reset while the former keys are still being listed erases only once the carry-over has
// ended, and that carry-over, stopped, writes neither a key nor its mark behind the erase.
TEST_F(Launch, AResetDuringASlowCarryOverLeavesNothingOfItBehind) {
  configureKeylessBackend();
  auto former = std::make_shared<FormerKeyring>(std::map<std::string, std::string>{{"openai", "sk-former"}},
                                                std::chrono::milliseconds(0));
  LaunchEnvironment env = withFormerKeyring(false, former);
  // A relaunch would end this test as if it had passed.
  env.beforeRelaunch = [] {
    std::fputs("a reset that could not erase the keys relaunched\n", stderr);
    std::_Exit(1);
  };
  controller = std::make_unique<AppController>(std::move(env));
  ASSERT_TRUE(controller->launch());
  ASSERT_TRUE(former->lister()) << "the former keys were never listed";
  ASSERT_FALSE(former->answered());

  // The keyring's bus never answers, so the reset ends on its failure instead of a relaunch.
  SilentBus bus(root / "bus", std::chrono::seconds(15));
  const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  std::optional<std::optional<std::string>> outcome;
  controller->reset(false, false, [&](std::optional<std::string> problem) { outcome = std::move(problem); }, {});
  // Erasing goes as far as the keys (the files come first) unless it waits for the carry-over.
  waitFor([&] { return bus.connections() > 0; }, 1000);
  EXPECT_TRUE(exists(support / "Preferences.json")) << "erased while the former keys were being carried over";

  former->release();
  ASSERT_TRUE(waitFor([&] { return bus.connections() > 0; })) << "the reset never went on after the carry-over";
  bus.letGo();
  ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
  ASSERT_TRUE(*outcome) << "the keyring's failure is said";
  EXPECT_FALSE(exists(support / "Preferences.json")) << "the carry-over's mark was written behind the erase";
  EXPECT_EQ(keys->secret("openai").value_or(std::nullopt), std::nullopt)
      << "a former key was carried in behind the erase";
  controller.reset();
}

// The question windows open now.
std::vector<QMessageBox*> openQuestions() {
  std::vector<QMessageBox*> open;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(window);
    if (box && box->isVisible()) open.push_back(box);
  }
  return open;
}

// Ends the run after `ms` if a question is still open then, dismissing it.
void endIfStillAsked(int ms, bool& pressed) {
  QTimer::singleShot(ms, [&pressed] {
    for (QMessageBox* box : openQuestions()) {
      pressed = true;
      box->reject();
    }
    QCoreApplication::exit(1);
  });
}

// A write the disk refuses makes Quit ask before losing it, once: a second Quit while the
// question is open (the tray's menu still answers) brings it forward instead of asking again.
TEST_F(Launch, TheQuitQuestionIsAskedOnce) {
  controller = std::make_unique<AppController>(environment(false));
  ASSERT_TRUE(controller->launch());
  Session& session = *controller->session();
  // A folder where the settings' file belongs: their write is refused and held.
  const fs::path settings = support / "Preferences.json";
  fs::remove(settings);
  fs::create_directory(settings);
  session.updateSettings([](AppSettings& s) { s.showOrb = !s.showOrb; });
  ASSERT_TRUE(waitFor([&] { return !session.writeHeldSavesNow(); }));

  size_t most = 0;
  QString asked;
  bool askedAgain = false;
  int ticksSince = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const auto open = openQuestions();
    most = std::max(most, open.size());
    if (open.empty()) return;
    asked = open.front()->text() + " " + open.front()->informativeText();
    if (!askedAgain) {
      askedAgain = true;
      QTimer::singleShot(0, controller.get(), [&] { controller->quitAsked(); });
      return;
    }
    // Time for a second question to open, then every one is answered.
    if (++ticksSince < 5) return;
    for (QMessageBox* box : open) {
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == "Keep Tovik Open") button->click();
      }
    }
  });
  watch.start(50);
  controller->quitAsked();
  watch.stop();
  EXPECT_TRUE(askedAgain);
  EXPECT_EQ(most, 1u) << "the question opened twice";
  EXPECT_EQ(asked.toStdString(), "Your settings couldn't be saved to disk yet. If Tovik quits now, the changes are lost. "
                                 "Free some space on the disk, and they are saved.")
      << "only the settings are held";
  EXPECT_TRUE(openQuestions().empty());
  fs::remove(settings);
}

// The question follows what is held while it is open: once the disk takes the held write,
// nothing would be lost, and the quit that was asked for goes ahead without a button.
TEST_F(Launch, TheQuitQuestionGoesAndQuitsOnceNothingIsHeld) {
  controller = std::make_unique<AppController>(environment(false));
  ASSERT_TRUE(controller->launch());
  Session& session = *controller->session();
  const fs::path settings = support / "Preferences.json";
  fs::remove(settings);
  fs::create_directory(settings);
  session.updateSettings([](AppSettings& s) { s.showOrb = !s.showOrb; });
  ASSERT_TRUE(waitFor([&] { return !session.writeHeldSavesNow(); }));

  QString asked;
  bool pressed = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(window);
      if (!box || !box->isVisible() || !asked.isEmpty()) continue;
      asked = box->text();
      // Room again: the settings' write lands at its next try.
      fs::remove(settings);
    }
  });
  watch.start(50);
  // Ends the run if the question never goes by itself.
  endIfStillAsked(30000, pressed);
  QTimer::singleShot(0, controller.get(), [&] { controller->quitAsked(); });
  const int status = QCoreApplication::exec();
  watch.stop();
  EXPECT_EQ(asked.toStdString(), "Your settings couldn't be saved to disk yet.");
  EXPECT_FALSE(pressed) << "the question stayed once the settings were written";
  EXPECT_EQ(status, 0) << "the quit asked for did not go ahead";
  EXPECT_TRUE(fs::is_regular_file(settings));
}

// While the question is open it says what is held now: the settings landing leaves the chat
// named alone, in the words and in the description the screen reader says with the button.
TEST_F(Launch, TheQuitQuestionSaysWhatIsHeldAsItChanges) {
  controller = std::make_unique<AppController>(environment(false));
  ASSERT_TRUE(controller->launch());
  Session& session = *controller->session();
  ASSERT_TRUE(waitFor([&] { return session.chatsAreKept() && !session.front().loading(); }));
  // A file where the chats' folder belongs, and a folder where the settings' file does.
  const fs::path chats = support / "Memory" / "chats";
  fs::remove_all(chats);
  ASSERT_TRUE(writeFileAtomically(chats, "not a folder").has_value());
  const fs::path settings = support / "Preferences.json";
  fs::remove(settings);
  fs::create_directory(settings);
  session.updateSettings([](AppSettings& s) { s.showOrb = !s.showOrb; });
  session.writeSettingsNow();
  session.front().history.push_back(Message{Message::Role::user, {ContentBlock::text("the red gate")}});
  session.saveHistory(session.front());
  session.settleSaves();
  ASSERT_TRUE(session.heldSaves().chats && session.heldSaves().settings);

  std::vector<std::string> asked;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(window);
      if (!box || !box->isVisible()) continue;
      const QString said = box->text() + " " + box->informativeText();
      if (!asked.empty() && asked.back() == said.toStdString()) continue;
      asked.push_back(said.toStdString());
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == "Keep Tovik Open") EXPECT_EQ(button->accessibleDescription(), said);
      }
      // Room for the settings first, then for the chat.
      if (asked.size() == 1) fs::remove(settings);
      if (asked.size() == 2) fs::remove(chats);
    }
  });
  watch.start(50);
  bool pressed = false;
  endIfStillAsked(40000, pressed);
  QTimer::singleShot(0, controller.get(), [&] { controller->quitAsked(); });
  const int status = QCoreApplication::exec();
  watch.stop();
  const std::vector<std::string> expected{
      "Some of your chats and your settings couldn't be saved to disk yet. If Tovik quits now, they are lost. Free "
      "some space on the disk, and they are saved.",
      "Some of your chats couldn't be saved to disk yet. If Tovik quits now, they are lost. Free some space on the "
      "disk, and they are saved."};
  EXPECT_EQ(asked, expected);
  EXPECT_FALSE(pressed) << "the question stayed once everything was written";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::is_regular_file(settings));
}

// The journal of project changes is one of the held and retried saves: a write the disk
// refuses is told once in the chat, asked about at Quit, and lands once there is room.
TEST_F(Launch, ARefusedWriteOfTheChangesJournalIsToldHeldAndAskedAboutAtQuit) {
  controller = std::make_unique<AppController>(environment(false));
  ASSERT_TRUE(controller->launch());
  Session& session = *controller->session();
  ASSERT_TRUE(waitFor([&] { return !session.front().loading(); }));
  // A folder where the journal's file belongs: its write is refused.
  const fs::path journal = support / "changes.json";
  fs::create_directories(journal);
  controller->journal()->record(root / "project" / "a.txt", "a.txt", "old", "new");
  session.settleSaves();
  ASSERT_TRUE(session.heldSaves().elsewhere.contains("changes"));
  const std::string refused = Notices::changesNotSaved().text;
  const auto told = [&] {
    return std::ranges::count_if(session.items(), [&](const TranscriptItem& item) { return item.text == refused; });
  };
  ASSERT_TRUE(waitFor([&] { return told() == 1; })) << "the refusal is told in the chat";
  // Refused again: still told once.
  controller->journal()->record(root / "project" / "b.txt", "b.txt", "old", "new");
  session.settleSaves();
  QCoreApplication::processEvents();
  EXPECT_EQ(told(), 1);

  std::vector<std::string> asked;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QMessageBox* box : openQuestions()) {
      const QString said = box->text() + " " + box->informativeText();
      if (!asked.empty() && asked.back() == said.toStdString()) continue;
      asked.push_back(said.toStdString());
      // Room again: the retry writes it, and the question goes by itself.
      fs::remove_all(journal);
    }
  });
  watch.start(50);
  bool pressed = false;
  endIfStillAsked(40000, pressed);
  QTimer::singleShot(0, controller.get(), [&] { controller->quitAsked(); });
  const int status = QCoreApplication::exec();
  watch.stop();
  EXPECT_EQ(asked, std::vector<std::string>{
                       "The list of changes made to your projects couldn't be saved to disk yet. If Tovik quits now, "
                       "earlier changes can't be undone from here. Free some space on the disk, and it is saved."});
  EXPECT_FALSE(pressed);
  EXPECT_EQ(status, 0);
  const std::string kept = readFile(journal).value_or("");
  EXPECT_NE(kept.find("b.txt"), std::string::npos) << kept;
  EXPECT_NE(kept.find("a.txt"), std::string::npos) << kept;
}

TEST_F(Launch, QuittingClosesTheTerminalTabs) {
  controller = std::make_unique<AppController>(environment(false));
  ASSERT_TRUE(controller->launch());
  terminal::Terminals* terminals = controller->terminals();
  ASSERT_NE(terminals, nullptr);
  terminals->add();
  terminals->add();
  ASSERT_EQ(terminals->tabs().size(), 2u);
  controller->terminate();
  EXPECT_TRUE(terminals->tabs().empty());
  EXPECT_FALSE(terminals->shown().has_value()) << "the chat shows again";
}

}  // namespace
}  // namespace tovik::testing
