#pragma once
// SingleInstance: one running Tovik per data home. The primary is the start that holds an
// exclusive lock (flock) on "instance.lock" in a private folder (mode 0700) of the data home;
// the lock dies with its holder, so a crashed instance never blocks the next. The primary
// listens on a local socket beside the lock; a later start connects, hands over its arguments
// (sign-in links) and exits. A socket is removed only by the lock's holder, so a busy primary
// never loses its socket to a later start.
//
// The listener takes a message only from a peer of the same user (checked with the socket's
// peer credentials), only up to kMaxMessage bytes and only within kTimeLimit; anything else
// is dropped without a word. The message is "tovik-open 1\n" and one argument per line.
// Main thread only (the listener runs on the Qt event loop).

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <QObject>

class QSocketNotifier;
class QTimer;

namespace tovik {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  static constexpr size_t kMaxMessage = 4096;
  static constexpr size_t kMaxArguments = 16;
  static constexpr std::chrono::milliseconds kTimeLimit{2000};
  // How long a later start waits for the running one to take its arguments. The running one
  // answers from its event loop, which the launch holds up while it waits for the keyring and
  // the first key: this is longer than every such wait.
  static constexpr std::chrono::milliseconds kHandOverLimit{15000};
  static constexpr int kMaxPeers = 8;
  // How long a start that got no answer waits for the running one to end (it may be quitting:
  // it holds the lock until its last step, but answers no more) before giving up.
  static constexpr std::chrono::milliseconds kEndWait{10000};

  // The socket's place: <runtime>/tovik/instance.sock. `runtime` defaults to
  // $XDG_RUNTIME_DIR; none when that is unset or not absolute.
  static std::optional<std::filesystem::path> socketPath(std::optional<std::filesystem::path> runtime = {});
  // The place in the data home: <dataHome>/.instance/instance.sock. Makes the data home when it
  // is missing; none when it is not absolute or cannot be made.
  static std::optional<std::filesystem::path> dataHomeSocket(const std::filesystem::path& dataHome);
  // Where a start of the program takes the lock and listens: always in the data home, whatever
  // the environment holds, so a start with $XDG_RUNTIME_DIR and one without (su, cron, env -i)
  // meet at one lock rather than both writing the data home.
  static std::optional<std::filesystem::path> place(const std::filesystem::path& dataHome);

  // The message that carries `arguments`; none when they do not fit the limits.
  static std::optional<std::string> message(const std::vector<std::string>& arguments);
  // The arguments of a received message; none when it is malformed or too large.
  static std::optional<std::vector<std::string>> parse(std::string_view bytes);

  enum class Role { primary, handedOver, unanswered, alone };

  // Listens when no instance runs (primary), or hands `arguments` to the running one
  // (handedOver). An instance that holds the lock but does not take the arguments within
  // kHandOverLimit is waited for: when it ends within kEndWait this start becomes the primary,
  // else it is `unanswered` and must not run. `alone`: no private folder or lock could be had;
  // the app runs without the socket.
  explicit SingleInstance(std::filesystem::path socket, QObject* parent = nullptr);
  ~SingleInstance() override;
  Role start(const std::vector<std::string>& arguments, std::chrono::milliseconds endWait = kEndWait,
             std::chrono::milliseconds handOverLimit = kHandOverLimit);
  // Stops listening, removes the socket and lets go of the lock (before a relaunch).
  void close();

  // The arguments another start handed over (may be empty: the app was opened again).
  std::function<void(std::vector<std::string>)> onMessage;

 private:
  struct Peer {
    QSocketNotifier* notifier = nullptr;
    QTimer* timer = nullptr;
    std::string received;
  };
  // Whether this start took the lock; false when another holds it. Errors: opening the file.
  std::expected<bool, std::error_code> lock();
  bool listen();
  void accept();
  void read(int fd);
  void drop(int fd);

  const std::filesystem::path m_socket;
  // Held from a successful lock() until close(); its end releases the lock.
  int m_lock = -1;
  int m_listener = -1;
  QSocketNotifier* m_acceptor = nullptr;
  std::map<int, Peer> m_peers;
};

// Sends `bytes` to the socket and waits for the short answer, all within `limit`. A socket
// not there yet (the primary is still starting) is tried again until the limit.
// Errors: the errno of the failed step (ETIMEDOUT when no answer came in time).
std::expected<void, std::error_code> handOver(const std::filesystem::path& socket, const std::string& bytes,
                                              std::chrono::milliseconds limit);

}  // namespace tovik
