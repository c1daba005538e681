/*
 * Checks the built-in connection presets as data: their order, kinds, addresses, lookup by id and
 * setup texts. The setup steps embed a redirect address, so they are compared with the one the
 * loopback receiver reports, and then with a custom address passed in.
 */
#include "Connectors/ConnectionPreset.h"

#include <gtest/gtest.h>

#include "Connectors/ConnectionAddress.h"
#include "Connectors/LoopbackReceiver.h"

namespace tovik {
namespace {

TEST(ConnectionPreset, GalleryOrderKindsAndLookup) {
  const auto& all = ConnectionPreset::all();
  std::vector<std::string> ids;
  std::vector<ConnectionPreset::Kind> kinds;
  for (const auto& preset : all) {
    ids.push_back(preset.id);
    kinds.push_back(preset.kind());
    EXPECT_TRUE(ConnectionAddress::url(preset.address).has_value()) << preset.id;
    // Stricter than the check before it, which also accepts plain http on a loopback host.
    EXPECT_TRUE(preset.address.starts_with("https://")) << preset.id;
  }
  using K = ConnectionPreset::Kind;
  EXPECT_EQ(ids, (std::vector<std::string>{"notion", "linear", "atlassian", "gitlab", "sentry", "github", "slack", "gmail"}));
  EXPECT_EQ(kinds, (std::vector<K>{K::signIn, K::signIn, K::signIn, K::signIn, K::signIn, K::token, K::ownApp, K::ownApp}));
  EXPECT_EQ(ConnectionPreset::find("notion")->name, "Notion");
  // Lookup goes by id and minds case: "Notion" is the display name, so it finds nothing.
  EXPECT_FALSE(ConnectionPreset::find("Notion").has_value());
  EXPECT_FALSE(ConnectionPreset::find("nothing").has_value());
  EXPECT_TRUE(ConnectionPreset::find("github")->address.ends_with("/mcp/"));
  EXPECT_EQ(ConnectionPreset::find("gitlab")->scopes, std::vector<std::string>{"mcp"});
  EXPECT_EQ(ConnectionPreset::title(K::ownApp), "Needs an app registration");
  EXPECT_EQ(ConnectionPreset::note(K::token), "Make a token on the service's site and paste it here.");
}

TEST(ConnectionPreset, StepsCarryTheReceiversRedirectAddress) {
  const std::string redirect = LoopbackReceiver(LoopbackReceiver::kPort).redirectURI();
  auto slack = *ConnectionPreset::find("slack");
  auto gmail = *ConnectionPreset::find("gmail");
  // The sizes are asserted first because fixed steps are indexed below; a shorter list would be
  // read out of range.
  ASSERT_EQ(slack.setup.size(), 5u);
  ASSERT_EQ(gmail.setup.size(), 7u);
  EXPECT_NE(slack.setup[3].find(" " + redirect + " exactly as written"), std::string::npos);
  EXPECT_TRUE(gmail.setup[4].ends_with("give it " + redirect + "."));
  EXPECT_EQ(slack.scopes.size(), 10u);
  EXPECT_EQ(gmail.extra, (std::map<std::string, std::string>{{"access_type", "offline"}, {"prompt", "consent"}}));
  EXPECT_TRUE(gmail.needsClientSecret);
  auto custom = ConnectionPreset::all("http://localhost:1/callback");
  // Index 6 is slack in the gallery order, and its fourth step must carry the address given here
  // instead of the default.
  EXPECT_NE(custom[6].setup[3].find("http://localhost:1/callback"), std::string::npos);
}

}  // namespace
}  // namespace tovik
