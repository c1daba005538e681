// Start-up of the real program against two floors: the time from exec to its tray icon docked
// in the tray host, and its resident memory after idling (10 s; 1 s in the short mode) with
// where it is (the program's file, memory of no file, other files), next to a minimal Qt
// tray program (this binary run with --floor-tray) and the launch floor (AppStartFloor: the
// tray icon with what every launch must load and do, the keyring read and an empty sealed
// memory opened), the three launched in turns on the same desktop. After the run, the three
// side by side and the program's resident memory by file, the largest twenty, so a library
// that creeps into the launch is seen the day it does. Then what the program costs while nothing happens, in each
// state it is left in all day (the panel shown with its greeting, the panel hidden, the orb
// shown): CPU time and wakes per second over 30 s (3 s in the short mode), read from /proc,
// beside the floor running over the same window. The benchmark starts its own test desktop (X server, window
// manager, tray host, private bus, keyring, notification fake and calendar store) by running
// itself inside tests/support/desktop/with-desktop.
//
// The real program runs with a data home of its own whose settings name an OpenAI-compatible
// back end and mark setup done, so it builds the panel and opens the memory at launch.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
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

  // The sizes of the windows of `pid` on screen, but for its tray icon.
  std::vector<std::pair<int, int>> shownWindows(pid_t pid) {
    std::vector<std::pair<int, int>> sizes;
    if (xcb_connection_has_error(m_connection)) return sizes;
    auto* owner = xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_trayAtom), nullptr);
    const xcb_window_t host = owner ? owner->owner : XCB_NONE;
    std::free(owner);
    const std::uint32_t clientBits = ~xcb_get_setup(m_connection)->resource_id_mask;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    collect(root, pid, host == XCB_NONE ? 0 : host & clientBits, clientBits, 0, sizes);
    return sizes;
  }

 private:
  void collect(xcb_window_t window, pid_t pid, std::uint32_t hostClient, std::uint32_t clientBits, int depth,
               std::vector<std::pair<int, int>>& sizes) {
    if (depth > 6 || (hostClient != 0 && (window & clientBits) == hostClient)) return;
    auto* reply = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
    if (!reply) return;
    const xcb_window_t* list = xcb_query_tree_children(reply);
    const std::vector<xcb_window_t> children(list, list + xcb_query_tree_children_length(reply));
    std::free(reply);
    for (const xcb_window_t child : children) {
      auto* attributes =
          xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, child), nullptr);
      const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      if (!viewable) continue;
      if (pidOf(child) == pid) {
        auto* geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, child), nullptr);
        if (geometry) sizes.emplace_back(geometry->width, geometry->height);
        std::free(geometry);
      }
      collect(child, pid, hostClient, clientBits, depth + 1, sizes);
    }
  }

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
std::optional<std::filesystem::path> procEntry(pid_t pid) {
  std::error_code error;
  const auto own = std::filesystem::read_symlink("/proc/self/ns/pid", error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path() / "ns/pid", linkError) != own || linkError) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("NSpid:", 0) == 0 && std::stol(line.substr(line.find_last_of(" \t") + 1)) == pid) {
        return entry.path();
      }
    }
  }
  return std::nullopt;
}

