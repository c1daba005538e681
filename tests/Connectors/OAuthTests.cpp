/*
 * Tests the OAuth sign-in from its parts up to the whole flow. PKCE values, request building,
 * discovery addresses and the stored form of tokens are compared directly, while the fixture runs
 * OAuthSignIn over HTTP against a local server. The server answers from a table of routes that
 * tests replace, and ScriptedReceiver plays browser and callback by building the redirect from the
 * authorization address. Checks then read the result, the pages shown and the server's list of
 * requests. The clock stands still at now, so expiry times can be compared exactly.
 */
#include <gtest/gtest.h>

#include "Connectors/OAuthDiscovery.h"
#include "Connectors/OAuthRequests.h"
#include "Connectors/OAuthSignIn.h"
#include "Connectors/PKCE.h"
#include "Net/URLParts.h"
#include "Connectors/WebSender.h"
#include "support/TestHTTPServer.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using Query = RedirectReceiver::Query;

TEST(PKCE, MatchesTheRFC7636VectorAndMakesFreshVerifiers) {
  const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186,
                                  22,  212, 37,  77,  105, 214, 191, 240, 91, 88, 5,  88,  83,  132, 141, 121};
  // The length is passed because the octets are raw bytes without a terminating zero. 32 bytes
  // become 43 characters, as the padding is left out.
  const std::string verifier = PKCE::base64URL(std::string_view(reinterpret_cast<const char*>(octets), sizeof octets));
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(PKCE::challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string a = PKCE::verifier(), b = PKCE::verifier();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 43u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  // The challenge is a SHA-256 digest, again 32 bytes, so it has the same 43 characters as the
  // verifier.
  EXPECT_EQ(PKCE::challenge(a).size(), 43u);
}

TEST(OAuthRequests, FormEncodesEverythingButUnreservedCharacters) {
  auto request = OAuthRequests::form("https://as.example/token", {{"a", "x y&z=1+2/3"}, {"b", "Az09-._~"}});
  EXPECT_EQ(request.method, "POST");
  // A space becomes %20 and not a plus sign, so a real plus, sent as %2B, cannot be confused with
  // it.
  EXPECT_EQ(request.body, "a=x%20y%26z%3D1%2B2%2F3&b=Az09-._~");
  EXPECT_EQ(OAuthRequests::form("https://as.example/token", {}).body, "");
}

TEST(OAuthRequests, AuthorizeURLKeepsOrderScopesAndSortedExtras) {
  // This address already has a query, so the parameters must be added with an ampersand; a second
  // question mark would spoil the tenant value.
  OAuthServer server{"https://as.example/authorize?tenant=t1", "https://as.example/token", std::nullopt, {}};
  // The extras are passed with prompt first but come out sorted by key, access_type before prompt,
  // after the fixed parameters. The two scopes become one value joined by an encoded space.
  const std::string url = OAuthRequests::authorizeURL(server, "client 1", "http://localhost:47823/callback", "CH", "ST",
                                                      {"read", "write"}, "https://mcp.example/mcp",
                                                      {{"prompt", "consent"}, {"access_type", "offline"}});
  EXPECT_EQ(url,
            "https://as.example/authorize?tenant=t1&response_type=code&client_id=client%201&redirect_uri=http%3A%2F%2F"
            "localhost%3A47823%2Fcallback&code_challenge=CH&code_challenge_method=S256&state=ST&resource=https%3A%2F%2F"
            "mcp.example%2Fmcp&scope=read%20write&access_type=offline&prompt=consent");
  server.authorization = "https://as.example/authorize";
  // Without scopes the parameter is left out altogether, not sent empty.
  EXPECT_EQ(OAuthRequests::authorizeURL(server, "c", "r", "CH", "ST", {}, "res", {}).find("scope"), std::string::npos);
}

// The order of expected matters: it is the order in which discovery tries the addresses, the most
// specific first.
struct CandidateRow {
  const char* name;
  const char* server;
  const char* challenge;
  std::vector<std::string> expected;
};

class ResourceCandidatesTest : public ::testing::TestWithParam<CandidateRow> {};

