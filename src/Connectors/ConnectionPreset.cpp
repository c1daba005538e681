/*
 * Holds a fixed gallery of services as data and answers questions about it. One overload builds
 * the list afresh around a redirect address, which it writes into the Slack and Gmail steps; the
 * other builds it once with the loopback receiver's address and keeps it, and lookups by id go
 * through that kept list. The kind of a preset is not stored but worked out from its other fields,
 * and it selects the title and note.
 */
#include "Connectors/ConnectionPreset.h"

#include "Connectors/LoopbackReceiver.h"

namespace tovik {

ConnectionPreset::Kind ConnectionPreset::kind() const {
  // Tested before `auth`, since Slack and Gmail also say "signIn": the other order would promise
  // them a sign-in with nothing else to set up.
  if (needsClientID) return Kind::ownApp;
  if (auth == "token") return Kind::token;
  return Kind::signIn;
}

std::string_view ConnectionPreset::title(Kind kind) {
  switch (kind) {
    case Kind::signIn: return "Sign in with your browser";
    case Kind::token: return "Needs a token";
    case Kind::ownApp: return "Needs an app registration";
  }
  // Reached only by a value outside the enumerators. With no `default`, a compiler can warn when a
  // new kind has no title.
  return {};
}

std::string_view ConnectionPreset::note(Kind kind) {
  switch (kind) {
    case Kind::signIn: return "Press Connect and approve in your browser. Nothing else to set up.";
    case Kind::token: return "Make a token on the service's site and paste it here.";
    case Kind::ownApp:
      return "The service asks for an app to be registered first. It is done once; a teammate's Client ID may "
             "already exist.";
  }
  return {};
}

std::vector<ConnectionPreset> ConnectionPreset::all(std::string_view redirect) {
  const std::string r(redirect);
  // Fills the five fields that every preset has. What a service needs beyond them must be set
  // before its push_back, which copies the preset.
  auto basic = [](const char* id, const char* name, const char* summary, const char* address, const char* auth) {
    ConnectionPreset preset;
    preset.id = id;
    preset.name = name;
    preset.summary = summary;
    preset.address = address;
    preset.auth = auth;
    return preset;
  };
  std::vector<ConnectionPreset> gallery;
  gallery.push_back(basic("notion", "Notion", "Pages and databases", "https://mcp.notion.com/mcp", "signIn"));
  gallery.push_back(basic("linear", "Linear", "Issues and projects", "https://mcp.linear.app/mcp", "signIn"));
  gallery.push_back(
      basic("atlassian", "Jira & Confluence", "Tickets and wiki pages", "https://mcp.atlassian.com/v1/mcp", "signIn"));

  auto gitlab = basic("gitlab", "GitLab", "Merge requests, issues and pipelines", "https://gitlab.com/api/v4/mcp", "signIn");
  gitlab.scopes = {"mcp"};
  gallery.push_back(gitlab);

  gallery.push_back(basic("sentry", "Sentry", "Errors and performance", "https://mcp.sentry.dev/mcp", "signIn"));

  // The one entry with "token", so `kind()` gives Kind::token; its scopes stay empty because the
  // permissions are chosen when the token is made.
  auto github = basic("github", "GitHub", "Repositories, pull requests and issues", "https://api.githubcopilot.com/mcp/",
                      "token");
  github.setup = {"Make a personal access token on GitHub with the permissions you want the assistant to have.",
                  "Paste it below."};
  github.setupPage = "https://github.com/settings/personal-access-tokens";
  gallery.push_back(github);

  auto slack = basic("slack", "Slack", "Messages, channels and search", "https://mcp.slack.com/mcp", "signIn");
  slack.needsClientID = true;
  // The same ten scopes are spelled out in the setup step below; change both together, or the user
  // registers an app that lacks a scope the sign-in asks for.
  slack.scopes = {"search:read.public", "search:read.private", "search:read.im", "search:read.mpim", "channels:history",
                  "groups:history",     "im:history",          "mpim:history",   "users:read",       "chat:write"};
  slack.shareNote =
      "A Slack app is made once for a workspace. Everyone in the workspace can use the same Client ID, so if a "
      "teammate has made one, ask them for it and skip the steps.";
  slack.setup = {
      "Slack only lets apps registered with it sign in, so a workspace makes a small app of its own, once.",
      "On the Slack apps page, choose Create New App, From scratch, and pick your workspace.",
      "Under Agents & AI Apps, turn on Model Context Protocol.",
      "Under OAuth & Permissions: opt in to PKCE, add the Redirect URL " + r +
          " exactly as written and press Save URLs, then add these User Token Scopes: search:read.public, "
          "search:read.private, search:read.im, search:read.mpim, channels:history, groups:history, im:history, "
          "mpim:history, users:read, chat:write.",
      "Under Basic Information, copy the Client ID into the box below. The secret is not needed."};
  slack.setupPage = "https://api.slack.com/apps";
  gallery.push_back(slack);

  auto gmail = basic("gmail", "Gmail", "Read, search and draft mail", "https://gmailmcp.googleapis.com/mcp/v1", "signIn");
  gmail.needsClientID = true;
  gmail.needsClientSecret = true;
  gmail.scopes = {"https://www.googleapis.com/auth/gmail.readonly", "https://www.googleapis.com/auth/gmail.compose"};
  // Google hands out a refresh token only for offline access, and repeats it on a later sign-in
  // only when consent is asked again. Without one, ConnectionVault would have nothing to renew the
  // access token with.
  gmail.extra = {{"access_type", "offline"}, {"prompt", "consent"}};
  gmail.setup = {
      "Google only lets apps registered with it read mail, so you make a registration of your own, once. Google's "
      "Gmail connector is a preview: your Google Cloud project has to be in the Google Workspace Developer Preview "
      "Program.",
      "In Google Cloud Console, make a project, join the Developer Preview Program with it, and turn on two APIs: "
      "Gmail API and Gmail MCP API.",
      "Under Google Auth Platform, fill in Branding, choose the audience (External for a personal account) and add "
      "your own address as a test user.",
      "Under Data Access, add the scopes gmail.readonly and gmail.compose.",
      "Under Clients, create an OAuth client of type Desktop app. If Google asks for a redirect address, give it " + r +
          ".",
      "Copy its Client ID and Client secret into the boxes below.",
      "While the registration is in testing, Google asks you to sign in again every 7 days."};
  gmail.setupPage = "https://console.cloud.google.com/auth/clients";
  gallery.push_back(gmail);
  return gallery;
}

const std::vector<ConnectionPreset>& ConnectionPreset::all() {
  // The first call builds the list, and other threads arriving meanwhile wait for it. The receiver
  // is a temporary that is gone after this line; only its address lives on, copied into the steps.
  static const std::vector<ConnectionPreset> gallery = all(LoopbackReceiver(LoopbackReceiver::kPort).redirectURI());
  return gallery;
}

std::optional<ConnectionPreset> ConnectionPreset::find(std::string_view id) {
  for (const auto& preset : all()) {
    // Compared byte for byte, so "Slack" finds nothing where "slack" does; the caller gets its own
    // copy.
    if (preset.id == id) return preset;
  }
  return std::nullopt;
}

}  // namespace tovik
