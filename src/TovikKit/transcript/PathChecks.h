#pragma once
// A short-lived memory of "does this path exist?" answers, so that a reply redrawn many
// times a second touches the disk at most once per path every 5 seconds. The map is
// emptied as a whole once it holds more than 4,000 answers. Thread-safe (one lock).

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tovik {

class PathChecks {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // The current time; the steady clock when empty.
    std::function<Clock::time_point()> now;
  };

  static constexpr std::chrono::duration<double> keepFor{5.0};
  static constexpr size_t kMaxAnswers = 4000;

  PathChecks();
  explicit PathChecks(Options options);

  // The one instance the chat uses for the life of the app.
  static PathChecks& shared();

  // Whether anything (a file, a folder, the target of a link) exists at the path; from
  // memory when the answer is younger than keepFor.
  bool exists(const std::string& path);

 private:
  struct Answer {
    bool exists = false;
    Clock::time_point at;
  };

  const Options m_options;
  // Guards m_answers.
  std::mutex m_mutex;
  std::unordered_map<std::string, Answer> m_answers;
};

}  // namespace tovik
