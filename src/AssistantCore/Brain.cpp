/*
 * Renders a BrainError as one line by its kind, adding `text` only for kinds whose detail is
 * shown.
 */
#include "Brain.h"

namespace tovik {

std::string BrainError::description() const {
  switch (kind) {
    case Kind::missingAPIKey: return "missing API key for " + text;
    case Kind::unreachable: return "unreachable: " + text;
    case Kind::modelNotInstalled: return "model not installed: " + text;
    case Kind::accessDenied: return "access denied: " + text;
    // `text` is left out here, so timedOut() reads just "transient failure", while status 503
    // gives "transient failure (HTTP 503)".
    case Kind::transient: return "transient failure" + (status ? " (HTTP " + std::to_string(*status) + ")" : std::string());
    case Kind::badResponse: return "bad response: " + text;
    case Kind::unauthorized: return "unauthorized";
    case Kind::refused: return "refused";
    case Kind::contextTooLong: return "context too long";
  }
  return "unknown";
}

}  // namespace tovik
