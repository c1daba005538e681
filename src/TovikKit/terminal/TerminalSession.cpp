#include "TovikKit/terminal/TerminalSession.h"

#include <signal.h>

#include <QMetaObject>
#include <QTimer>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "AssistantCore/Text.h"

namespace tovik::terminal {

namespace {

// Whether `path` is a folder, asked on a thread of its own: a mount that stopped answering
// holds the question, and the asker gives up after `limit` (counted as no folder).
bool isFolderWithin(const std::string& path, std::chrono::milliseconds limit) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> folder;
  };
  auto answer = std::make_shared<Answer>();
  std::thread([answer, path] {
    std::error_code error;
    const bool folder = std::filesystem::is_directory(path, error);
    std::lock_guard lock(answer->mutex);
    answer->folder = folder;
    answer->done.notify_all();
  }).detach();
  std::unique_lock lock(answer->mutex);
  answer->done.wait_for(lock, limit, [&] { return answer->folder.has_value(); });
  return answer->folder.value_or(false);
}

}  // namespace

// The command threads post to the session through this link; the session clears it when it
// goes, under the lock, so nothing is posted to an object being destroyed. Qt drops events
// already posted to an object when it is destroyed.
//
// Output gathers in one buffer and at most one delivery waits on the main thread, however
// fast the command writes. The buffer keeps only its newest kWaitingLimit bytes: what the
// main thread had no time to take is dropped from the front, so the reader never waits,
// the command never blocks on a full terminal, and Stop reaches a command that floods.
struct TerminalSession::Link {
  static constexpr size_t kWaitingLimit = 64 * 1024;
  static constexpr size_t kReadPerTurn = 8 * 1024;

  struct Output {
    std::string bytes;
    bool dropped = false;  // older output went before `bytes`
  };

  std::mutex mutex;
  // Guarded by mutex:
  TerminalSession* session = nullptr;
  uint64_t run = 0;  // the session's current command; output of others is dropped
  Output waiting;
  bool delivering = false;  // a delivery is posted and not yet taken
  // A started command on its way to the main thread; its group is killed when the run
  // moves on before the session takes it, so a tab that closes ends it without the main
  // thread's help.
  std::shared_ptr<ShellCommand> arrived;

  // Queues `work(session)` on the main thread while the session lives.
  template <typename F>
  void post(F work) {
    std::lock_guard lock(mutex);
    postLocked(std::move(work));
  }

  // Adds output of `forRun`; posts a delivery unless one is already on its way.
  void addOutput(uint64_t forRun, std::string_view bytes) {
    std::lock_guard lock(mutex);
    if (session == nullptr || run != forRun) return;
    waiting.bytes.append(bytes);
    if (waiting.bytes.size() > kWaitingLimit) keepTail();
    if (delivering) return;
    delivering = true;
    postLocked([forRun](TerminalSession* target) { target->output(forRun); });
  }

  // On the main thread: what waits, and a free way for the next delivery; past `most`
  // bytes, the rest waits for a delivery posted now, so the window answers in between.
  Output take(size_t most = std::string::npos) {
    std::lock_guard lock(mutex);
    if (waiting.bytes.size() <= most) {
      delivering = false;
      return std::exchange(waiting, {});
    }
    Output out{waiting.bytes.substr(0, most), waiting.dropped};
    waiting.bytes.erase(0, most);
    waiting.dropped = false;
    postLocked([forRun = run](TerminalSession* target) { target->output(forRun); });
    return out;
  }

  bool waits() {
    std::lock_guard lock(mutex);
    return !waiting.bytes.empty();
  }

  void setRun(uint64_t current) {
    std::lock_guard lock(mutex);
    run = current;
    waiting = {};
    if (arrived) arrived->signalGroup(SIGKILL);
    arrived.reset();
  }

  // From the starting thread: hands the start's outcome to the session while `forRun` is
  // its command; else kills the command.
  void arrive(uint64_t forRun, std::shared_ptr<ShellCommand> command) {
    std::unique_lock lock(mutex);
    if (session == nullptr || run != forRun) {
      lock.unlock();
      if (command) command->signalGroup(SIGKILL);
      return;
    }
    const bool ok = command != nullptr;
    arrived = std::move(command);
    postLocked([forRun, ok](TerminalSession* target) { target->started(forRun, ok); });
  }

  std::shared_ptr<ShellCommand> takeArrived() {
    std::lock_guard lock(mutex);
    return std::exchange(arrived, nullptr);
  }

  void dropWaiting() {
    std::lock_guard lock(mutex);
    waiting = {};
  }

