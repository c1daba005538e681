#pragma once
// SingleInstance: one running Tovik per user. The first start listens on a local socket in a
// private folder ("tovik", mode 0700) of $XDG_RUNTIME_DIR; a later start connects, hands over
// its arguments (sign-in links) and exits.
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
  static constexpr int kMaxPeers = 8;

  // The socket's place: <runtime>/tovik/instance.sock. `runtime` defaults to
  // $XDG_RUNTIME_DIR; none when that is unset or not absolute.
  static std::optional<std::filesystem::path> socketPath(std::optional<std::filesystem::path> runtime = {});

  // The message that carries `arguments`; none when they do not fit the limits.
  static std::optional<std::string> message(const std::vector<std::string>& arguments);
  // The arguments of a received message; none when it is malformed or too large.
  static std::optional<std::vector<std::string>> parse(std::string_view bytes);

  enum class Role { primary, handedOver, alone };

  // Listens when no instance runs (primary), or hands `arguments` to the running one
  // (handedOver). `alone`: no private folder could be had; the app runs without the socket.
  explicit SingleInstance(std::filesystem::path socket, QObject* parent = nullptr);
  ~SingleInstance() override;
  Role start(const std::vector<std::string>& arguments);
  // Stops listening and removes the socket (before a relaunch).
  void close();

  // The arguments another start handed over (may be empty: the app was opened again).
  std::function<void(std::vector<std::string>)> onMessage;

 private:
  struct Peer {
    QSocketNotifier* notifier = nullptr;
    QTimer* timer = nullptr;
    std::string received;
  };
  bool listen();
  void accept();
  void read(int fd);
  void drop(int fd);

  const std::filesystem::path m_socket;
  int m_listener = -1;
  QSocketNotifier* m_acceptor = nullptr;
  std::map<int, Peer> m_peers;
};

// Sends `bytes` to the socket and waits for the short answer, within the time limit.
// Errors: the errno of the failed step (ETIMEDOUT when no answer came in time).
std::expected<void, std::error_code> handOver(const std::filesystem::path& socket, const std::string& bytes,
                                              std::chrono::milliseconds limit);

}  // namespace tovik
