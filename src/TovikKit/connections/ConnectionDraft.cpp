/*
 * Checks the form of a new connection and words its sign-in failures and status for the user.
 * problem() stops at the first fault, in the order name, duplicate name, then command or address,
 * so one sentence is shown at a time. The functions of ConnectionMessages map an error code or a
 * status kind to a sentence and keep no state.
 */
#include "TovikKit/connections/ConnectionDraft.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "AssistantCore/Text.h"
#include "Connectors/ConnectionAddress.h"

namespace tovik {

namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  // Full Unicode case folding, not just ASCII: "JIRA" equals "Jira", and "STRASSE" equals
  // "straße".
  return icu::UnicodeString::fromUTF8(a).caseCompare(icu::UnicodeString::fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace

std::optional<std::string> ConnectionDraft::problem(const std::vector<std::string>& existingNames) const {
  const std::string trimmedName = text::trimWhitespace(name);
  if (trimmedName.empty()) return "Give the connection a name.";
  for (const std::string& existing : existingNames) {
    // The name is compared trimmed, so " jira " clashes with a kept "Jira".
    if (equalIgnoringCase(trimmedName, existing)) return "You already have a connection called " + trimmedName + ".";
  }
  // A local connector needs only a command that isn't blank; whatever the address field holds is
  // not looked at.
  if (runsOnThisMac) {
    if (text::trimWhitespace(command).empty()) return "Enter the command that starts the connector.";
    return std::nullopt;
  }
  const std::optional<std::string> url = ConnectionAddress::url(address);
  const std::string_view scheme =
      url ? std::string_view(*url).substr(0, url->find(':')) : std::string_view();
  if (!url || (scheme != "https" && scheme != "http")) return "The address has to start with https://.";
  return std::nullopt;
}

namespace ConnectionMessages {

std::string text(const OAuthError& error) {
  switch (error.code) {
    case OAuthError::Code::noSignIn:
      return "This service offers no sign-in in the browser. Use a token instead.";
    case OAuthError::Code::needsClientID:
      return "This service only lets registered apps sign in. Add your own client ID, then try again.";
    case OAuthError::Code::cancelled:
      return "Sign-in wasn't finished. Try again when you're ready.";
    case OAuthError::Code::portBusy:
      // The number comes from kSignInPort, while the receiver is given Options::signInPort: the
      // sentence is right only while both are equal.
      return "Another program is using the port sign-in needs (" + std::to_string(kSignInPort) +
             "). Quit it, then try again.";
    case OAuthError::Code::refused:
      // The service's own text is not shown: it may be long or technical.
      return "The service turned the sign-in down. Check the client ID and secret, then try again.";
    case OAuthError::Code::unsafePage:
      return "The service's sign-in page isn't a secure address, so it wasn't opened.";
    case OAuthError::Code::unreachable:
      return "The service could not be reached. Check the address and your connection, then try again.";
    // A stopped sign-in has no sentence of its own and gets the general one below.
    case OAuthError::Code::stopped:
      break;
  }
  return otherSignInFailure();
}

std::string otherSignInFailure() { return "Something went wrong signing in. Try again."; }

std::string line(const ConnectionStatus& status) {
  switch (status.kind) {
    case ConnectionStatus::Kind::ready:
      if (status.tools == 0) return "Connected, but it offers no tools";
      if (status.tools == 1) return "Connected \u00B7 1 tool";
      return "Connected \u00B7 " + std::to_string(status.tools) + " tools";
    case ConnectionStatus::Kind::failed:
      // The failure's sentence is shown as it stands, so whoever sets the status must word it for
      // the user.
      return status.sentence;
    case ConnectionStatus::Kind::off:
      return "Off";
    case ConnectionStatus::Kind::connecting:
      return "Connecting\u2026";
    case ConnectionStatus::Kind::needsSignIn:
      return "Sign-in needed";
  }
  return "Off";
}

}  // namespace ConnectionMessages

}  // namespace tovik
