/*
 * Turns a polkit check that could not be made into words for the user. One function sorts a bus
 * error, first by its name and then by its message text, into a problem value or none; the other
 * gives the sentence for such a value, which OwnerAnswer::sentence fetches. Both work from their
 * arguments alone and keep no state.
 */
#include "TovikKit/shell/OwnerCheckProblem.h"

namespace tovik {

std::string ownerCheckSentence(OwnerCheckProblem problem, const std::string& detail) {
  switch (problem) {
    case OwnerCheckProblem::noSystemBus:
      return "Tovik could not ask you to confirm because the system message bus is not running; restart the "
             "computer, then try again.";
    case OwnerCheckProblem::noPolkit:
      return "Tovik could not ask you to confirm because polkit is not running; install or start polkit "
             "(the policykit-1 package), then try again.";
    case OwnerCheckProblem::unknownAction:
      return "Tovik could not ask you to confirm because its permission is not installed; reinstall Tovik, "
             "then try again.";
    case OwnerCheckProblem::noAgent:
      return "Tovik could not ask you to confirm because no password prompt runs in this session; start your "
             "desktop's authentication agent (such as polkit-gnome), then try again.";
    case OwnerCheckProblem::noAnswer:
      return "The request to confirm it is you went unanswered; try again.";
    case OwnerCheckProblem::failed:
      return "Tovik could not ask you to confirm (" + (detail.empty() ? std::string("no reason given") : detail) +
             "); try again, or log out and in again if it keeps failing.";
  }
  // Reached only by a value outside the enum; with no default case, a compiler can warn when a new
  // problem has no sentence.
  return {};
}

std::optional<OwnerCheckProblem> ownerCheckProblemOf(const std::string& errorName, const std::string& message) {
  // None means only that there is nothing to explain, not that the owner confirmed.
  if (errorName == "org.freedesktop.PolicyKit1.Error.Cancelled") return std::nullopt;
  if (errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      errorName == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return OwnerCheckProblem::noPolkit;
  }
  if (errorName == "org.freedesktop.DBus.Error.NoReply" || errorName == "org.freedesktop.DBus.Error.Timeout") {
    return OwnerCheckProblem::noAnswer;
  }
  if (errorName == "org.freedesktop.DBus.Error.Disconnected") return OwnerCheckProblem::noSystemBus;
  // polkitd answers an action it has no file for with a plain failure that says so.
  if (message.find("not registered") != std::string::npos) return OwnerCheckProblem::unknownAction;
  // No branch gives noAgent, so an unrecognised error ends here as failed.
  return OwnerCheckProblem::failed;
}

}  // namespace tovik