TEST_P(ResourceCandidatesTest, Lists) {
  EXPECT_EQ(OAuthDiscovery::resourceCandidates(GetParam().server, GetParam().challenge), GetParam().expected);
}

// A std::string and not a literal, so that the rows below can join it to literals with a plus. The
// discovery test also uses it as a route.
const std::string kPRM = "/.well-known/oauth-protected-resource";

// Without a usable challenge the candidates come from the server's address: first with its path,
// less a trailing slash, then the bare origin. A path of just "/" gives the origin alone, and the
// port is kept. An address in the challenge goes in front, but the rows for another host, public
// plain http, an unclosed quote and a missing quote show it being ignored while the derived
// candidates stay.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResourceCandidatesTest,
    ::testing::Values(
        CandidateRow{"no_challenge_with_path", "https://s.example/tools/mcp/", "",
                     {"https://s.example" + kPRM + "/tools/mcp", "https://s.example" + kPRM}},
        CandidateRow{"no_path", "https://s.example", "", {"https://s.example" + kPRM}},
        CandidateRow{"root_path_with_port", "https://s.example:8443/", "", {"https://s.example:8443" + kPRM}},
        CandidateRow{"named_in_challenge", "https://s.example/mcp",
                     R"(Bearer error="invalid_token", resource_metadata="https://s.example/meta")",
                     {"https://s.example/meta", "https://s.example" + kPRM + "/mcp", "https://s.example" + kPRM}},
        CandidateRow{"other_host_dropped", "https://s.example/mcp", R"(Bearer resource_metadata="https://evil.example/m")",
                     {"https://s.example" + kPRM + "/mcp", "https://s.example" + kPRM}},
        CandidateRow{"plain_http_public_dropped", "https://s.example/mcp", R"(Bearer resource_metadata="http://s.example/m")",
                     {"https://s.example" + kPRM + "/mcp", "https://s.example" + kPRM}},
        CandidateRow{"unclosed_quote_ignored", "https://s.example/mcp", R"(Bearer resource_metadata="https://s.example/m)",
                     {"https://s.example" + kPRM + "/mcp", "https://s.example" + kPRM}},
        CandidateRow{"unquoted_ignored", "https://s.example/mcp", R"(Bearer resource_metadata=https://s.example/m)",
                     {"https://s.example" + kPRM + "/mcp", "https://s.example" + kPRM}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OAuthDiscovery, ServerCandidatesFollowTheIssuersPath) {
  // Without a path in the issuer, putting the path after the well-known part or before it gives
  // the same address, so two candidates remain.
  EXPECT_EQ(OAuthDiscovery::serverCandidates("https://as.example"),
            (std::vector<std::string>{"https://as.example/.well-known/oauth-authorization-server",
                                      "https://as.example/.well-known/openid-configuration"}));
  // With a path there are three: the path after each of the two well-known names, then the openid
  // name after the path. The slash at the end of the issuer is dropped first.
  EXPECT_EQ(OAuthDiscovery::serverCandidates("https://as.example/tenant/"),
            (std::vector<std::string>{"https://as.example/.well-known/oauth-authorization-server/tenant",
                                      "https://as.example/.well-known/openid-configuration/tenant",
                                      "https://as.example/tenant/.well-known/openid-configuration"}));
}

TEST(OAuthTokens, StoredFormRoundTripsAndReadsLeniently) {
  OAuthTokens tokens{"at", "rt", OAuthTokens::fromReferenceSeconds(100.5), "cid", "", "https://as/token", "https://mcp/x"};
  auto json = tokens.toJSON();
  // Half a second has an exact binary form, so comparing the doubles with equality is sound here.
  EXPECT_EQ(json.get("expiresAt")->doubleValue(), 100.5);
  EXPECT_EQ(OAuthTokens::fromJSON(json).value(), tokens);
  // A null refresh token reads as absent, and the unknown key x is ignored. Written again, absent
  // fields leave no key behind, as the serialized text below shows.
  auto withNull = JSONValue::parse(R"({"accessToken":"a","clientID":"c","tokenEndpoint":"t","refreshToken":null,"x":1})").value();
  auto read = OAuthTokens::fromJSON(withNull).value();
  EXPECT_FALSE(read.refreshToken.has_value());
  EXPECT_EQ(read.toJSON().serialized(), R"({"accessToken":"a","clientID":"c","tokenEndpoint":"t"})");
  // The token endpoint is required: without it there would be nowhere to send a refresh, so
  // reading fails as a whole.
  EXPECT_FALSE(OAuthTokens::fromJSON(JSONValue::parse(R"({"accessToken":"a","clientID":"c"})").value()).has_value());
  // This number is far outside what the system clock can hold. Reading has to clamp it before
  // converting, so that it stays a date in the distant past and does not overflow into some other
  // time.
  auto far = JSONValue::parse(R"({"accessToken":"a","clientID":"c","tokenEndpoint":"t","expiresAt":-1e300})").value();
  EXPECT_LT(*OAuthTokens::fromJSON(far)->expiresAt, std::chrono::system_clock::from_time_t(0));
  // 2001-01-01T00:00:00Z is the zero of the stored dates.
  EXPECT_EQ(OAuthTokens::referenceSeconds(std::chrono::system_clock::from_time_t(978307200)), 0.0);
}

// A redirect receiver double: shows the address through `open` and answers with a query
// made from the authorization address.
class ScriptedReceiver final : public RedirectReceiver {
 public:
  // Must be set before a sign-in reaches the receiver, since calling an empty std::function
  // throws. SetUp gives a default, and tests replace it to script other redirects.
  std::function<std::expected<Query, OAuthError>(const Query& authorize)> answer;
  std::vector<std::string> urls;
  // The title of each page the browser was shown.
  std::vector<std::string> pages;

  // Fixed, because the expected registration and token bodies contain this address literally.
  // Nothing listens there; the redirect is handed over in memory.
  std::string redirectURI() const override { return "http://localhost:47823/callback"; }
  std::expected<Query, OAuthError> waitForRedirect(const std::string& url, const Opener& open, std::stop_token,
                                                   const Answer& page) override {
    urls.push_back(url);
    // Called before the answer is made, so the fixture's counter also counts sign-ins whose
    // redirect is refused later.
    open(url);
    Query items;
    // Kept as a string of its own because rest is a view into it; a view into the temporary parse
    // result would dangle.
    const std::string query = net::URLParts::parse(url)->query.value_or("");
    std::string_view rest = query;
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      // For the last item amp is npos, and substr then takes everything that is left. The check
      // below ends the loop before npos could be used to move on.
      const auto item = rest.substr(0, amp);
      const auto eq = item.find('=');
      // Split first and decoded after, so an encoded ampersand or equals sign stays inside its
      // value. For example scope=read%20write is stored as "read write" under "scope". Both
      // decodings are dereferenced unchecked, so the address must be well encoded.
      items[*net::percentDecode(item.substr(0, eq))] = *net::percentDecode(item.substr(eq + 1));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
    auto redirect = answer(items);
    // The page's title depends on how the token exchange went, so the exchange happens inside this
    // callback, before the redirect is returned. A receiver that returned an error shows no page
    // here.
    if (redirect && page) pages.push_back(page(*redirect));
    return redirect;
  }
};

// An authorization server and protected resource on one local server; each path's answer
// can be replaced per test.
class OAuthSignInTest : public ::testing::Test {
 protected:
  using Route = std::function<void(const test::HTTPRequest&, test::HTTPResponder&)>;
  // Guards routeTable and also tokenReply: the test changes them while the server's handler reads
  // them.
  std::mutex routeLock;
  std::map<std::string, Route> routeTable;  // guarded by routeLock
  // What the default /token route sends. Change it through setTokenReply, which takes the lock.
  std::string tokenReply = R"({"access_token":"AT","refresh_token":"RT","expires_in":3600,"token_type":"Bearer"})";
  // Declared after what its handler reads, so it stops first.
  test::TestHTTPServer server{[this](const test::HTTPRequest& r, test::HTTPResponder& out) {
    // The route is copied out and run after the lock is released. The /token route takes routeLock
    // itself, and locking a std::mutex twice in one thread is not allowed, so calling it under the
    // lock could hang.
    Route route;
    {
      std::lock_guard guard(routeLock);
      auto it = routeTable.find(r.path);
      if (it != routeTable.end()) route = it->second;
    }
    // A path without a route gets a 404. Tests use this to take a document away by setting its
    // route to null.
    if (!route) return out.respond(404, "missing");
    route(r, out);
  }};
  // Must be declared before signIn, whose initializer copies this pointer; members are initialized
  // in the order of their declaration.
  std::shared_ptr<ScriptedReceiver> receiver = std::make_shared<ScriptedReceiver>();
  std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(2000000000);
  // The clock reads now at each call, so a test can expect exact times such as now + 3600s.
  OAuthSignIn signIn{std::make_shared<WebSender>(), receiver, [this] { return now; }};
  // Adds up over every run() in one test, so a final zero means no sign-in opened a page.
  int opened = 0;

  void route(const std::string& path, Route handler) {
    std::lock_guard guard(routeLock);
    // An empty handler removes the route, which turns the path back into a 404.
    if (handler) routeTable[path] = std::move(handler);
    else routeTable.erase(path);
  }

  std::string base() const { return server.url(); }
  std::string mcp() const { return base() + "/mcp"; }

  void SetUp() override {
    // These documents can be written only now, with the server running, because they contain its
    // address. They form a chain: the resource names the issuer base/as, whose document is found
    // under the well-known path ending in /as and names the other endpoints.
    json("/.well-known/oauth-protected-resource/mcp",
         R"({"resource":")" + mcp() + R"(","authorization_servers":[")" + base() + R"(/as"],"scopes_supported":["mcp"]})");
    json("/.well-known/oauth-authorization-server/as",
         R"({"authorization_endpoint":")" + base() + R"(/authorize","token_endpoint":")" + base() +
             R"(/token","registration_endpoint":")" + base() + R"(/register"})");
    json("/register", R"({"client_id":"registered","client_secret":"s3"})", 201);
    // The reply is read at each request, so setTokenReply works without a new route. It is copied
    // so that the lock is not held while the response is sent.
    route("/token", [this](const test::HTTPRequest&, test::HTTPResponder& out) {
      std::string reply;
      {
        std::lock_guard guard(routeLock);
        reply = tokenReply;
      }
      out.respondJSON(200, reply);
    });
    // The default redirect returns the state it was sent, which the sign-in insists on before it
    // looks at the code.
    receiver->answer = [](const Query& q) -> std::expected<Query, OAuthError> {
      return Query{{"code", "C1"}, {"state", q.at("state")}};
    };
  }
  void setTokenReply(std::string reply) {
    std::lock_guard guard(routeLock);
    tokenReply = std::move(reply);
  }
  void json(const std::string& path, std::string body, int status = 200) {
    // Body and status are captured by value because the handler stays in the table after this call
    // has returned.
    route(path, [body, status](const test::HTTPRequest&, test::HTTPResponder& out) { out.respondJSON(status, body); });
  }
  std::expected<OAuthTokens, OAuthError> run(OAuthSignIn::Request request = {}) {
    // Lets tests leave the server out, as run() does. The address cannot be a constant default
    // because it depends on the running server.
    if (request.server.empty()) request.server = mcp();
    return signIn.signIn(request, [this](const std::string&) { ++opened; });
  }
  std::vector<test::HTTPRequest> requestsTo(const std::string& path) {
    // Returns copies in the order of the server's list, so back() is the latest request to that
    // path, also when a test signs in several times.
    std::vector<test::HTTPRequest> found;
    for (auto& r : server.requests()) {
      if (r.path == path) found.push_back(r);
    }
    return found;
  }
};