// The value of a "Name: value" line of a /proc status file.
long statusField(const std::filesystem::path& file, std::string_view field) {
  std::ifstream status(file);
  for (std::string line; std::getline(status, line);) {
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return 0;
}

long residentKiB(pid_t pid) {
  const auto entry = procEntry(pid);
  return entry ? statusField(*entry / "status", "VmRSS") : 0;
}

// Where the resident memory is, in KiB: the program's own file (its code and data), the
// memory of no file (heaps, stacks, relocated tables), and every other file (libraries, fonts,
// locale data, shared images).
struct Where {
  long program = 0;
  long anonymous = 0;
  long files = 0;
  // By file (its path) and "[anonymous]" for memory of no file.
  std::map<std::string, long> byFile;
  // The program's own file by mapping ("r-xp at 0x71000"): its code, its read-only data, the
  // headers and relocations the loader reads, the data relocated at load.
  std::map<std::string, long> programByMapping;
};

Where residentWhere(pid_t pid, const std::string& program) {
  Where where;
  const auto entry = procEntry(pid);
  if (!entry) return where;
  std::ifstream smaps(*entry / "smaps");
  long* into = nullptr;
  std::string file;
  std::string mapping;
  for (std::string line; std::getline(smaps, line);) {
    const auto dash = line.find('-');
    if (dash != std::string::npos && dash > 0 && line.find_first_not_of("0123456789abcdef") == dash) {
      // "start-end perms offset dev inode [path]": the path is what follows the inode.
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, path;
      fields >> range >> perms >> offset >> device >> inode;
      std::getline(fields >> std::ws, path);
      const bool anonymous = path.empty() || path.front() == '[';
      into = path == program ? &where.program : anonymous ? &where.anonymous : &where.files;
      file = anonymous ? "[anonymous]" : path;
      char at[32];
      std::snprintf(at, sizeof at, " at 0x%lx", std::stoul(offset, nullptr, 16));
      mapping = path == program ? perms + at : "";
    } else if (into && line.rfind("Rss:", 0) == 0) {
      const long kib = std::stol(line.substr(4));
      *into += kib;
      where.byFile[file] += kib;
      if (!mapping.empty()) where.programByMapping[mapping] += kib;
    }
  }
  return where;
}

// CPU time used so far (user and system, all threads, the ended ones too) and, by thread,
// the times each went to sleep and was woken.
struct Usage {
  double cpuSeconds = 0;
  std::map<std::string, long> wakesByThread;
  // CPU time of each thread in nanoseconds (the process's ticks above are 10 ms coarse). A
  // pooled thread lingers 30 s after its last run, so one that ends in the window ran before it.
  std::map<std::string, long long> cpuNsByThread;

  [[nodiscard]] double cpuSecondsSince(const Usage& before) const {
    long long ns = 0;
    for (const auto& [thread, used] : cpuNsByThread) {
      const auto earlier = before.cpuNsByThread.find(thread);
      ns += used - (earlier == before.cpuNsByThread.end() ? 0 : earlier->second);
    }
    return static_cast<double>(ns) / 1e9;
  }

  // Wakes since `before` of the threads running now.
  [[nodiscard]] long wakesSince(const Usage& before) const {
    long wakes = 0;
    for (const auto& [thread, count] : wakesByThread) {
      const auto earlier = before.wakesByThread.find(thread);
      wakes += count - (earlier == before.wakesByThread.end() ? 0 : earlier->second);
    }
    return wakes;
  }
};

Usage usageOf(const std::filesystem::path& entry) {
  Usage usage;
  std::ifstream statFile(entry / "stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold spaces: utime and stime are the 12th
  // and 13th of them.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stol(field);
  }
  usage.cpuSeconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(entry / "task", error)) {
    usage.wakesByThread[task.path().filename().string()] = statusField(task.path() / "status", "voluntary_ctxt_switches");
    std::ifstream schedstat(task.path() / "schedstat");
    long long running = 0;
    if (schedstat >> running) usage.cpuNsByThread[task.path().filename().string()] = running;
  }
  return usage;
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
// What the benchmarks print after their results.
std::string report;

// A data home named `name` whose settings let the program build everything at launch, with
// `more` settings fields (JSON members, each with a leading comma).
std::filesystem::path configuredHome(const std::string& name = "appstart-home", const std::string& more = "") {
  const auto home = std::filesystem::path(std::getenv("WD_DIR")) / name;
  std::filesystem::create_directories(home);
  // The settings record is kept as the bytes of its JSON, in base64 under "$data".
  const std::string settings = R"({"backend": "openai", "model": "test-model", )"
                               R"("openAIBaseURL": "http://127.0.0.1:9/v1", "setupDone": true)" + more + "}";
  std::ofstream(home / "Preferences.json")
      << R"({"settings": {"$data": ")" << QByteArray::fromStdString(settings).toBase64().toStdString() << "\"}}";
  return home;
}

