/*
 * Lets one running instance take over the arguments of later starts. start() tries an flock on
 * instance.lock: the winner listens on the Unix socket beside it, while a loser sends its
 * arguments through handOver() and, when that fails, waits for the lock to come free. On the
 * winner's side accept() registers each peer, and read() gathers its bytes, parses them at the end
 * of the stream, answers and calls onMessage. message() and parse() are the two ends of one
 * format: a header line, then one argument to a line.
 */
#include "TovikKit/shell/SingleInstance.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include "AssistantCore/Log.h"
#include "AssistantCore/Text.h"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "tovik-open 1\n";
constexpr std::string_view kAnswer = "ok\n";

std::error_code lastError() { return {errno, std::generic_category()}; }

std::optional<sockaddr_un> address(const fs::path& socket) {
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // The path and its closing zero must both fit: with the 108 bytes of Linux's sun_path, 107
  // characters are the most.
  if (path.size() >= sizeof(where.sun_path)) return std::nullopt;
  std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
  return where;
}

// The private folder: made 0700 when missing; an existing one must be ours, a real folder,
// and reachable by nobody else.
bool privateFolder(const fs::path& folder) {
  // Only the last folder is made, so its parent must exist. lstat does not follow a symbolic link,
  // so a link in the folder's place fails the S_ISDIR test.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::optional<fs::path> SingleInstance::socketPath(std::optional<fs::path> runtime) {
  if (!runtime) {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (!value || !*value) return std::nullopt;
    runtime = fs::path(value);
  }
  if (!runtime->is_absolute()) return std::nullopt;
  return *runtime / "tovik" / "instance.sock";
}

std::optional<fs::path> SingleInstance::dataHomeSocket(const fs::path& dataHome) {
  if (!dataHome.is_absolute()) return std::nullopt;
  std::error_code error;
  // privateFolder makes just the one folder .instance, so the data home above it must be there
  // first.
  fs::create_directories(dataHome, error);
  if (error) return std::nullopt;
  return dataHome / ".instance" / "instance.sock";
}

std::optional<fs::path> SingleInstance::place(const fs::path& dataHome) { return dataHomeSocket(dataHome); }

