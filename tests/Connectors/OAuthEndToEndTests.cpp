// Sign-in, use and refresh against a real authorization server (oidc-provider) and an MCP
// server that checks its tokens, both started from the npm peers.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Connectors/ConnectionHub.h"
#include "Connectors/ConnectionVault.h"
#include "Connectors/HTTPTransport.h"
#include "Connectors/LoopbackReceiver.h"
#include "Connectors/MCPSession.h"
#include "Connectors/OAuthSignIn.h"
#include "Connectors/WebSender.h"
#include "PeerProcess.h"
#include "Peers.h"
#include "Storage/InMemorySecretStore.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

// Counts the refresh requests that go out.
class CountingSender final : public HTTPSender {
 public:
  // Atomic because eight threads may reach this sender at the same time through the vault.
  std::atomic<int> refreshes{0};
  std::expected<net::HTTPResponse, net::NetError> send(const net::HTTPRequest& request, std::stop_token stop) override {
    // Counted before sending, so a refresh that fails or is refused counts too. The code exchange
    // has another grant type and is not counted.
    if (request.body.find("grant_type=refresh_token") != std::string::npos) ++refreshes;
    return m_web.send(request, stop);
  }

 private:
  WebSender m_web;
};

TEST(OAuthEndToEnd, SignInUseAndRefreshOneAtATime) {
  if (!test::peersInstalled()) GTEST_SKIP() << "npm peers missing: run scripts/install-deps";
  // The lifetime of 300 belongs with the offset of 270 further down: together they leave 30
  // seconds. Change one and the other has to follow.
  test::PeerProcess peers({test::nodePath(), (test::peersFolder() / "auth-peers.mjs").string()}, {"AT_TTL=300"});
  ASSERT_TRUE(peers.value("TOVIK_READY").has_value()) << peers.log();
  const std::string mcp = *peers.value("TOVIK_MCP");
  auto web = std::make_shared<WebSender>();

  // Without a token the server refuses and names its metadata.
  MCPSession anonymous(std::make_unique<HTTPTransport>(mcp, web, HTTPTransport::Authorization{}));
  auto refused = anonymous.start();
  ASSERT_FALSE(refused.has_value());
  // The text of this error is the server's challenge. It is handed to the sign-in below, which can
  // find the metadata address in it.
  ASSERT_EQ(refused.error().code, MCPError::Code::unauthorized);
  EXPECT_NE(refused.error().text.find("resource_metadata=\""), std::string::npos);

  // Moves the client's clock without sleeping. It is atomic because the vault may read the clock
  // from several threads. The sign-in and the vault share this clock, so expiry is set and judged
  // by the same time; the peers keep real time.
  std::atomic<int64_t> offset{0};
  auto clock = [&] { return std::chrono::system_clock::now() + std::chrono::seconds(offset.load()); };
  // Only the sign-in uses the counting sender. The MCP transports send through web, so their
  // traffic cannot disturb the count.
  auto counting = std::make_shared<CountingSender>();
  auto signIn = std::make_shared<OAuthSignIn>(counting, std::make_shared<LoopbackReceiver>(test::freePort(), 60s), clock);

  test::CurlBrowser browser;
  auto tokens = signIn->signIn({.server = mcp, .challenge = refused.error().text}, browser.opener());
  ASSERT_TRUE(tokens.has_value()) << "sign-in failed: " << static_cast<int>(tokens.error().code) << " "
                                  << tokens.error().text << "\n" << peers.log();
  EXPECT_FALSE(tokens->clientID.empty());
  EXPECT_TRUE(tokens->refreshToken.has_value());
  EXPECT_TRUE(tokens->expiresAt.has_value());
  EXPECT_EQ(tokens->resource, mcp);
  ASSERT_EQ(browser.opened().size(), 1u);
  EXPECT_NE(browser.opened()[0].find("code_challenge_method=S256"), std::string::npos);

  // The vault gets the sign-in object so that it can renew tokens by itself when authorization()
  // finds them close to expiry.
  auto vault = std::make_shared<ConnectionVault>(std::make_shared<InMemorySecretStore>(), signIn, clock);
  ASSERT_TRUE(vault->save(*tokens, "c").has_value());
  // The transport is given a function, not a token, so it gets whatever the vault holds when it
  // asks. That is how the session after the refresh picks up the new token.
  auto authorized = [&] {
    return std::make_unique<HTTPTransport>(
        mcp, web, [vault](std::stop_token stop) { return vault->authorization("c", stop); });
  };
  {
    MCPSession session(authorized());
    ASSERT_TRUE(session.start().has_value());
    EXPECT_EQ(session.call("whoami", JSONValue::object()).value_or("?"), "client " + tokens->clientID);
    session.close();
  }

  // The hub shows the connection as needing a sign-in until the vault holds tokens.
  {
    ConnectionHub hub([&](const ConnectionEntry& entry) -> std::expected<std::unique_ptr<MCPTransport>, MCPError> {
      // The id is copied into the inner function because entry is a reference that need not live
      // as long as the transport.
      return std::make_unique<HTTPTransport>(entry.address, web, [vault, id = entry.id](std::stop_token stop) {
        return vault->authorization(id, stop);
      });
    });
    ConnectionEntry entry;
    entry.id = "service";
    entry.name = "Auth Peer";
    entry.address = mcp;
    entry.auth = "signIn";
    // The vault has tokens under "c" but none yet under "service", so this connection cannot be
    // authorized.
    hub.sync({entry});
    EXPECT_EQ(hub.status("service"), ConnectionStatus::needsSignIn());
    ASSERT_TRUE(vault->save(*tokens, "service").has_value());
    // Makes the hub try again now that the tokens are saved. The 1 in the expected status is the
    // peer's single tool.
    hub.reconnect("service");
    EXPECT_EQ(hub.status("service"), ConnectionStatus::ready(1));
    // The tool's name is built from the entry's name and the tool's own: "Auth Peer" and "whoami"
    // give "auth_peer_whoami".
    EXPECT_EQ(hub.run(ToolCall{"1", "auth_peer_whoami", JSONValue::object()}, {}).value_or("?"), "client " + tokens->clientID);
    hub.sync({});
  }

  // Inside the last minute, eight callers at once share one refresh of the rotating token.
  offset = 270;
  std::vector<std::thread> callers;
  // Sized before the threads start and not resized after, so each thread writes its own element
  // and no lock is needed.
  std::vector<std::expected<std::optional<std::string>, MCPError>> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value, because the loop changes i while the threads are running.
    callers.emplace_back([&, i] { results[i] = vault->authorization("c"); });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(counting->refreshes, 1);
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << "signed out by an overlapping refresh";
    // The seven others must get the token of the one refresh. A second refresh with the same
    // rotating token would be refused.
    EXPECT_EQ(*result, results[0].value());
  }
  EXPECT_NE(*results[0].value(), "Bearer " + tokens->accessToken);
  {
    MCPSession session(authorized());
    ASSERT_TRUE(session.start().has_value());
    EXPECT_EQ(session.call("whoami", JSONValue::object()).value_or("?"), "client " + tokens->clientID);
    session.close();
  }
  // The vault kept the renewed tokens, which have a full lifetime again by the shifted clock, so
  // this session caused no further refresh.
  EXPECT_EQ(counting->refreshes, 1);

  // The first refresh token was rotated away: the server refuses it now.
  auto stale = signIn->refresh(*tokens);
  // This refresh goes past the vault with the tokens from the first sign-in, so it sends the
  // refresh token that was already used up.
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code, OAuthError::Code::refused);
}

}  // namespace
}  // namespace tovik