struct Start {
  double ms = 0;
  double residentBytes = 0;
  Where where;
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
  const Where where = residentWhere(pid, argv.front());
  stop(pid);
  return Start{ms, resident, where};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The floors and the program are launched in turns, each round starting with the next of
// them: the machine's speed drifts over minutes, and measured one after the other they would
// meet different machines. The iteration time is the program's start; the counters give the
// medians, the program's ratios to the launch floor and the resident memory of each.
void BM_AppStart(benchmark::State& state) {
  TrayWatch watch;
  struct Program {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::vector<double> ms;
    std::vector<Start> starts;
    // The launch of median resident memory, whose breakdown is printed.
    Start typical;
  };
  const auto floorFolder = std::filesystem::path(std::getenv("WD_DIR")) / "launch-floor";
  std::array<Program, 3> programs{
      Program{"launch floor", {TOVIK_LAUNCH_FLOOR, floorFolder.string()}, {}, {}, {}},
      Program{"bare tray", {self, "--floor-tray"}, {}, {}, {}},
      Program{"Tovik", {TOVIK_APP_BINARY}, {"TOVIK_HOME=" + configuredHome().string(), "ASAN_OPTIONS=detect_leaks=0"},
              {}, {}}};
  Program& launchFloor = programs[0];
  Program& bareTray = programs[1];
  Program& tovik = programs[2];
  std::size_t round = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      Program& program = programs[(round + i) % programs.size()];
      const auto start = startOnce(watch, program.argv, program.env);
      if (!start) {
        state.SkipWithError((std::string("the tray icon of the ") + program.name + " was never docked").c_str());
        return;
      }
      program.ms.push_back(start->ms);
      program.starts.push_back(*start);
    }
    state.SetIterationTime(tovik.starts.back().ms / 1000.0);
    ++round;
  }
  // Resident memory varies from launch to launch with what the kernel maps around a touched
  // page: the median launch is reported, not the last.
  for (Program& program : programs) {
    std::sort(program.starts.begin(), program.starts.end(),
              [](const Start& a, const Start& b) { return a.residentBytes < b.residentBytes; });
    program.typical = program.starts[program.starts.size() / 2];
  }
  const auto bytes = [](long kib) { return static_cast<double>(kib) * 1024.0; };
  const double floorMs = median(launchFloor.ms);
  const double floorResident = launchFloor.typical.residentBytes;
  state.counters["launch_floor_ms"] = floorMs;
  state.counters["bare_tray_ms"] = median(bareTray.ms);
  state.counters["tovik_ms"] = median(tovik.ms);
  state.counters["ratio"] = floorMs > 0 ? median(tovik.ms) / floorMs : 0;
  state.counters["resident_bytes"] = tovik.typical.residentBytes;
  state.counters["launch_floor_resident_bytes"] = floorResident;
  state.counters["bare_tray_resident_bytes"] = bareTray.typical.residentBytes;
  state.counters["resident_ratio"] = floorResident > 0 ? tovik.typical.residentBytes / floorResident : 0;
  state.counters["resident_program_bytes"] = bytes(tovik.typical.where.program);
  state.counters["resident_anonymous_bytes"] = bytes(tovik.typical.where.anonymous);
  state.counters["resident_files_bytes"] = bytes(tovik.typical.where.files);
  state.counters["launch_floor_resident_anonymous_bytes"] = bytes(launchFloor.typical.where.anonymous);
  state.counters["launch_floor_resident_files_bytes"] = bytes(launchFloor.typical.where.files);

  std::ostringstream out;
  char line[200];
  out << "\nStart and resident memory after idling (medians of " << tovik.ms.size() << "):\n";
  std::snprintf(line, sizeof line, "  %-13s %9s %7s %11s %7s\n", "", "start ms", "x floor", "resident MB", "x floor");
  out << line;
  for (const Program& program : programs) {
    const double ms = median(program.ms);
    const double resident = program.typical.residentBytes;
    std::snprintf(line, sizeof line, "  %-13s %9.1f %7.2f %11.1f %7.2f\n", program.name, ms,
                  floorMs > 0 ? ms / floorMs : 0, resident / 1e6, floorResident > 0 ? resident / floorResident : 0);
    out << line;
  }
  std::vector<std::pair<long, std::string>> files;
  for (const auto& [file, kib] : tovik.typical.where.byFile) files.emplace_back(kib, file);
  std::sort(files.begin(), files.end(), std::greater<>());
  files.resize(std::min<std::size_t>(files.size(), 20));
  out << "Tovik's resident memory by file, the largest twenty (MB, launch floor's beside it):\n";
  for (const auto& [kib, file] : files) {
    const auto inFloor = launchFloor.typical.where.byFile.find(file);
    const double floorMB = inFloor == launchFloor.typical.where.byFile.end() ? 0 : bytes(inFloor->second) / 1e6;
    std::snprintf(line, sizeof line, "  %7.2f %7.2f  %s\n", bytes(kib) / 1e6, floorMB,
                  std::filesystem::path(file).filename().string().c_str());
    out << line;
  }
  out << "Tovik's own file by mapping (MB):\n";
  for (const auto& [mapping, kib] : tovik.typical.where.programByMapping) {
    std::snprintf(line, sizeof line, "  %7.2f  %s\n", bytes(kib) / 1e6, mapping.c_str());
    out << line;
  }
  report += out.str();
}

enum class Scene { panelShown, panelHidden, orbShown };