TEST_F(OAuthSignInTest, RegistersExchangesTheCodeAndNamesTheResourceEverywhere) {
  Query authorize;
  // Keeps the authorization parameters for the checks below. The additional iss in the redirect
  // must not get in the way of the sign-in.
  receiver->answer = [&](const Query& q) -> std::expected<Query, OAuthError> {
    authorize = q;
    return Query{{"code", "C1"}, {"state", q.at("state")}, {"iss", "x"}};
  };
  auto tokens = run();
  ASSERT_TRUE(tokens.has_value());
  // The fields come from four places: both tokens and the lifetime from the token reply, the
  // client from registration, the endpoint from the server document, and the resource from the
  // address that was asked for.
  EXPECT_EQ(*tokens, (OAuthTokens{"AT", "RT", now + 3600s, "registered", "s3", base() + "/token", mcp()}));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(authorize.at("resource"), mcp());
  // No challenge was given, so the scope comes from scopes_supported in the resource document.
  EXPECT_EQ(authorize.at("scope"), "mcp");
  EXPECT_EQ(authorize.at("client_id"), "registered");
  EXPECT_EQ(authorize.at("code_challenge_method"), "S256");

  auto registration = requestsTo("/register");
  ASSERT_EQ(registration.size(), 1u);
  EXPECT_EQ(registration[0].body,
            R"({"client_name":"Tovik","grant_types":["authorization_code","refresh_token"],"redirect_uris":["http://localhost:47823/callback"],"response_types":["code"],"token_endpoint_auth_method":"none"})");
  auto token = requestsTo("/token");
  ASSERT_EQ(token.size(), 1u);
  const std::string& body = token[0].body;
  // Everything up to the verifier is fixed and compared literally. The verifier is new for each
  // sign-in, so the test checks the text before and after it and then tests the verifier through
  // its challenge.
  EXPECT_TRUE(body.starts_with("grant_type=authorization_code&code=C1&redirect_uri=http%3A%2F%2Flocalhost%3A47823%2F"
                               "callback&client_id=registered&code_verifier="));
  EXPECT_TRUE(body.ends_with("&resource=" + OAuthRequests::encode(mcp()) + "&client_secret=s3"));
  // The verifier sent matches the challenge shown to the browser.
  const auto verifierAt = body.find("code_verifier=") + 14;
  // The 14 added above is the length of "code_verifier=", and 43 is the length of every verifier
  // PKCE makes here, so the substring ends just before the next ampersand.
  EXPECT_EQ(PKCE::challenge(body.substr(verifierAt, 43)), authorize.at("code_challenge"));
  // The client secret goes in the body, so no Authorization header is sent along with it.
  EXPECT_EQ(token[0].header("authorization"), "");
}

TEST_F(OAuthSignInTest, TheRedirectIsCheckedBeforeTheCodeIsUsed) {
  struct Row {
    const char* name;
    // Builds the redirect from the authorization parameters, so that a row can return the right
    // state, a wrong one or none.
    std::function<Query(const Query&)> redirect;
    OAuthError error;
  };
  // State is checked first: a denial without state counts as a mismatch, while the same denial
  // with the right state means the user cancelled. For other errors the description is preferred
  // to the error code. An empty code is treated as no code.
  const std::vector<Row> rows = {
      {"wrong_state", [](const Query&) { return Query{{"code", "C"}, {"state", "other"}}; },
       OAuthError::refused("The sign-in reply did not match the request.")},
      {"denied_without_state", [](const Query&) { return Query{{"error", "access_denied"}}; },
       OAuthError::refused("The sign-in reply did not match the request.")},
      {"denied", [](const Query& q) { return Query{{"error", "access_denied"}, {"state", q.at("state")}}; },
       OAuthError::cancelled()},
      {"error_with_description",
       [](const Query& q) { return Query{{"error", "invalid_target"}, {"error_description", "bad resource"}, {"state", q.at("state")}}; },
       OAuthError::refused("bad resource")},
      {"error_alone", [](const Query& q) { return Query{{"error", "server_error"}, {"state", q.at("state")}}; },
       OAuthError::refused("server_error")},
      {"empty_code", [](const Query& q) { return Query{{"code", ""}, {"state", q.at("state")}}; },
       OAuthError::refused("The service sent no sign-in code.")},
  };
  for (const auto& row : rows) {
    receiver->answer = [&](const Query& q) -> std::expected<Query, OAuthError> { return row.redirect(q); };
    // Emptied for each row, so that the comparison below also proves that this row showed exactly
    // one page.
    receiver->pages.clear();
    auto result = run();
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), row.error) << row.name;
    // The browser's page says the same as the row.
    const char* page = row.error == OAuthError::cancelled() ? "Sign-in was not finished" : "Sign-in failed";
    EXPECT_EQ(receiver->pages, std::vector<std::string>{page}) << row.name;
  }
  // Checked once after the loop and so for all rows together: none of these redirects got as far
  // as exchanging a code.
  EXPECT_TRUE(requestsTo("/token").empty());
}

