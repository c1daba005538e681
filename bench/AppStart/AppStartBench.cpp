// Start-up of the real program against a floor: the time from exec to its tray icon docked
// in the tray host, and its resident memory after idling (10 s; 1 s in the short mode),
// next to a minimal Qt tray program (this binary run with --floor-tray) launched in turns
// with it on the same desktop. The benchmark starts its own test desktop (X server, window
// manager, tray host, private bus, keyring and notification fake) by running itself
// inside tests/support/desktop/with-desktop.
//
// The real program runs with a data home of its own whose settings name an OpenAI-compatible
// back end and mark setup done, so it builds the panel and opens the memory at launch.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include "../ShortRun.h"

namespace {

using Clock = std::chrono::steady_clock;

// The floor: what any Qt program with a tray icon and a one-item menu costs.
int floorTray(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::darkGray);
  QSystemTrayIcon tray{QIcon(pixmap)};
  QMenu menu;
  QObject::connect(menu.addAction("Quit"), &QAction::triggered, &app, &QApplication::quit);
  tray.setContextMenu(&menu);
  tray.show();
  return app.exec();
}

// Looks at the X server for a window of `pid` that the tray host has taken in: its parent is
// a window of the client that owns the tray selection.
class TrayWatch {
 public:
  TrayWatch() : m_connection(xcb_connect(nullptr, nullptr)) {
    m_pidAtom = atom("_NET_WM_PID");
    m_trayAtom = atom("_NET_SYSTEM_TRAY_S0");
  }
  ~TrayWatch() { xcb_disconnect(m_connection); }

  bool docked(pid_t pid) {
    if (xcb_connection_has_error(m_connection)) return false;
    auto* owner = xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_trayAtom), nullptr);
    const xcb_window_t host = owner ? owner->owner : XCB_NONE;
    std::free(owner);
    if (host == XCB_NONE) return false;
    const std::uint32_t clientBits = ~xcb_get_setup(m_connection)->resource_id_mask;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    return search(root, pid, host & clientBits, clientBits, 0);
  }

 private:
  bool search(xcb_window_t window, pid_t pid, std::uint32_t hostClient, std::uint32_t clientBits, int depth) {
    if (depth > 6) return false;
    auto* reply = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
    if (!reply) return false;
    const xcb_window_t* list = xcb_query_tree_children(reply);
    const std::vector<xcb_window_t> children(list, list + xcb_query_tree_children_length(reply));
    std::free(reply);
    const bool hostsIcons = (window & clientBits) == hostClient;
    for (const xcb_window_t child : children) {
      if (hostsIcons && pidOf(child) == pid) return true;
      if (search(child, pid, hostClient, clientBits, depth + 1)) return true;
    }
    return false;
  }
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  }
  std::optional<pid_t> pidOf(xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::optional<pid_t> pid;
    if (reply && xcb_get_property_value_length(reply) == 4) {
      pid = static_cast<pid_t>(*static_cast<const std::uint32_t*>(xcb_get_property_value(reply)));
    }
    std::free(reply);
    return pid;
  }

  xcb_connection_t* m_connection;
  xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
  xcb_atom_t m_trayAtom = XCB_ATOM_NONE;
};

// The test desktop runs in a PID namespace of its own while /proc shows the machine's, so a
// child's /proc entry is found by its number in our namespace (the last "NSpid" value).
long residentKiB(pid_t pid) {
  std::error_code error;
  const auto own = std::filesystem::read_symlink("/proc/self/ns/pid", error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path() / "ns/pid", linkError) != own || linkError) continue;
    std::ifstream status(entry.path() / "status");
    long rss = 0;
    bool ours = false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("NSpid:", 0) == 0) ours = std::stol(line.substr(line.find_last_of(" \t") + 1)) == pid;
      if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
    }
    if (ours) return rss;
  }
  return 0;
}

