#pragma once
// PrivateAccess: the one gate for items the user keeps privately. A confirmation of the
// device owner opens private items app-wide for 600 seconds; lock() closes the gate at once
// (the shell calls it when the screen locks or the machine or its displays go to sleep).
// Main thread only.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tovik {

class PrivateAccess {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Asks the device owner with the reason shown in the prompt; calls `done` once with
  // whether the owner confirmed (a failed check is false).
  using OwnerConfirm = std::function<void(const std::string& reason, std::function<void(bool)> done)>;

  static constexpr std::chrono::seconds openFor{600};
  static constexpr const char* reason = "open what you keep privately";

  explicit PrivateAccess(OwnerConfirm confirm, Clock now = nullptr);

  bool isOpen() const;
  // Calls `done` with whether private items are open afterwards. While open it answers true
  // at once, without a prompt and without renewing the window.
  void unlock(const std::string& reason, std::function<void(bool)> done);
  void lock();

  // Told whenever the moment of the last confirmation changes (not when the window lapses).
  std::function<void()> onChange;

 private:
  void set(std::optional<std::chrono::system_clock::time_point> at);

  OwnerConfirm m_confirm;
  Clock m_now;
  std::optional<std::chrono::system_clock::time_point> m_openedAt;
};

}  // namespace tovik