TEST_F(OAuthSignInTest, TokenRepliesAreReadWhateverTheirStatus) {
  struct Row {
    const char* name;
    int status;
    std::string reply;
    // The flag only says whether an expiry is present, because the row for the huge lifetime has
    // no exact time worth comparing.
    std::expected<std::pair<std::string, bool>, OAuthError> outcome;  // access token, has expiry
  };
  // The body decides, not the status: an error text is reported from a 400 reply too, with the
  // description preferred. A token nested under authed_user is found along with its lifetime. A
  // lifetime given as text is ignored and leaves no expiry, while 1e300 has to be limited so that
  // adding it to the clock still gives a time.
  const std::vector<Row> rows = {
      {"error_text", 400, R"({"error":"invalid_grant"})", std::unexpected(OAuthError::refused("invalid_grant"))},
      {"error_described", 400, R"({"error":"invalid_grant","error_description":"code used"})",
       std::unexpected(OAuthError::refused("code used"))},
      {"not_json", 200, "<html>", std::unexpected(OAuthError::refused("The service did not answer the sign-in."))},
      {"no_token", 200, R"({"token_type":"Bearer"})", std::unexpected(OAuthError::refused("The service did not send a sign-in."))},
      {"nested_user", 200, R"({"ok":true,"authed_user":{"access_token":"U","expires_in":60}})", std::pair<std::string, bool>{"U", true}},
      {"lifetime_as_text", 200, R"({"access_token":"T","expires_in":"3600"})", std::pair<std::string, bool>{"T", false}},
      {"lifetime_beyond_the_clock", 200, R"({"access_token":"T","expires_in":1e300})", std::pair<std::string, bool>{"T", true}},
  };
  for (const auto& row : rows) {
    // Status and reply are copied into the handler, because it stays in the table and the server
    // calls it apart from this loop.
    route("/token", [status = row.status, reply = row.reply](const test::HTTPRequest&, test::HTTPResponder& out) {
      // Even the HTML row is sent as JSON, so its refusal comes from a body that does not parse
      // and not from the content type.
      out.respond(status, reply, {{"Content-Type", "application/json"}});
    });
    receiver->pages.clear();
    auto result = run();
    // Said in the browser only once the code was exchanged: a refused exchange is no sign-in.
    EXPECT_EQ(receiver->pages, std::vector<std::string>{row.outcome ? "You're signed in" : "Sign-in failed"}) << row.name;
    if (!row.outcome) {
      ASSERT_FALSE(result.has_value()) << row.name;
      EXPECT_EQ(result.error(), row.outcome.error()) << row.name;
    } else {
      ASSERT_TRUE(result.has_value()) << row.name;
      EXPECT_EQ(result->accessToken, row.outcome->first) << row.name;
      EXPECT_EQ(result->expiresAt.has_value(), row.outcome->second) << row.name;
    }
  }
}

