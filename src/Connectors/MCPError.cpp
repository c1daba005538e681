/*
 * Turns an error into one plain sentence, built from the code and, for some codes, the status or
 * text.
 */
#include "Connectors/MCPError.h"

namespace tovik {

std::string MCPError::description() const {
  switch (code) {
    case Code::unauthorized:
      return "The service needs you to sign in again before it can do that.";
    case Code::unreachable:
      // A status is present only if the service answered at all.
      if (status) return "The service answered with HTTP status " + std::to_string(*status) + ".";
      return "The service could not be reached or did not answer in time.";
    case Code::server:
    case Code::toolFailed:
      return text;
    case Code::badReply:
      if (!text.empty()) return text;
      return "The service sent a reply that could not be read.";
    case Code::unknownTool:
      return "No connected service has that action.";
    case Code::cancelled:
      return "The call was cancelled.";
  }
  // Reached only by a value outside the enum.
  return "The service failed.";
}

}  // namespace tovik
