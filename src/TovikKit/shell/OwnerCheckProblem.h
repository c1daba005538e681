#pragma once
// OwnerCheckProblem: why the owner check could not be made at all (as against the owner
// refusing or cancelling), and the one sentence the asking window shows for it, saying what
// to do. Plain values; thread-safe.

#include <optional>
#include <string>

namespace tovik {

enum class OwnerCheckProblem {
  noSystemBus,    // no system message bus to reach polkit on
  noPolkit,       // nobody owns polkit's name on the bus
  unknownAction,  // polkit does not know our action: its file is not installed
  noAgent,        // polkit would ask, but no authentication agent runs in the session
  noAnswer,       // the prompt stayed unanswered until the time limit
  failed,         // any other polkit or bus error
};

// The sentence for `problem`; `detail` (a bus error's name) is added to a `failed` one.
std::string ownerCheckSentence(OwnerCheckProblem problem, const std::string& detail = {});

// The problem a polkit error reply names; none for a cancellation (the owner's own doing).
std::optional<OwnerCheckProblem> ownerCheckProblemOf(const std::string& errorName, const std::string& message);

// An owner check's outcome: confirmed only on polkit's explicit yes; `problem` is set when the
// check could not be made, never when the owner said no.
struct OwnerAnswer {
  bool confirmed = false;
  std::optional<OwnerCheckProblem> problem;
  std::string detail;

  std::optional<std::string> sentence() const {
    if (!problem) return std::nullopt;
    return ownerCheckSentence(*problem, detail);
  }
};

}  // namespace tovik