TEST_F(OAuthSignInTest, ClientIDsScopesAndRegistrationFailures) {
  Query authorize;
  // Overwrites authorize at each sign-in, so the checks always see the parameters of the latest
  // run.
  receiver->answer = [&](const Query& q) -> std::expected<Query, OAuthError> {
    authorize = q;
    return Query{{"code", "C1"}, {"state", q.at("state")}};
  };
  // A given client id is trimmed and used without registering; an empty secret is left out.
  auto given = run({.server = mcp(), .challenge = R"(Bearer scope="a b  c")", .clientID = "  mine \n", .clientSecret = ""});
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->clientID, "mine");
  // The scope in the challenge wins over the advertised "mcp", and its double space does not
  // create an empty scope.
  EXPECT_EQ(authorize.at("scope"), "a b c");
  EXPECT_TRUE(requestsTo("/register").empty());
  EXPECT_EQ(requestsTo("/token").back().body.find("client_secret"), std::string::npos);

  // Advertised scopes are asked for when there are at most six.
  json("/.well-known/oauth-protected-resource/mcp",
       R"({"authorization_servers":[")" + base() + R"(/as"],"scopes_supported":["1","2","3","4","5","6"]})");
  // The scope in this challenge has no quotes and is not read, so the advertised list is used. Six
  // is the largest number that is still asked for in full.
  ASSERT_TRUE(run({.server = mcp(), .challenge = "Bearer scope=unquoted", .clientID = "x"}).has_value());
  EXPECT_EQ(authorize.at("scope"), "1 2 3 4 5 6");
  json("/.well-known/oauth-protected-resource/mcp",
       R"({"authorization_servers":[")" + base() + R"(/as"],"scopes_supported":["1","2","3","4","5","6","7"]})");
  ASSERT_TRUE(run({.server = mcp(), .clientID = "x"}).has_value());
  // With seven scopes advertised the parameter is dropped entirely; the list is not cut down to
  // the first six.
  EXPECT_FALSE(authorize.contains("scope"));

  json("/register", R"({"client_id":""})", 201);
  // An id of blanks is empty once trimmed and counts as not given, so registration is tried. Its
  // reply has an empty id, which is no use either, and the user has to supply one.
  EXPECT_EQ(run({.server = mcp(), .clientID = "   "}).error(), OAuthError::needsClientID());
  json("/register", R"({"error":"invalid_client_metadata"})", 400);
  EXPECT_EQ(run().error(), OAuthError::needsClientID());
  // Compare the 400 above: an answer in JSON that refuses registration leads to asking for a
  // client id, but a body that is not JSON is reported as no answer.
  route("/register", [](const test::HTTPRequest&, test::HTTPResponder& out) { out.respond(500, "down"); });
  EXPECT_EQ(run().error(), OAuthError::refused("The service did not answer the sign-in."));
}

