#pragma once
// A short-lived memory of "does this path exist?" answers, so that a reply redrawn many
// times a second touches the disk at most once per path every 5 seconds. The map is
// emptied as a whole once it holds more than 4,000 answers. Thread-safe (one lock).
//
// The disk is asked on threads of this class's own: a path on a mount whose server went
// away can block its stat for as long as the mount hangs, and the caller (the GUI thread,
// building a reply's links) must never wait on that. A caller waits at most `kWait` for a
// new answer, and not at all while another check is already that late; a path still
// unanswered counts as absent (its words stay plain text) until its answer lands.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tovik {

class PathChecks {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // The current time; the steady clock when empty.
    std::function<Clock::time_point()> now;
    // Whether something is at the path, asked of the disk; stat(2) when empty.
    std::function<bool(const std::string&)> ask;
  };

  static constexpr std::chrono::duration<double> keepFor{5.0};
  static constexpr size_t kMaxAnswers = 4000;
  // The longest a caller waits for the disk's answer.
  static constexpr std::chrono::milliseconds kWait{25};
  // Threads asking the disk at once; one stuck on a hung mount takes one of them for good.
  static constexpr int kMaxAskers = 16;

  PathChecks();
  explicit PathChecks(Options options);
  ~PathChecks();
  PathChecks(const PathChecks&) = delete;
  PathChecks& operator=(const PathChecks&) = delete;

  // The one instance the chat uses for the life of the app.
  static PathChecks& shared();

  // Whether anything (a file, a folder, the target of a link) exists at the path; from
  // memory when the answer is younger than keepFor. False while the disk has not answered.
  bool exists(const std::string& path);

 private:
  struct State;
  // Shared with the asking threads, which may outlive this object on a hung mount.
  std::shared_ptr<State> m_state;
};

}  // namespace tovik