 private:
  // Starts the kept output on a line of its own when one begins in the kept part, else on
  // a character's first byte.
  void keepTail() {
    std::string& bytes = waiting.bytes;
    size_t from = bytes.size() - kWaitingLimit;
    const size_t lineFeed = bytes.find('\n', from);
    if (lineFeed != std::string::npos && lineFeed + 1 < bytes.size()) {
      from = lineFeed + 1;
    } else {
      while (from < bytes.size() && (static_cast<unsigned char>(bytes[from]) & 0xC0) == 0x80) ++from;
    }
    bytes.erase(0, from);
    waiting.dropped = true;
  }

  template <typename F>
  void postLocked(F work) {
    if (TerminalSession* target = session) {
      QMetaObject::invokeMethod(target, [target, work = std::move(work)] { work(target); }, Qt::QueuedConnection);
    }
  }
};

TerminalSession::TerminalSession(std::string id, std::string title, std::string home,
                                 EnvironmentSource environment, QObject* parent, Starter starter)
    : QObject(parent),
      m_id(std::move(id)),
      m_title(std::move(title)),
      m_home(std::move(home)),
      m_environment(std::move(environment)),
      m_starter(starter ? std::move(starter)
                        : Starter([](const std::string& command, const std::string& folder,
                                     const Environment& environment, ShellCommand::OutputHandler onOutput,
                                     ShellCommand::ExitHandler onExit) {
                            return ShellCommand::start(command, folder, environment, std::move(onOutput),
                                                       std::move(onExit));
                          })),
      m_link(std::make_shared<Link>()),
      m_folder(m_home) {
  m_link->session = this;
}

TerminalSession::~TerminalSession() {
  {
    std::lock_guard lock(m_link->mutex);
    m_link->session = nullptr;
  }
  endCommands();
}

std::string TerminalSession::folderAsShown() const {
  if (m_folder == m_home) return "~";
  if (!m_home.empty() && m_home != "/" && m_folder.starts_with(m_home + "/")) {
    return "~" + m_folder.substr(m_home.size());
  }
  return m_folder;
}

void TerminalSession::submit(const std::string& line) {
  if (m_command) {
    m_command->write(line + "\n");
    return;
  }
  if (m_starting) {
    m_inputWhileStarting += line + "\n";
    return;
  }
  const std::string trimmed = tovik::text::trimSpacesAndTabs(line);
  if (trimmed.empty()) return;
  if (m_history.empty() || m_history.back() != trimmed) {
    m_history.push_back(trimmed);
    emit historyChanged();
  }
  if (trimmed == "clear") {
    clear();
    return;
  }
  if (trimmed == "exit") {
    if (m_onLeave) m_onLeave();  // may destroy this session: nothing may follow
    return;
  }

  startLineOnScreen();
  show(folderAsShown() + " $ " + trimmed + "\n");
  const uint64_t run = ++m_run;
  m_link->setRun(run);
  m_carry = UTF8Carry();
  m_askedToStop = false;
  m_starting = true;
  m_startIsLate = false;
  m_stopsWhileStarting = 0;
  m_inputWhileStarting.clear();
  m_endBeforeStart.reset();
  setRunning(true);

  // The callbacks run on the reader thread; they copy their arguments and post. The end's
  // folder is checked there too, within a limit.
  std::weak_ptr<Link> link = m_link;
  ShellCommand::OutputHandler onOutput = [link, run](std::string_view bytes) {
    if (auto strong = link.lock()) strong->addOutput(run, bytes);
  };
  ShellCommand::ExitHandler onExit = [link, run](int32_t status, std::optional<std::string> folder) {
    if (folder && !isFolderWithin(*folder, kFolderCheckLimit)) folder.reset();
    if (auto strong = link.lock()) {
      strong->post([run, status, folder](TerminalSession* session) { session->ended(run, status, folder); });
    }
  };
  // The spawn waits for the child's chdir, which a hung mount holds without end; the
  // thread is left to it, and a start that comes back after the tab moved on is killed.
  std::thread([starter = m_starter, link, run, trimmed, folder = m_folder, environment = m_environment(),
               onOutput = std::move(onOutput), onExit = std::move(onExit)]() mutable {
    auto result = starter(trimmed, folder, environment, std::move(onOutput), std::move(onExit));
    std::shared_ptr<ShellCommand> command = result ? std::move(*result) : nullptr;
    if (auto strong = link.lock()) strong->arrive(run, std::move(command));
    else if (command) command->signalGroup(SIGKILL);
  }).detach();

  QTimer::singleShot(kSlowStart, this, [this, run] { startIsLate(run); });
}

void TerminalSession::startIsLate(uint64_t run) {
  if (!m_starting || run != m_run) return;
  if (m_stopsWhileStarting > 0) {
    giveUpStart();
    return;
  }
  m_startIsLate = true;
  startLineOnScreen();
  show(folderAsShown() + kFolderDidNotAnswer);
}

void TerminalSession::giveUpStart() {
  m_starting = false;
  m_link->setRun(++m_run);
  startLineOnScreen();
  show(kNotStarted);
  setRunning(false);
}

