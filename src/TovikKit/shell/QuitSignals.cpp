#include "TovikKit/shell/QuitSignals.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include <utility>

#include "AssistantCore/Log.h"

namespace tovik {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT};
// The handler may only write to a pipe; the main loop reads it.
int g_pipe[2] = {-1, -1};

void handle(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe already holds a wake-up; nothing is lost by dropping this one.
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent) : QObject(parent), m_quit(std::move(quit)) {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    log().error("quit signals: no pipe: {}", errno);
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::arrived);
  struct sigaction action = {};
  action.sa_handler = handle;
  sigemptyset(&action.sa_mask);
  // Reset on the first delivery: a second signal during a quit that hangs ends the process.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals() {
  for (int signal : kSignals) ::signal(signal, SIG_DFL);
  if (g_pipe[0] >= 0) ::close(g_pipe[0]);
  if (g_pipe[1] >= 0) ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::arrived() {
  unsigned char bytes[16];
  while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    log().info("quit signal {} received: quitting", static_cast<int>(bytes[0]));
  }
  if (!m_loopRuns) {
    m_held = true;
    return;
  }
  if (m_quit) m_quit();
}

void QuitSignals::quitOnceTheLoopRuns() {
  QTimer::singleShot(0, this, [this] {
    m_loopRuns = true;
    if (std::exchange(m_held, false) && m_quit) m_quit();
  });
}

}  // namespace tovik
