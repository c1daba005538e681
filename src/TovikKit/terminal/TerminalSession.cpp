#include "TovikKit/terminal/TerminalSession.h"

#include <signal.h>

#include <QMetaObject>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "AssistantCore/Text.h"

namespace tovik::terminal {

// The command threads post to the session through this link; the session clears it when it
// goes, under the lock, so nothing is posted to an object being destroyed. Qt drops events
// already posted to an object when it is destroyed.
//
// Output is posted only while less than kPendingLimit bytes wait for the main thread: the
// reader then stops reading the terminal, and a command that writes faster than the screen
// takes it blocks, as in any terminal.
struct TerminalSession::Link {
  static constexpr size_t kPendingLimit = 64 * 1024;

  std::mutex mutex;
  std::condition_variable drained;
  // Guarded by mutex:
  TerminalSession* session = nullptr;
  uint64_t run = 0;    // the session's current command; older ones never wait
  size_t pending = 0;  // output bytes posted and not yet shown

  // Queues `work(session)` on the main thread while the session lives.
  template <typename F>
  void post(F work) {
    std::lock_guard lock(mutex);
    postLocked(std::move(work));
  }

  // Posts `bytes` of output of `forRun` with `work`, first waiting until the main thread
  // has caught up, the session has moved on to another command, or is gone.
  template <typename F>
  void postOutput(uint64_t forRun, size_t bytes, F work) {
    std::unique_lock lock(mutex);
    drained.wait(lock, [&] { return session == nullptr || run != forRun || pending < kPendingLimit; });
    pending += bytes;
    postLocked(std::move(work));
  }

  // Called on the main thread for each output chunk delivered.
  void shown(size_t bytes) {
    {
      std::lock_guard lock(mutex);
      pending -= std::min(pending, bytes);
    }
    drained.notify_all();
  }

  void setRun(uint64_t current) {
    {
      std::lock_guard lock(mutex);
      run = current;
    }
    drained.notify_all();
  }

 private:
  template <typename F>
  void postLocked(F work) {
    if (TerminalSession* target = session) {
      QMetaObject::invokeMethod(target, [target, work = std::move(work)] { work(target); }, Qt::QueuedConnection);
    }
  }
};

TerminalSession::TerminalSession(std::string id, std::string title, std::string home,
                                 EnvironmentSource environment, QObject* parent)
    : QObject(parent),
      m_id(std::move(id)),
      m_title(std::move(title)),
      m_home(std::move(home)),
      m_environment(std::move(environment)),
      m_link(std::make_shared<Link>()),
      m_folder(m_home) {
  m_link->session = this;
}

TerminalSession::~TerminalSession() {
  {
    std::lock_guard lock(m_link->mutex);
    m_link->session = nullptr;
  }
  m_link->drained.notify_all();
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

  // The callbacks run on the reader thread; they copy their arguments and post.
  std::weak_ptr<Link> link = m_link;
  auto started = ShellCommand::start(
      trimmed, m_folder, m_environment(),
      [link, run](std::string_view bytes) {
        if (auto strong = link.lock()) {
          strong->postOutput(run, bytes.size(), [run, copy = std::string(bytes)](TerminalSession* session) {
            session->output(run, copy);
          });
        }
      },
      [link, run](int32_t status, std::optional<std::string> folder) {
        if (auto strong = link.lock()) {
          strong->post([run, status, folder](TerminalSession* session) { session->ended(run, status, folder); });
        }
      });
  if (!started) {
    show(kCouldNotStart);
    return;
  }
  m_command = std::move(*started);
  setRunning(true);
}

void TerminalSession::output(uint64_t run, const std::string& bytes) {
  m_link->shown(bytes.size());
  if (run != m_run) return;
  show(m_carry.decode(bytes));
  setHidesTyping(m_command && m_command->hidesTyping());
}

void TerminalSession::ended(uint64_t run, int32_t status, const std::optional<std::string>& folder) {
  if (run != m_run) return;
  // Bytes of a sequence the command never finished are shown, not lost.
  show(m_carry.finish());
  keepIfLingering(std::move(m_command));
  m_command.reset();
  setRunning(false);
  setHidesTyping(false);
  std::error_code error;
  if (folder && std::filesystem::is_directory(*folder, error) && *folder != m_folder) {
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
  if (!m_command) return;
  if (m_command->isRunning()) m_command->signalGroup(m_askedToStop ? SIGKILL : SIGINT);
  m_askedToStop = true;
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