TEST_F(OAuthSignInTest, DiscoveryFallsBackAndStopsAtTheFirstDocument) {
  // The path document is an HTML page: skipped; the root one names no server: the
  // server's own origin becomes the issuer.
  route("/.well-known/oauth-protected-resource/mcp", [](const test::HTTPRequest&, test::HTTPResponder& out) {
    out.respond(200, "<html></html>", {{"Content-Type", "text/html"}});
  });
  // This document parses but names no authorization server. Its scopes are still used, and the
  // entry 3 is skipped because it is not a string.
  json(kPRM, R"({"scopes_supported":["s1",3]})");
  json("/.well-known/oauth-authorization-server",
       R"({"authorization_endpoint":")" + base() + R"(/authorize","token_endpoint":")" + base() +
           R"(/token","registration_endpoint":"http://public.example/register"})");
  auto found = signIn.discover(mcp(), "");
  ASSERT_TRUE(found.has_value());
  // The registration endpoint is plain http on a public host, so it alone is dropped and the rest
  // of the document stands. The server can still be used with a client id of the user's own.
  EXPECT_EQ(*found, (OAuthServer{base() + "/authorize", base() + "/token", std::nullopt, {"s1"}}));

  // The first authorization-server document decides, even when it lacks an endpoint.
  json("/.well-known/oauth-authorization-server", R"({"authorization_endpoint":")" + base() + R"(/authorize"})");
  // This document is complete, but it comes second. The search has already ended at the first one,
  // which lacks a token endpoint, so the result is still an error.
  json("/.well-known/openid-configuration",
       R"({"authorization_endpoint":")" + base() + R"(/a","token_endpoint":")" + base() + R"(/t"})");
  EXPECT_EQ(signIn.discover(mcp(), "").error(), OAuthError::noSignIn());
  route("/.well-known/oauth-authorization-server", nullptr);
  // With the first document gone its path gives a 404, and the search moves on. The token address
  // ending in /t proves that the openid document was the one read.
  EXPECT_EQ(signIn.discover(mcp(), "")->token, base() + "/t");
  route("/.well-known/openid-configuration", nullptr);
  EXPECT_EQ(signIn.discover(mcp(), "").error(), OAuthError::noSignIn());
}