std::optional<std::string> SingleInstance::message(const std::vector<std::string>& arguments) {
  if (arguments.size() > kMaxArguments) return std::nullopt;
  std::string bytes(kHeader);
  for (const std::string& argument : arguments) {
    // A newline ends an argument and parse refuses a zero byte, so an argument with either cannot
    // be carried and the whole message is given up.
    if (argument.find('\n') != std::string::npos || argument.find('\0') != std::string::npos) return std::nullopt;
    bytes += argument;
    bytes += '\n';
  }
  if (bytes.size() > kMaxMessage) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::string>> SingleInstance::parse(std::string_view bytes) {
  if (bytes.size() > kMaxMessage || !bytes.starts_with(kHeader) || !bytes.ends_with('\n')) return std::nullopt;
  if (bytes.find('\0') != std::string_view::npos || text::validUTF8(bytes) != bytes) return std::nullopt;
  std::vector<std::string> arguments;
  bytes.remove_prefix(kHeader.size());
  while (!bytes.empty()) {
    // The bytes end with a newline, so find always succeeds here.
    const size_t end = bytes.find('\n');
    arguments.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    if (arguments.size() > kMaxArguments) return std::nullopt;
  }
  return arguments;
}

// Sends the bytes to the lock's holder and waits for its answer, with one deadline shared by
// connecting, sending and receiving. A message that parse refuses is closed without an answer,
// which reads here as zero bytes and ends as a protocol error.
std::expected<void, std::error_code> handOver(const fs::path& socket, const std::string& bytes,
                                              std::chrono::milliseconds limit) {
  using namespace std::chrono;
  const auto where = address(socket);
  if (!where) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  const auto deadline = steady_clock::now() + limit;
  // Each step waits only for what is left of the limit; a zero wait would mean forever.
  auto waitLeft = [deadline](int fd) {
    const auto left = duration_cast<microseconds>(deadline - steady_clock::now());
    if (left <= microseconds(0)) return false;
    // With 2,500,000 microseconds left the wait is 2 s and 500,000 µs; with exactly 3,000,000 it
    // is 3 s and 1 µs, since the remainder is raised to at least 1.
    const timeval wait{.tv_sec = static_cast<time_t>(left.count() / 1000000),
                       .tv_usec = static_cast<suseconds_t>(std::max<long long>(left.count() % 1000000, 1))};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return true;
  };
  auto timedOut = [] {
    // A socket timeout shows as EAGAIN and becomes timed_out here. This reads errno, so it must
    // run before close or another call can change it.
    return errno == EAGAIN || errno == EWOULDBLOCK ? std::make_error_code(std::errc::timed_out) : lastError();
  };
  int fd = -1;
  auto fail = [&fd](std::error_code code) {
    if (fd >= 0) ::close(fd);
    return std::unexpected(code);
  };
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(lastError());
    if (!waitLeft(fd)) return fail(std::make_error_code(std::errc::timed_out));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*where), sizeof *where) == 0) break;
    const std::error_code error = timedOut();
    ::close(fd);
    fd = -1;
    // The holder of the lock may not listen yet: look again shortly, within the limit.
    const bool notYet = error == std::errc::no_such_file_or_directory || error == std::errc::connection_refused;
    if (!notYet || steady_clock::now() + milliseconds(50) >= deadline) return std::unexpected(error);
    std::this_thread::sleep_for(milliseconds(50));
  }
  // send may take only part of the bytes, so the loop goes on from what was sent. The shutdown
  // after it marks the end of the message: the other side goes on reading until it sees the end of
  // the stream.
  for (size_t sent = 0; sent < bytes.size();) {
    if (!waitLeft(fd)) return fail(std::make_error_code(std::errc::timed_out));
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) return fail(timedOut());
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char answer[8];
  if (!waitLeft(fd)) return fail(std::make_error_code(std::errc::timed_out));
  const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
  if (n < 0) return fail(timedOut());
  if (std::string_view(answer, static_cast<size_t>(n)) != kAnswer) {
    return fail(std::make_error_code(std::errc::protocol_error));
  }
  ::close(fd);
  return {};
}

SingleInstance::SingleInstance(fs::path socket, QObject* parent) : QObject(parent), m_socket(std::move(socket)) {}

SingleInstance::~SingleInstance() { close(); }

// Decides the part of this start: primary holds the lock and listens, alone runs without
// listening, handedOver means the running instance has answered, and unanswered means that neither
// an answer nor the lock was to be had.
SingleInstance::Role SingleInstance::start(const std::vector<std::string>& arguments,
                                           std::chrono::milliseconds endWait, std::chrono::milliseconds handOverLimit) {
  using namespace std::chrono;
  if (!privateFolder(m_socket.parent_path())) {
    log().warn("No private folder for the instance socket; running without it");
    return Role::alone;
  }
  const auto locked = lock();
  if (!locked) {
    log().warn("The instance lock could not be opened ({}); running without it", locked.error().message());
    return Role::alone;
  }
  // The lock's holder runs even when it cannot listen: a later start must not run beside it.
  if (*locked) return listen() ? Role::primary : Role::alone;
  // Arguments that cannot be carried are left out: the bare header still reaches the running
  // instance, which gets an empty list.
  const auto bytes = message(arguments).value_or(std::string(kHeader));
  const auto sent = handOver(m_socket, bytes, handOverLimit);
  if (sent) return Role::handedOver;
  log().warn("Tovik already runs but did not answer ({}); waiting for it to end", sent.error().message());
  // The lock dies with its holder; no call tells of that, so it is tried again now and then.
  const auto deadline = steady_clock::now() + endWait;
  while (steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(50), deadline - steady_clock::now()));
    const auto taken = lock();
    if (!taken) break;
    if (*taken) {
      log().info("The running Tovik ended; this start goes on");
      return listen() ? Role::primary : Role::alone;
    }
  }
  return Role::unanswered;
}

