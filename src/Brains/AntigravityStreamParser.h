#pragma once
// AntigravityStreamParser: reads the JSON lines that the Antigravity program prints and
// tells its host what happened, in the signals of the Claude Code parser (never `paused`).
// One parser per run; not thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brains/ClaudeCodeStream.h"

namespace tovik {

class AntigravityStreamParser {
 public:
  static constexpr std::string_view stoppedEarly = "Antigravity stopped before it finished the reply.";
  static constexpr std::string_view permissionRefusal =
      "Antigravity wanted to do something its own permission settings don't allow. Allow it in Antigravity, or ask "
      "in another way.";

  // The signals of one output line, in order; none for a line that is not JSON.
  std::vector<ClaudeCodeSignal> consume(std::string_view line);
  // The failure a failure text of the program stands for.
  static BrainError error(std::string_view text);

  const std::optional<std::string>& conversationID() const { return m_conversationID; }

 private:
  std::optional<std::string> m_conversationID;
  std::optional<double> m_lastStep;
  bool m_endedWithBreak = true;
};

}  // namespace tovik
