#pragma once
// The user's Jira site: a clean https base address from what was typed or found in a
// connected service's reply, and the browse address of a ticket key on it.
// Pure functions; safe from any thread. Addresses are returned as their absolute text.

#include <optional>
#include <string>
#include <string_view>

namespace tovik::JiraSite {

// Jira cloud sites live under this domain; a host ending in "." and it is a cloud host.
inline constexpr std::string_view kCloudDomain = "atlassian.net";

// True when the (lower-case) host lies under the cloud domain (the bare domain is not one).
bool isCloudHost(std::string_view host);

// The base address of a typed or detected site: "https", the lower-case host, the port if
// given, and the path cut before the first site page ("/browse/" and the like), without a
// trailing "/"; a cloud site reduces to the bare host. None when the text is not a usable
// secure site address (other scheme, no dotted host, user or password, white space).
std::optional<std::string> base(std::string_view site);

// The base address of the first Jira cloud site named under a "url" key of a JSON reply;
// none when there is none or the text is not JSON.
std::optional<std::string> detected(std::string_view json);

// The base address of the site, "/browse/" and the key; none when the key is not a valid
// ticket key or the site has no base address.
std::optional<std::string> address(std::string_view key, std::string_view site);

}  // namespace tovik::JiraSite
