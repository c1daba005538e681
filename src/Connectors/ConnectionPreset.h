#pragma once
// ConnectionPreset: the gallery of known services that can be connected in a few clicks,
// each with its address, its way of signing in and the steps the user follows first.
// Plain values; the gallery is made once and never changes, so it may be read from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

struct ConnectionPreset {
  enum class Kind { signIn, token, ownApp };
  static constexpr Kind kAllKinds[] = {Kind::signIn, Kind::token, Kind::ownApp};

  std::string id;                    // kept in ConnectionEntry::preset
  std::string name;                  // becomes the connection's name
  std::string summary;               // one line on what the service offers
  std::string address;               // the service's MCP endpoint
  std::string auth;                  // "signIn" or "token"
  bool needsClientID = false;        // the user gives their own app registration's client ID
  bool needsClientSecret = false;    // ... and its client secret
  std::vector<std::string> scopes;   // asked for at sign-in; empty lets the sign-in find them
  std::map<std::string, std::string> extra;  // further authorization query parameters
  std::optional<std::string> shareNote;
  std::vector<std::string> setup;    // steps before connecting, in order
  std::optional<std::string> setupPage;

  Kind kind() const;
  static std::string_view title(Kind kind);
  static std::string_view note(Kind kind);

  // The gallery with the redirect address of the app's loopback receiver.
  static const std::vector<ConnectionPreset>& all();
  // The gallery with the given redirect address written into its steps.
  static std::vector<ConnectionPreset> all(std::string_view redirect);
  // The first preset of `all()` whose id equals `id` exactly.
  static std::optional<ConnectionPreset> find(std::string_view id);

  bool operator==(const ConnectionPreset&) const = default;
};

}  // namespace tovik