void TerminalSession::started(uint64_t run, bool ok) {
  if (run != m_run || !m_starting) return;  // given up on meanwhile: the link killed it
  std::shared_ptr<ShellCommand> command = m_link->takeArrived();
  if (ok && !command) return;
  m_starting = false;
  if (!command) {
    show(kCouldNotStart);
    setRunning(false);
    return;
  }
  m_command = std::move(command);
  if (!m_inputWhileStarting.empty()) m_command->write(std::exchange(m_inputWhileStarting, {}));
  for (; m_stopsWhileStarting > 0; --m_stopsWhileStarting) stop();
  if (auto end = std::exchange(m_endBeforeStart, std::nullopt)) ended(run, end->first, end->second);
}

void TerminalSession::output(uint64_t run) {
  // Read into the screen a slice at a time: a flood of odd bytes takes long to read.
  Link::Output waiting = m_link->take(Link::kReadPerTurn);
  if (run != m_run) return;
  showOutput(waiting.bytes, waiting.dropped);
  setHidesTyping(m_command && m_command->hidesTyping());
}

void TerminalSession::showOutput(const std::string& bytes, bool dropped) {
  if (dropped) {
    // What went was never shown: the kept part starts afresh on its own line, outside any
    // sequence the dropped part may have ended.
    m_carry = UTF8Carry();
    m_screen.endSequence();
    startLineOnScreen();
  }
  show(m_carry.decode(bytes));
}

void TerminalSession::ended(uint64_t run, int32_t status, const std::optional<std::string>& folder) {
  if (run != m_run) return;
  if (m_starting) {
    m_endBeforeStart.emplace(status, folder);
    return;
  }
  if (m_link->waits()) {
    // Output still waiting comes before the end, a slice a turn as ever.
    output(run);
    QMetaObject::invokeMethod(this, [this, run, status, folder] { ended(run, status, folder); }, Qt::QueuedConnection);
    return;
  }
  // Bytes of a sequence the command never finished are shown, not lost.
  show(m_carry.finish());
  // A sequence the command left open would take in its end and every later command.
  m_screen.endSequence();
  keepIfLingering(std::move(m_command));
  m_command.reset();
  setRunning(false);
  setHidesTyping(false);
  // The reader thread has checked that the folder is still there.
  if (folder && *folder != m_folder) {
    m_folder = *folder;
    emit folderChanged();
  }
  if (status != 0) {
    startLineOnScreen();
    show("[exit " + std::to_string(status) + "]\n");
  }
}

void TerminalSession::keepIfLingering(std::shared_ptr<ShellCommand> command) {
  std::erase_if(m_lingering, [](const auto& earlier) { return !earlier->groupAlive(); });
  if (command && command->groupAlive()) m_lingering.push_back(std::move(command));
}

void TerminalSession::show(const std::string& text) {
  if (text.empty()) return;
  m_screen.takeAll(text);
  emit screenChanged();
}

void TerminalSession::startLineOnScreen() {
  if (!m_screen.currentIsEmpty()) show("\n");
}

void TerminalSession::stop() {
  if (m_starting) {
    if (m_startIsLate) giveUpStart();
    else ++m_stopsWhileStarting;
    return;
  }
  if (!m_command) return;
  if (m_command->isRunning()) m_command->signalGroup(m_askedToStop ? SIGKILL : SIGINT);
  m_askedToStop = true;
  // Output written before the stop is not worth the wait; what comes after is shown.
  m_link->dropWaiting();
}

void TerminalSession::endInput() {
  if (m_command) m_command->write(std::string_view("\x04", 1));
}

void TerminalSession::clear() {
  m_screen.clear();
  emit screenChanged();
}

std::optional<size_t> TerminalSession::earlier(std::optional<size_t> than) const {
  if (m_history.empty()) return std::nullopt;
  if (!than) return m_history.size() - 1;
  return *than == 0 ? 0 : *than - 1;
}

void TerminalSession::shutDown() {
  endCommands();
  setRunning(false);
  setHidesTyping(false);
}

void TerminalSession::endCommands() {
  m_starting = false;
  // The group is signalled even when the shell has ended: what it left running goes too.
  if (m_command) m_command->signalGroup(SIGKILL);
  for (const auto& earlier : m_lingering) earlier->signalGroup(SIGKILL);
  m_lingering.clear();
  m_command.reset();
  m_link->setRun(++m_run);
}

void TerminalSession::setRunning(bool running) {
  if (m_running == running) return;
  m_running = running;
  emit runningChanged();
}

void TerminalSession::setHidesTyping(bool hides) {
  if (m_hidesTyping == hides) return;
  m_hidesTyping = hides;
  emit hidesTypingChanged();
}

}  // namespace tovik::terminal
