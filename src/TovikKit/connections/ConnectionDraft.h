#pragma once
// The form state of a custom connection and the user texts of connections: the sentence
// for a failed browser sign-in and the status line of a connection row.
// Pure values and functions; thread-safe.

#include <optional>
#include <string>
#include <vector>

#include "Connectors/ConnectionStatus.h"
#include "Connectors/OAuthError.h"

namespace tovik {

struct ConnectionDraft {
  std::string name;
  std::string address;
  std::string command;
  bool runsOnThisMac = false;  // started by `command` on this computer, else reached at `address`

  // The first thing wrong with the draft as one sentence, or none when it may be added.
  // `existingNames` are the names of the connections already kept, in their order.
  std::optional<std::string> problem(const std::vector<std::string>& existingNames) const;

  bool operator==(const ConnectionDraft&) const = default;
};

namespace ConnectionMessages {

// The port of the sign-in's loopback receiver, as the sentences name it.
inline constexpr int kSignInPort = 47823;

// The sentence for a failed browser sign-in.
std::string text(const OAuthError& error);
// The sentence for a sign-in that failed with anything but an OAuthError.
std::string otherSignInFailure();
// The status line of a connection row.
std::string line(const ConnectionStatus& status);

}  // namespace ConnectionMessages

}  // namespace tovik