// A sign-in page named by a server's metadata is taken only over https, or http on this
// machine: anything else would have the browser open a page of the server's choosing. The
// refusal says why, so the user is not told the service has no sign-in at all.
TEST_F(OAuthSignInTest, UnsafeSignInPagesAreNeverTaken) {
  // Three other schemes and plain http to a public host. The local server's own http addresses are
  // accepted throughout the other tests, so plain http as such is not what fails.
  for (const std::string page : {"javascript:alert(1)", "http://public.example/authorize", "file:///etc/passwd",
                                 "tovik://signin?code=1"}) {
    json("/.well-known/oauth-authorization-server/as",
         R"({"authorization_endpoint":")" + page + R"(","token_endpoint":")" + base() + R"(/token"})");
    const auto found = signIn.discover(mcp(), "");
    ASSERT_FALSE(found.has_value()) << page;
    EXPECT_EQ(found.error(), OAuthError::unsafePage()) << page << ": " << found.error().text;
    // The whole sign-in has to stop as well, not just discovery. Together with the count after the
    // loop this shows that the address did not reach the opener.
    EXPECT_FALSE(run().has_value());
  }
  EXPECT_EQ(opened, 0);
}

TEST_F(OAuthSignInTest, RefreshSendsTheStoredFieldsAndKeepsWhatTheReplyLacks) {
  // The expiry is exactly now, yet refresh() is called directly: deciding when to renew is left to
  // the caller.
  OAuthTokens stored{"old", "R1", now, "cid", "", base() + "/token", mcp()};
  setTokenReply(R"({"access_token":"new"})");
  auto renewed = signIn.refresh(stored);
  ASSERT_TRUE(renewed.has_value());
  // The reply has no refresh token, so R1 is kept. It has no lifetime either, but the old expiry
  // is not kept, since it belonged to the old access token.
  EXPECT_EQ(*renewed, (OAuthTokens{"new", "R1", std::nullopt, "cid", "", base() + "/token", mcp()}));
  EXPECT_EQ(requestsTo("/token").back().body,
            "grant_type=refresh_token&refresh_token=R1&client_id=cid&resource=" + OAuthRequests::encode(mcp()));

  setTokenReply(R"({"access_token":"newer","refresh_token":"R2","expires_in":10})");
  stored.clientSecret = "sec";
  renewed = signIn.refresh(stored);
  // A refresh token in the reply replaces the stored one. Keeping R1 would break the next renewal
  // at a server that rotates its tokens.
  EXPECT_EQ(renewed->refreshToken, "R2");
  EXPECT_EQ(renewed->expiresAt, now + 10s);
  EXPECT_TRUE(requestsTo("/token").back().body.ends_with("&client_secret=sec"));

  // Taken before the two refusals, so the last check can show that both were decided without
  // sending anything.
  const size_t sent = server.requests().size();
  stored.refreshToken.reset();
  EXPECT_EQ(signIn.refresh(stored).error(), OAuthError::refused("This sign-in cannot be renewed."));
  stored.refreshToken = "R";
  // The endpoint comes from storage, not from fresh discovery, so it is checked again here: the
  // refresh token must not go out over plain http to a public host.
  stored.tokenEndpoint = "http://public.example/token";
  EXPECT_EQ(signIn.refresh(stored).error(), OAuthError::refused("This sign-in cannot be renewed."));
  EXPECT_EQ(server.requests().size(), sent);
}

}  // namespace
}  // namespace tovik
