#include "TovikKit/transcript/PathChecks.h"

#include <sys/stat.h>

namespace tovik {

PathChecks::PathChecks() : PathChecks(Options{}) {}

PathChecks::PathChecks(Options options) : m_options(std::move(options)) {}

PathChecks& PathChecks::shared() {
  static PathChecks instance;
  return instance;
}

bool PathChecks::exists(const std::string& path) {
  const auto now = m_options.now ? m_options.now() : Clock::now();
  {
    std::lock_guard lock(m_mutex);
    if (auto it = m_answers.find(path); it != m_answers.end() && now - it->second.at < keepFor) return it->second.exists;
  }
  // The disk is asked without the lock held.
  struct stat st{};
  bool found = !path.empty() && ::stat(path.c_str(), &st) == 0;
  std::lock_guard lock(m_mutex);
  if (m_answers.size() > kMaxAnswers) m_answers.clear();
  m_answers[path] = Answer{found, now};
  return found;
}

}  // namespace tovik
