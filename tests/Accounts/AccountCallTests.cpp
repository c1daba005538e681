/*
 * Checks an account call at its edges: which service settings are accepted, what goes over the
 * wire, and how a reply or a broken connection comes back. The CallFixture tests script replies on
 * a fake service and read back the requests it recorded. The others start servers of their own for
 * what a script of replies can't show: a closed port, silence and a reply without end. Failures
 * are compared by their full sentence or code, since the sentence is what message() gives.
 */
#include <gtest/gtest.h>

#include "Accounts/Account.h"
#include "FakeAccountService.h"
#include "Storage/InMemorySecretStore.h"
#include "support/Flood.h"

using namespace tovik;
using test::FakeAccountService;
using namespace std::chrono_literals;

namespace {

// An absent argument leaves its key out of the object, which is a different case from a key set to
// an empty string; the table below has both.
JSONValue info(std::optional<std::string> url, std::optional<std::string> key) {
  JSONValue v = JSONValue::object();
  if (url) v.set("TovikAccountURL", *url);
  if (key) v.set("TovikAccountKey", *key);
  return v;
}

struct CallFixture : ::testing::Test {
  FakeAccountService service;
  std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
  // Must stay last: members are built in the order of declaration, and this one reads
  // service.url() and secrets.
  Account account{AccountService{service.url(), "pub-key"}, std::make_shared<AccountWeb>(), secrets};
};

}  // namespace

TEST(AccountService, OnlyAnHTTPSAddressAndAKeyConfigureAService) {
  EXPECT_EQ(AccountService::bundled(nullptr), std::nullopt);
  JSONValue empty = JSONValue::object();
  EXPECT_EQ(AccountService::bundled(&empty), std::nullopt);
  struct Row {
    const char* name;
    JSONValue list;
    bool configured;
  } rows[] = {
      {"https and key", info("https://acct.example/base", "k"), true},
      {"http", info("http://acct.example", "k"), false},
      {"upper-case scheme", info("HTTPS://acct.example", "k"), false},
      {"empty key", info("https://acct.example", ""), false},
      {"no key", info("https://acct.example", std::nullopt), false},
      {"no url", info(std::nullopt, "k"), false},
  };
  for (auto& row : rows) EXPECT_EQ(AccountService::bundled(&row.list).has_value(), row.configured) << row.name;
  auto s = AccountService::bundled(&rows[0].list);
  EXPECT_EQ(*s, (AccountService{"https://acct.example/base", "k"}));
}

TEST_F(CallFixture, RequestCarriesKeyTokenQueryAndJSONBody) {
  JSONValue body = JSONValue::object({{"a", "x/y"}});
  // Without a user token the service key also serves as the bearer token; the second call shows
  // the user's token taking that place.
  ASSERT_TRUE(account.call("auth/v1/token?grant_type=id_token", "POST", &body, std::nullopt));
  ASSERT_TRUE(account.call("rest/v1/rpc/memory_room", "POST", &body, std::string("user-token")));
  // A body handed to a GET is dropped, and its content type with it.
  ASSERT_TRUE(account.call("auth/v1/otp", "GET", &body, std::nullopt));
  auto r = service.requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].target, "/base/auth/v1/token?grant_type=id_token");
  EXPECT_EQ(r[0].header("apikey"), "pub-key");
  EXPECT_EQ(r[0].header("authorization"), "Bearer pub-key");
  EXPECT_EQ(r[0].header("content-type"), "application/json");
  EXPECT_EQ(r[0].body, R"({"a":"x/y"})");
  EXPECT_EQ(r[1].header("authorization"), "Bearer user-token");
  EXPECT_EQ(r[2].method, "GET");
  EXPECT_EQ(r[2].body, "");
  EXPECT_EQ(r[2].header("content-type"), "");
}