// Gives true with the lock in m_lock, false when it is not to be had now, and an error when it
// could not be tried. The lock lasts while its descriptor is open, so m_lock stays open until
// close().
std::expected<bool, std::error_code> SingleInstance::lock() {
  const fs::path file = m_socket.parent_path() / "instance.lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(lastError());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::error_code error = lastError();
    ::close(fd);
    if (error == std::errc::resource_unavailable_try_again || error == std::errc::operation_would_block) return false;
    return std::unexpected(error);
  }
  // A holder removes the file as it quits; a lock on a file no longer at its place is nobody's.
  struct stat held{}, placed{};
  if (::fstat(fd, &held) != 0 || ::stat(file.c_str(), &placed) != 0 || held.st_ino != placed.st_ino ||
      held.st_dev != placed.st_dev) {
    ::close(fd);
    return false;
  }
  m_lock = fd;
  return true;
}

bool SingleInstance::listen() {
  const auto where = address(m_socket);
  if (!where) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Only the lock's holder gets here: a socket left behind is an ended instance's.
  struct stat info{};
  // Anything but a socket at this path is left alone; bind then fails and so does listen().
  if (::lstat(m_socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(m_socket.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*where), sizeof *where) != 0 || ::listen(fd, kMaxPeers) != 0) {
    ::close(fd);
    return false;
  }
  ::chmod(m_socket.c_str(), 0600);
  m_listener = fd;
  m_acceptor = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(m_acceptor, &QSocketNotifier::activated, this, [this] { accept(); });
  return true;
}

void SingleInstance::accept() {
  for (;;) {
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies the peer's user id, so a connection from another user is closed before a
    // byte is read. One beyond kMaxPeers is closed in the same way.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid() ||
        static_cast<int>(m_peers.size()) >= kMaxPeers) {
      ::close(fd);
      continue;
    }
    Peer& state = m_peers[fd];
    state.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(state.notifier, &QSocketNotifier::activated, this, [this, fd] { read(fd); });
    state.timer = new QTimer(this);
    state.timer->setSingleShot(true);
    connect(state.timer, &QTimer::timeout, this, [this, fd] { drop(fd); });
    // Started once and not renewed by incoming bytes, so a slow sender is dropped when kTimeLimit
    // is over, however often it writes.
    state.timer->start(kTimeLimit);
  }
}

void SingleInstance::read(int fd) {
  auto found = m_peers.find(fd);
  if (found == m_peers.end()) return;
  Peer& peer = found->second;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      peer.received.append(buffer, static_cast<size_t>(n));
      if (peer.received.size() > kMaxMessage) return drop(fd);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more later
    break;                                                           // the peer finished (or failed)
  }
  auto arguments = parse(peer.received);
  // The answer goes out before onMessage runs, so the sender does not wait for the callback.
  // Whether the answer could be sent makes no difference to the message, which is delivered all
  // the same.
  if (arguments) (void)::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
  drop(fd);
  if (arguments && onMessage) onMessage(std::move(*arguments));
}

// Can run inside a signal of the peer's own notifier or timer, so both are deleted later, not at
// once. The notifier is switched off before the descriptor is closed, since the system may give
// the same number to a new connection.
void SingleInstance::drop(int fd) {
  auto found = m_peers.find(fd);
  if (found == m_peers.end()) return;
  found->second.notifier->setEnabled(false);
  found->second.notifier->deleteLater();
  found->second.timer->stop();
  found->second.timer->deleteLater();
  m_peers.erase(found);
  ::close(fd);
}

// Removes only what this object holds: without a listener the socket file stays, and without the
// lock the lock file stays, so a start that handed its arguments over does not disturb the running
// one. With both descriptors at -1 a second call does nothing.
void SingleInstance::close() {
  while (!m_peers.empty()) drop(m_peers.begin()->first);
  if (m_listener >= 0) {
    delete m_acceptor;
    m_acceptor = nullptr;
    ::close(m_listener);
    m_listener = -1;
    ::unlink(m_socket.c_str());
  }
  // After the socket is gone, so the next holder never finds ours. The file goes too: a child
  // forked before and stuck short of its exec keeps a copy of this lock for as long as it is
  // stuck, and the next start must take a lock of its own.
  if (m_lock >= 0) {
    ::unlink((m_socket.parent_path() / "instance.lock").c_str());
    ::close(m_lock);
    m_lock = -1;
  }
}

}  // namespace tovik