pid_t launch(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (const auto& assignment : env) putenv(const_cast<char*>(assignment.c_str()));
  // Quiet: the program's log is not what is measured.
  std::freopen("/dev/null", "w", stdout);
  std::freopen("/dev/null", "w", stderr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string self;

// A data home whose settings let the program build everything at launch.
std::filesystem::path configuredHome() {
  const auto home = std::filesystem::path(std::getenv("WD_DIR")) / "appstart-home";
  std::filesystem::create_directories(home);
  // The settings record is kept as the bytes of its JSON, in base64 under "$data":
  // {"backend": "openai", "model": "test-model", "openAIBaseURL": "http://127.0.0.1:9/v1",
  //  "setupDone": true}
  std::ofstream(home / "Preferences.json")
      << R"({"settings": {"$data": "eyJiYWNrZW5kIjogIm9wZW5haSIsICJtb2RlbCI6ICJ0ZXN0LW1vZGVsIiwgIm9wZW5BSUJhc2VVUkwiOiAiaHR0cDovLzEyNy4wLjAuMTo5L3YxIiwgInNldHVwRG9uZSI6IHRydWV9"}})";
  return home;
}

struct Start {
  double ms = 0;
  double residentBytes = 0;
};

// One launch: the time from exec to the tray icon docked, then the resident memory after the
// idle time. Nothing when the tray icon never docked.
std::optional<Start> startOnce(TrayWatch& watch, const std::vector<std::string>& argv,
                               const std::vector<std::string>& env) {
  const auto idle = tovik::bench::shortRun() ? std::chrono::seconds(1) : std::chrono::seconds(10);
  const auto start = Clock::now();
  const pid_t pid = launch(argv, env);
  bool docked = false;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if ((docked = watch.docked(pid))) break;
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!docked) {
    stop(pid);
    return std::nullopt;
  }
  std::this_thread::sleep_for(idle);
  const double resident = static_cast<double>(residentKiB(pid)) * 1024.0;
  stop(pid);
  return Start{ms, resident};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The floor and the program are launched in turns, the floor first in every other round: the
// machine's speed drifts over minutes, and measured one after the other the two would meet
// different machines. The iteration time is the program's start; the counters give both
// medians, their ratio and the resident memory of each.
void BM_AppStart(benchmark::State& state) {
  TrayWatch watch;
  const std::vector<std::string> floorArgv{self, "--floor-tray"};
  const std::vector<std::string> tovikArgv{TOVIK_APP_BINARY};
  const std::vector<std::string> tovikEnv{"TOVIK_HOME=" + configuredHome().string(), "ASAN_OPTIONS=detect_leaks=0"};
  std::vector<double> floorMs;
  std::vector<double> tovikMs;
  Start floorLast;
  Start tovikLast;
  for (auto _ : state) {
    std::optional<Start> floor;
    std::optional<Start> tovik;
    const auto startFloor = [&] { return (floor = startOnce(watch, floorArgv, {})).has_value(); };
    const auto startTovik = [&] { return (tovik = startOnce(watch, tovikArgv, tovikEnv)).has_value(); };
    const bool floorFirst = floorMs.size() % 2 == 0;
    if (!(floorFirst ? startFloor() && startTovik() : startTovik() && startFloor())) {
      state.SkipWithError(!floor ? "the floor's tray icon was never docked" : "the tray icon was never docked");
      break;
    }
    state.SetIterationTime(tovik->ms / 1000.0);
    floorMs.push_back(floor->ms);
    tovikMs.push_back(tovik->ms);
    floorLast = *floor;
    tovikLast = *tovik;
  }
  state.counters["floor_ms"] = median(floorMs);
  state.counters["tovik_ms"] = median(tovikMs);
  state.counters["ratio"] = median(floorMs) > 0 ? median(tovikMs) / median(floorMs) : 0;
  state.counters["resident_bytes"] = tovikLast.residentBytes;
  state.counters["floor_resident_bytes"] = floorLast.residentBytes;
}

BENCHMARK(BM_AppStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(tovik::bench::shortRun() ? 1 : 9);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--floor-tray") return floorTray(argc, argv);
  self = std::filesystem::canonical("/proc/self/exe").string();
  if (!std::getenv("WD_DIR")) {
    // Run again on a test desktop of our own.
    std::vector<std::string> wrapped{TOVIK_WITH_DESKTOP, "--keyring", "--notify", "--wm", "--tray", "--", self};
    for (int i = 1; i < argc; ++i) wrapped.emplace_back(argv[i]);
    std::vector<char*> args;
    for (auto& a : wrapped) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::perror("with-desktop");
    return 127;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