// Waits at most `limit` for `done`, looking every 50 ms.
template <typename Check>
bool waitFor(Check done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// What the program shows, told apart by size: the panel is hundreds of pixels each way, the
// orb's frame under two hundred.
struct Shown {
  bool panel = false;
  bool orb = false;
};

Shown shownBy(TrayWatch& watch, pid_t pid) {
  Shown shown;
  for (const auto& [width, height] : watch.shownWindows(pid)) {
    if (width >= 300 && height >= 300) shown.panel = true;
    if (width < 200 && height < 200) shown.orb = true;
  }
  return shown;
}

bool inScene(TrayWatch& watch, pid_t pid, Scene scene) {
  const Shown shown = shownBy(watch, pid);
  switch (scene) {
    case Scene::panelShown: return shown.panel;
    case Scene::panelHidden: return !shown.panel && !shown.orb;
    case Scene::orbShown: return !shown.panel && shown.orb;
  }
  return false;
}

void pressPanelKey() {
  const pid_t pid = launch({"/usr/bin/xdotool", "key", "alt+space"}, {});
  waitpid(pid, nullptr, 0);
}

// The program left alone in `scene`, beside the floor started with it: CPU time and wakes per
// second of each over the same window, after the program has settled in the scene (its
// launch work, pop-in and greeting done). The panel is kept from tucking itself away, so it
// stays where it was put for the whole window.
void BM_Idle(benchmark::State& state, Scene scene) {
  TrayWatch watch;
  const std::string more = scene == Scene::panelHidden ? R"(, "showOrb": false, "hideWhenIdle": false)"
                                                       : R"(, "hideWhenIdle": false)";
  const std::vector<std::string> tovikEnv{
      "TOVIK_HOME=" + configuredHome("idle-home-" + std::to_string(static_cast<int>(scene)), more).string(),
      "ASAN_OPTIONS=detect_leaks=0"};
  const auto settle = tovik::bench::shortRun() ? std::chrono::seconds(1) : std::chrono::seconds(10);
  const auto window = tovik::bench::shortRun() ? std::chrono::seconds(1) : std::chrono::seconds(30);
  for (auto _ : state) {
    const pid_t floor = launch({self, "--floor-tray"}, {});
    const pid_t tovik = launch({TOVIK_APP_BINARY}, tovikEnv);
    const auto fail = [&](const char* why) {
      stop(tovik);
      stop(floor);
      state.SkipWithError(why);
    };
    if (!waitFor([&] { return watch.docked(floor) && watch.docked(tovik); })) return fail("a tray icon was never docked");
    if (!waitFor([&] { return shownBy(watch, tovik).panel; })) return fail("the panel was not shown at launch");
    if (scene != Scene::panelShown) {
      pressPanelKey();
      if (!waitFor([&] { return inScene(watch, tovik, scene); })) return fail("the panel key did not bring the scene");
    }
    std::this_thread::sleep_for(settle);
    const auto tovikEntry = procEntry(tovik);
    const auto floorEntry = procEntry(floor);
    if (!tovikEntry || !floorEntry) return fail("a program's /proc entry was not found");
    const Usage tovikBefore = usageOf(*tovikEntry);
    const Usage floorBefore = usageOf(*floorEntry);
    const auto start = Clock::now();
    std::this_thread::sleep_for(window);
    const Usage tovikAfter = usageOf(*tovikEntry);
    const Usage floorAfter = usageOf(*floorEntry);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool stayed = inScene(watch, tovik, scene);
    stop(tovik);
    stop(floor);
    if (!stayed) {
      state.SkipWithError("the program left the scene while it was measured");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["cpu_ms_per_s"] = (tovikAfter.cpuSeconds - tovikBefore.cpuSeconds) * 1000 / seconds;
    state.counters["wakes_per_s"] = static_cast<double>(tovikAfter.wakesSince(tovikBefore)) / seconds;
    state.counters["threads_cpu_ms_per_s"] = tovikAfter.cpuSecondsSince(tovikBefore) * 1000 / seconds;
    state.counters["floor_cpu_ms_per_s"] = (floorAfter.cpuSeconds - floorBefore.cpuSeconds) * 1000 / seconds;
    state.counters["floor_wakes_per_s"] = static_cast<double>(floorAfter.wakesSince(floorBefore)) / seconds;
    state.counters["floor_threads_cpu_ms_per_s"] = floorAfter.cpuSecondsSince(floorBefore) * 1000 / seconds;
  }
}

BENCHMARK(BM_AppStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(tovik::bench::shortRun() ? 1 : 9);
BENCHMARK_CAPTURE(BM_Idle, panelShown, Scene::panelShown)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Idle, panelHidden, Scene::panelHidden)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Idle, orbShown, Scene::orbShown)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--floor-tray") return floorTray(argc, argv);
  self = std::filesystem::canonical("/proc/self/exe").string();
  if (!std::getenv("WD_DIR")) {
    // Run again on a test desktop of our own.
    // With the calendar store most desktops have: a launch that loads its libraries is seen.
    std::vector<std::string> wrapped{TOVIK_WITH_DESKTOP, "--keyring", "--notify", "--wm", "--tray", "--calendar",
                                     "--", self};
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
  std::fputs(report.c_str(), stdout);
  return 0;
}
