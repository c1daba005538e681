#include "TovikKit/terminal/ShellCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "AssistantCore/Text.h"
#include "TovikKit/terminal/Spawn.h"

namespace tovik::terminal {

namespace {

using detail::FileDescriptor;

// Reads the line from descriptor 4 and runs it inside the shell itself (so `cd`, `export` and
// aliases work), keeps its status, reports the folder on descriptor 3 and exits with the kept
// status. The line never goes on the command line, which every local user can read.
constexpr const char* kWrapper =
    "__tovik_line=$(cat <&4); exec 4<&-; eval \"$__tovik_line\"; __tovik_status=$?; pwd >&3 2>/dev/null; "
    "exit $__tovik_status";

// A memory file holding `line`, read from its start: the shell reads it whatever its length,
// and no writer has to wait for the shell.
FileDescriptor lineFile(const std::string& line) {
  FileDescriptor file(::memfd_create("tovik-line", MFD_CLOEXEC));
  if (!file.valid()) return file;
  std::string_view left = line;
  while (!left.empty()) {
    const ssize_t n = ::write(file.get(), left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FileDescriptor();
    left.remove_prefix(static_cast<size_t>(n));
  }
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return FileDescriptor();
  return file;
}

// Owns the spawn objects so every exit path frees them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool ready = false;
  SpawnSetup() {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    ready = true;
  }
  ~SpawnSetup() {
    if (!ready) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

std::string folderFromReport(std::string_view bytes) {
  std::string text = tovik::text::validUTF8(bytes);
  size_t begin = text.find_first_not_of("\r\n");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of("\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::expected<std::shared_ptr<ShellCommand>, ShellCommandError> ShellCommand::start(
    const std::string& command, const std::string& folder, const Environment& environment,
    OutputHandler onOutput, ExitHandler onExit, const std::string& shell) {
  const auto fail = std::unexpected(ShellCommandError::couldNotStart);

  FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return fail;
  struct winsize size {};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0) return fail;
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) return fail;
  // Held open until the shell has its own, so the terminal never looks hung up in between.
  FileDescriptor slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) return fail;

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail;
  FileDescriptor reportRead(ends[0]);
  FileDescriptor reportWrite = detail::highDescriptor(FileDescriptor(ends[1]));
  if (!reportWrite.valid()) return fail;
  FileDescriptor line = detail::highDescriptor(lineFile(command));
  if (!line.valid()) return fail;

  SpawnSetup setup;
  if (!setup.ready) return fail;
  posix_spawn_file_actions_t* actions = &setup.actions;
  // The slave opened by name inside the new session becomes the shell's controlling
  // terminal; only descriptors 0 to 4 reach the shell, and it closes 4 once it has the line.
  // The rest are closed before the chdir: a child stuck there on a dead mount would otherwise
  // hold the program's connections and lock open after it quits.
  if (posix_spawn_file_actions_addopen(actions, 0, name, O_RDWR, 0) != 0 ||
      posix_spawn_file_actions_adddup2(actions, 0, 1) != 0 ||
      posix_spawn_file_actions_adddup2(actions, 0, 2) != 0 ||
      posix_spawn_file_actions_adddup2(actions, reportWrite.get(), 3) != 0 ||
      posix_spawn_file_actions_adddup2(actions, line.get(), 4) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(actions, 5) != 0 ||
      posix_spawn_file_actions_addchdir_np(actions, folder.c_str()) != 0) {
    return fail;
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (posix_spawnattr_setsigdefault(&setup.attributes, &all) != 0 ||
      posix_spawnattr_setsigmask(&setup.attributes, &none) != 0 ||
      posix_spawnattr_setflags(&setup.attributes,
                               POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID) != 0) {
    return fail;
  }

  detail::ExecList arguments({shell, "-c", kWrapper, "sh"});
  detail::ExecList environmentList(environment);
  pid_t pid = -1;
  if (posix_spawn(&pid, shell.c_str(), actions, &setup.attributes, arguments.data(), environmentList.data()) != 0) {
    return fail;
  }
  slave.reset();
  reportWrite.reset();
  line.reset();
  // Reads never block the reader thread, and input never blocks the caller for long.
  ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(reportRead.get(), F_SETFL, ::fcntl(reportRead.get(), F_GETFL) | O_NONBLOCK);

  std::shared_ptr<ShellCommand> made(new ShellCommand(pid, master.release(), reportRead.release()));
  std::thread([made] { made->waitForShell(); }).detach();
  std::thread([made, onOutput = std::move(onOutput), onExit = std::move(onExit)]() mutable {
    made->readTerminal(std::move(onOutput), std::move(onExit));
  }).detach();
  return made;
}

ShellCommand::ShellCommand(pid_t pid, int terminal, int folderPipe)
    : m_pid(pid), m_folderPipe(folderPipe), m_terminal(terminal) {}

ShellCommand::~ShellCommand() {
  // Both threads are done (they own references), so the shell's status is known.
  std::lock_guard lock(m_lock);
  if (m_zombie) {
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!m_closed && m_terminal >= 0) ::close(m_terminal);
}

void ShellCommand::waitForShell() {
  siginfo_t info{};
  int result;
  // WNOWAIT keeps the zombie, and with it the process group id, until the object goes.
  do {
    info = {};
    result = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  int32_t status = -1;  // a failed wait must never look like success
  if (result == 0) {
    if (info.si_code == CLD_EXITED) status = info.si_status;
    else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) status = 128 + info.si_status;
  }
  std::lock_guard lock(m_lock);
  m_status = status;
  m_zombie = result == 0;
}

std::optional<int32_t> ShellCommand::status() const {
  std::lock_guard lock(m_lock);
  return m_status;
}

bool ShellCommand::isRunning() const { return !status().has_value(); }

void ShellCommand::readTerminal(OutputHandler onOutput, ExitHandler onExit) {
  // The reader alone closes the terminal, so it may poll and read it outside the lock.
  const int terminal = m_terminal;
  std::vector<char> buffer(kReadBuffer);
  for (;;) {
    pollfd entry{terminal, POLLIN, 0};
    const int ready = ::poll(&entry, 1, kPollMilliseconds);
    bool pause = false;
    if (ready > 0) {
      if (entry.revents & POLLIN) {
        const ssize_t n = ::read(terminal, buffer.data(), buffer.size());
        if (n > 0) {
          onOutput(std::string_view(buffer.data(), static_cast<size_t>(n)));
          continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      }
      pause = true;  // end of input, an error, or a hang-up
    } else if (ready < 0) {
      if (errno == EINTR) continue;
      pause = true;
    }
    if (status().has_value()) break;
    if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePauseMilliseconds));
  }

  std::optional<std::string> folder;
  {
    char report[kFolderReportLimit];
    const ssize_t n = ::read(m_folderPipe, report, sizeof report);
    if (n > 0) {
      std::string text = folderFromReport(std::string_view(report, static_cast<size_t>(n)));
      if (!text.empty()) folder = std::move(text);
    }
    ::close(m_folderPipe);
  }

  int32_t status;
  {
    std::lock_guard lock(m_lock);
    status = m_status.value_or(-1);
    if (!m_closed) {
      m_closed = true;
      ::close(m_terminal);
    }
  }
  onExit(status, std::move(folder));
}

bool ShellCommand::write(std::string_view bytes) {
  std::lock_guard lock(m_lock);
  if (m_closed) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!bytes.empty()) {
    const ssize_t n = ::write(m_terminal, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{m_terminal, POLLOUT, 0};
    ::poll(&entry, 1, static_cast<int>(left.count()));
  }
  return true;
}

bool ShellCommand::signalGroup(int signal) const { return ::kill(-m_pid, signal) == 0; }

bool ShellCommand::groupAlive() const {
  if (isRunning()) return true;
  // The shell's zombie keeps the group answering kill(2), so look for a live member other
  // than the shell itself.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (name == std::to_string(m_pid)) continue;
    // Plain reads: a process may vanish while it is read, and streams throw then.
    std::string stat;
    if (FileDescriptor file(::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC)); file.valid()) {
      char buffer[1024];
      const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
      if (n > 0) stat.assign(buffer, static_cast<size_t>(n));
    }
    // After the command name in parentheses: state, parent, process group.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0, group = 0;
    if (!(fields >> state >> parent >> group)) continue;
    if (group == m_pid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

bool ShellCommand::hidesTyping() const {
  std::lock_guard lock(m_lock);
  if (m_closed) return false;
  termios attributes{};
  if (::tcgetattr(m_terminal, &attributes) != 0) return false;
  return (attributes.c_lflag & ECHO) == 0;
}

}  // namespace tovik::terminal
