#pragma once
// PrivateAccess: the one gate for items the user keeps privately. A confirmation of the
// device owner opens private items app-wide for 600 seconds, measured on a steady clock so
// that setting the wall clock back never holds the gate open; lock() closes the gate at once
// (the shell calls it when the screen locks or the machine or its displays go to sleep).
// When the 600 seconds end, the gate closes and tells its observers, so private words shown
// go at once rather than at the next redraw.
// Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovik {

class PrivateAccess {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Asks the device owner with the reason shown in the prompt; calls `done` once with
  // whether the owner confirmed (a failed check is false).
  using OwnerConfirm = std::function<void(const std::string& reason, std::function<void(bool)> done)>;
  // Runs `step` on the main thread after `delay`; by default a timer of the application.
  using Later = std::function<void(std::chrono::milliseconds delay, std::function<void()> step)>;

  static constexpr std::chrono::seconds openFor{600};
  static constexpr const char* reason = "open what you keep privately";

  explicit PrivateAccess(OwnerConfirm confirm, Clock now = nullptr, Later later = nullptr);

  bool isOpen() const;
  // Calls `done` with whether private items are open afterwards. While open it answers true
  // at once, without a prompt and without renewing the window.
  void unlock(const std::string& reason, std::function<void(bool)> done);
  void lock();

  // Told whenever the gate opens or closes, the end of the 600 seconds included.
  std::function<void()> onChange;

 private:
  void set(std::optional<std::chrono::steady_clock::time_point> at);
  // Closes the gate once the window of the confirmation at `at` has passed.
  void closeWhenLapsed(std::chrono::steady_clock::time_point at);

  OwnerConfirm m_confirm;
  Clock m_now;
  Later m_later;
  std::optional<std::chrono::steady_clock::time_point> m_openedAt;
  // Steps scheduled by m_later hold it weakly: none runs once the gate is gone.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace tovik