// The rows pin which text wins. A 429 on the code request gets the app's own sentence, whatever
// the service wrote. The same 503 body is shown for delete-account but replaced for otp. A 500
// with "Error sending magic link" keeps its text, while a bare "Error" does not. "msg" comes
// before "error_description" unless it is no string, as with 5. An empty body or a JSON array
// leaves just the status to report.
TEST_F(CallFixture, StatusesBecomeProblemsWithTheirSentences) {
  struct Row {
    const char* path;
    int status;
    const char* body;
    std::string message;
  } rows[] = {
      {"auth/v1/otp", 429, R"({"msg":"slow down"})", "A code was just sent. Wait a minute before asking for another."},
      {"functions/v1/delete-account", 503, R"({"message":"Deleting is paused."})", "Deleting is paused."},
      {"auth/v1/otp", 503, R"({"message":"Deleting is paused."})",
       "The account service is having trouble (503). Try again in a moment."},
      {"auth/v1/otp", 500, R"({"error_code":"unexpected_failure","msg":"Error sending magic link"})",
       "Error sending magic link"},
      {"auth/v1/otp", 500, R"({"error_code":"unexpected_failure","msg":"Error"})",
       "The account service is having trouble (500). Try again in a moment."},
      {"auth/v1/verify", 400, R"({"msg":"first","error_description":"second"})", "first"},
      {"auth/v1/verify", 400, R"({"msg":5,"error_description":"second"})", "second"},
      {"auth/v1/verify", 401, "", "The account service refused that (401)."},
      {"auth/v1/verify", 302, "[\"msg\"]", "The account service refused that (302)."},
  };
  for (const auto& row : rows) {
    // Set anew before each call, because several rows share a path and differ only in the reply.
    service.set(std::string("/base/") + row.path, row.status, row.body);
    auto r = account.call(row.path, "POST", nullptr, std::nullopt);
    ASSERT_FALSE(r) << row.path << " " << row.status;
    EXPECT_EQ(r.error().message(), row.message) << row.path << " " << row.status;
  }
  service.set("/base/ok", 200, "not json");
  auto ok = account.call("ok", "POST", nullptr, std::nullopt);
  ASSERT_TRUE(ok);
  // A success whose body is not JSON is still a success, with a null value; a caller that needs
  // fields has to check for them.
  EXPECT_TRUE(ok->isNull());
}

TEST(AccountCall, TransportFailuresAreUnreachedWithTheirCode) {
  uint16_t closedPort;
  {
    // The server lives just long enough to be given a port. Once the block ends nothing of this
    // test listens there, so the call below finds no server.
    test::TestHTTPServer s([](const test::HTTPRequest&, test::HTTPResponder&) {});
    closedPort = s.port();
  }
  // Built directly, not through bundled(), which would refuse an http address.
  Account account(AccountService{"http://127.0.0.1:" + std::to_string(closedPort), "k"},
                  std::make_shared<AccountWeb>(), std::make_shared<InMemorySecretStore>());
  auto r = account.call("auth/v1/otp", "POST", nullptr, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AccountProblem::Kind::unreached);
  EXPECT_EQ(r.error().message(),
            "Can't reach the account service (-1004). Check your internet connection and try again.");
}

TEST(AccountWeb, ASilentServerTimesOut) {
  // Never answers, but watches its stop token so that the handler can end when the server is told
  // to stop.
  test::TestHTTPServer server([](const test::HTTPRequest&, test::HTTPResponder& w) {
    while (!w.stopToken().stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  AccountRequest request;
  request.url = server.url();
  request.method = "POST";
  // Short, so the test waits a fraction of a second for the timeout.
  request.timeout = std::chrono::milliseconds(300);
  auto r = AccountWeb().send(request, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, -1001);
}

// A service whose reply never ends, as a success or as an error: the read stops at the bound,
// the call fails as a transport failure, and the client has left long before the flood's end.
TEST(AccountCall, AnEndlessReplyIsCutOffAtItsBound) {
  for (int status : {200, 500}) {
    // 192u << 20 is 201,326,592, or 192 MiB. Declared before the server, whose handler holds it by
    // reference, so it is destroyed after the server.
    test::Flood flood(192u << 20);
    test::TestHTTPServer server([&](const test::HTTPRequest&, test::HTTPResponder& w) {
      flood.serve(w, status, {{"Content-Type", "application/json"}});
    });
    Account account(AccountService{server.url(), "k"}, std::make_shared<AccountWeb>(),
                    std::make_shared<InMemorySecretStore>());
    auto r = account.call("rest/v1/rpc/memory_room", "POST", nullptr, std::string("t"));
    ASSERT_FALSE(r) << status;
    // The whole problem is compared, so the 500 must also come back as unreached and not as
    // trouble reported by the service.
    EXPECT_EQ(r.error(), AccountProblem::unreached(-1103)) << status;
    // The call can return while the server's thread is still sending; the figures below are final
    // only once the flood is over.
    ASSERT_TRUE(flood.waitUntilOver(60s)) << status;
    EXPECT_TRUE(flood.clientLeft()) << status;
    // The 16 MiB on top allow for bytes the server has sent but the client never read, such as
    // those in socket buffers.
    EXPECT_LT(flood.sent(), AccountRequest::kMostReplyBytes + (16u << 20)) << status;
  }
}
