/*
 * Runs HTTPClient against servers on this machine and checks the response, callback data or
 * NetError code that comes back. Most tests give a TestHTTPServer a responder lambda, fill an
 * HTTPRequest and pass it to perform or stream on a new HTTPClient. The TLS test instead makes
 * certificates with the openssl command line and talks to an openssl s_server child process,
 * changing SSL_CERT_FILE for each case. Two tests cover how curl is loaded, one of them in a
 * separate process. The last two call LineSplitter and the encoding functions directly, without a
 * server.
 */
#include "Net/HTTPClient.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AssistantCore/Cancellation.h"
#include "Net/CurlLibrary.h"
#include "support/TestHTTPServer.h"
#include "support/LoadedLibraries.h"

using namespace tovik;
using namespace tovik::net;
using test::HTTPResponder;
using test::TestHTTPServer;
using namespace std::chrono_literals;

namespace {

// Keeps a response open without writing anything more. The hour is just an upper bound: the
// responder's stop token is handed to the sleep so that it can be cut short.
void waitForStop(HTTPResponder& w) { sleepFor(std::chrono::hours(1), w.stopToken()); }

extern "C" char** environ;

// Starts a program (no shell) with its standard output on `out` when given and its errors
// dropped; its id, or -1.
pid_t spawn(const std::vector<std::string>& argv, int out = -1) {
  // The pointers refer to the strings in argv, so argv must outlive the call. posix_spawnp needs a
  // null pointer after the last argument.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The redirections happen in the child, so this process keeps its own output and errors. Without
  // `out` the child inherits standard output as it is.
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno, and pid can't be relied on
  // after a failure, so it is put back to -1 for the callers' `pid > 0` checks.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs a program and waits for it; true means a normal exit with status 0, so death by a signal
// counts as failure. The `pid > 0` test comes first because waitpid with -1 would wait for any
// child of this process.
bool runToTheEnd(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A certificate authority made for one test, and a server certificate it signed for 127.0.0.1.
struct ThrowawayCA {
  explicit ThrowawayCA(const std::filesystem::path& folder) : folder(folder) {
    std::filesystem::create_directories(folder);
    const std::string f = folder.string() + "/";
    std::ofstream(f + "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                       "extendedKeyUsage=serverAuth\n";
    // -nodes leaves the private keys unencrypted; otherwise openssl would ask for a passphrase and
    // the run would hang or fail.
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // Puts the shared key options between head and tail, since the subcommand must come first:
    // {"openssl", "req"} becomes openssl req -newkey ec ... -nodes followed by the tail.
    auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
      head.insert(head.end(), ec.begin(), ec.end());
      head.insert(head.end(), tail.begin(), tail.end());
      return head;
    };
    // Each step reads files from the ones before: first the self-signed authority, then the
    // server's key and signing request, then the certificate signed with the authority's key. The
    // && chain stops at the first failure and leaves `made` false.
    made = runToTheEnd(with({"openssl", "req", "-x509"},
                            {"-keyout", f + "ca.key", "-out", f + "ca.pem", "-days", "1", "-subj", "/CN=Test CA",
                             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"})) &&
           runToTheEnd(with({"openssl", "req"}, {"-keyout", f + "server.key", "-out", f + "server.csr", "-subj",
                                                 "/CN=localhost"})) &&
           runToTheEnd({"openssl", "x509", "-req", "-in", f + "server.csr", "-CA", f + "ca.pem", "-CAkey", f + "ca.key",
                        "-CAcreateserial", "-out", f + "server.pem", "-days", "1", "-extfile", f + "server.ext"});
  }
  std::filesystem::path folder;
  bool made = false;
};

// openssl's own TLS server as the peer: it answers every request with its status page.
struct TLSPeer {
  // Reports failure through `port`, which stays 0 if the pipe, the start or the wait for the port
  // fails, so a test must check it before connecting. Accepting on port 0 lets the system pick a
  // free one.
  TLSPeer(const std::filesystem::path& cert, const std::filesystem::path& key) {
    int out[2];
    if (::pipe(out) != 0) return;
    // The child gets the pipe's write end as its standard output. This process then closes its own
    // copy, because read could not report end of file while a writer remained open here.
    pid = spawn({"openssl", "s_server", "-cert", cert.string(), "-key", key.string(), "-accept", "127.0.0.1:0", "-www"},
                out[1]);
    ::close(out[1]);
    // It names the port it took in a line "ACCEPT 127.0.0.1:<port>".
    std::string seen;
    // Four things end the wait: the port is known, 20 seconds have passed, the output closes, or
    // 4096 bytes have come without the expected line.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (pid > 0 && port == 0 && std::chrono::steady_clock::now() < deadline && seen.size() < 4096) {
      pollfd p{out[0], POLLIN, 0};
      // The short poll keeps a silent server from blocking the loop in read, so the deadline is
      // looked at about every 100 ms.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
      if (auto at = seen.find("ACCEPT 127.0.0.1:"); at != std::string::npos && seen.find('\n', at) != std::string::npos)
        port = static_cast<uint16_t>(std::stoi(seen.substr(at + 17)));
    }
    // Kept open: the server notes each connection there and would die writing to a closed pipe.
    output = out[0];
  }
  ~TLSPeer() {
    // waitpid reaps the child so that no zombie is left, and it comes before the pipe is closed so
    // that the server is gone by then.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (output >= 0) ::close(output);
  }
  int output = -1;
  pid_t pid = -1;
  uint16_t port = 0;
};

// Sets or clears an environment variable for one scope.
struct EnvironmentValue {
  EnvironmentValue(const char* name, std::optional<std::string> value) : name(name) {
    // The old value is copied before the change, because the pointer from getenv may no longer be
    // valid after setenv.
    if (const char* before = std::getenv(name)) old = before;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  // A variable that was not set before is removed again rather than left empty, which programs can
  // tell apart.
  ~EnvironmentValue() { old ? ::setenv(name, old->c_str(), 1) : ::unsetenv(name); }
  // The pointer is kept, not the text, so the name must outlive this object; a string literal
  // does.
  const char* name;
  std::optional<std::string> old;
};

}  // namespace

TEST(HTTPClient, WholeRequestCarriesMethodHeadersBodyAndStatus) {
  // The server echoes what it received, so the single body check "POST k1 hello" covers method,
  // header and body. Header names are looked up in a different case from the one they were sent
  // in, on both sides.
  TestHTTPServer server([](const test::HTTPRequest& r, HTTPResponder& w) {
    w.respond(418, r.method + " " + r.header("x-key") + " " + r.body, {{"X-Reply", "yes"}});
  });
  HTTPRequest req;
  req.method = "POST";
  req.url = server.url() + "/p?q=1";
  req.headers = {{"X-Key", "k1"}};
  req.body = "hello";
  auto r = HTTPClient().perform(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 418);  // the client never judges the status
  EXPECT_EQ(r->body, "POST k1 hello");
  EXPECT_EQ(r->header("x-reply"), "yes");
  EXPECT_EQ(r->primaryIP, "127.0.0.1");
  EXPECT_EQ(server.requests().at(0).target, "/p?q=1");
}

TEST(HTTPClient, StreamsPiecesAsTheyArrive) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& w) {
    w.start(200, {{"Content-Type", "text/event-stream"}});
    for (int i = 0; i < 3; ++i) {
      // The pauses spread the events over time, but TCP may still join or cut them. The test
      // therefore compares the joined text and does not count body callbacks.
      w.write("data: " + std::to_string(i) + "\r\n\r\n");
      std::this_thread::sleep_for(20ms);
    }
  });
  std::string got;
  int heads = 0;
  HTTPRequest req;
  req.url = server.url();
  auto r = HTTPClient().stream(req, {[&](const HTTPResponse& h) {
                                       ++heads;
                                       EXPECT_EQ(h.status, 200);
                                       EXPECT_EQ(h.header("content-type"), "text/event-stream");
                                       return true;
                                     },
                                     [&](std::string_view b) {
                                       got += b;
                                       return true;
                                     }});
  ASSERT_TRUE(r);
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(got, "data: 0\r\n\r\ndata: 1\r\n\r\ndata: 2\r\n\r\n");
}

TEST(HTTPClient, FailuresMapToTheirCodes) {
  // A port nobody listens on: bind and close a server to get one.
  uint16_t closedPort;
  {
    TestHTTPServer s([](const test::HTTPRequest&, HTTPResponder&) {});
    closedPort = s.port();
  }
  HTTPRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
  EXPECT_EQ(HTTPClient().perform(refused).error().code, NetError::Code::cannotConnect);

  HTTPRequest unresolvable;
  // The .invalid top-level domain is reserved and has no hosts, so the lookup is bound to fail.
  unresolvable.url = "http://no-such-host.invalid/";
  EXPECT_EQ(HTTPClient().perform(unresolvable).error().code, NetError::Code::cannotResolveHost);

  HTTPRequest scheme;
  scheme.url = "file:///etc/passwd";
  EXPECT_EQ(HTTPClient().perform(scheme).error().code, NetError::Code::badURL);
}

TEST(HTTPClient, IdleLimitEndsASilentServerButNotASteadyOne) {
  TestHTTPServer server([](const test::HTTPRequest& r, HTTPResponder& w) {
    w.start(200, {});
    if (r.path == "/silent") return waitForStop(w);
    // Keeps trickling for longer than the idle limit in total.
    for (int i = 0; i < 8; ++i) {
      w.write("x");
      std::this_thread::sleep_for(60ms);
    }
  });
  HTTPRequest req;
  // The steady path takes 8 x 60 ms = 480 ms, longer than this limit, but each gap is far below
  // it. A limit on total time would fail the second request; a limit on silence does not.
  req.idleTimeout = 300ms;
  req.url = server.url() + "/silent";
  EXPECT_EQ(HTTPClient().perform(req).error().code, NetError::Code::timedOut);
  req.url = server.url() + "/steady";
  auto r = HTTPClient().perform(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "xxxxxxxx");
}

TEST(HTTPClient, TrustsTheAuthorityThatSSLCertFileNamesAndNoOther) {
  // The process id keeps test runs that share a temporary directory from overwriting each other's
  // certificates.
  const auto folder = std::filesystem::path(::testing::TempDir()) / ("tls-" + std::to_string(::getpid()));
  ThrowawayCA ours(folder / "ours");
  ThrowawayCA other(folder / "other");
  ASSERT_TRUE(ours.made && other.made) << "openssl could not make the test certificates";
  TLSPeer peer(ours.folder / "server.pem", ours.folder / "server.key");
  ASSERT_NE(peer.port, 0) << "openssl s_server did not start";
  HTTPRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(peer.port) + "/";

  // An empty `file` clears SSL_CERT_FILE. The two authorities are made in the same way, so the
  // "another authority" row shows that the signing key decides, not the form of the certificate.
  struct Row {
    const char* name;
    std::optional<std::string> file;
    bool trusted;
  } rows[] = {
      {"the system's anchors only", std::nullopt, false},
      {"another authority", (other.folder / "ca.pem").string(), false},
      {"a file that is not there", (folder / "missing.pem").string(), false},
      {"the server's own authority", (ours.folder / "ca.pem").string(), true},
  };
  for (const Row& row : rows) {
    // Set before the client is created and restored at the end of each round, so no row sees the
    // value of the row before it.
    EnvironmentValue anchors("SSL_CERT_FILE", row.file);
    auto r = HTTPClient().perform(request);
    if (row.trusted) {
      ASSERT_TRUE(r) << row.name << ": " << r.error().message;
      EXPECT_EQ(r->status, 200) << row.name;
    } else {
      ASSERT_FALSE(r) << row.name;
      EXPECT_EQ(r.error().code, NetError::Code::tls) << row.name << ": " << r.error().message;
    }
  }
  std::filesystem::remove_all(folder);
}

TEST(HTTPClient, StopRequestEndsAWaitingCall) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& w) { waitForStop(w); });
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  HTTPRequest req;
  req.url = server.url();
  req.idleTimeout = 0ms;
  auto r = HTTPClient().perform(req, stop.get_token());
  // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
  // thread that is still joinable terminates the process.
  canceller.join();
  ASSERT_FALSE(r);
  // Expecting cancelled rather than timedOut shows that the stop request, made after 100 ms, ended
  // the call.
  EXPECT_EQ(r.error().code, NetError::Code::cancelled);
}

TEST(HTTPClient, BodyCallbackCanStopAndSizeLimitHolds) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& w) {
    w.start(200, {});
    // Up to 100,000 bytes are on offer, far above the limit of 5000. The loop also ends when write
    // reports failure, so the server does not go on sending after the client has left.
    for (int i = 0; i < 100 && w.write(std::string(1000, 'a')); ++i) std::this_thread::sleep_for(1ms);
  });
  HTTPRequest req;
  req.url = server.url();
  req.maxBodyBytes = 5000;
  EXPECT_EQ(HTTPClient().perform(req).error().code, NetError::Code::tooLarge);
  req.maxBodyBytes = 0;
  // The body callback refuses the first piece, which is reported with the same code as a stop
  // request. The header callback may be left null.
  auto r = HTTPClient().stream(req, {nullptr, [](std::string_view) { return false; }});
  EXPECT_EQ(r.error().code, NetError::Code::cancelled);
}

TEST(HTTPClient, RedirectsAreCheckedAtEveryHop) {
  TestHTTPServer server([](const test::HTTPRequest& r, HTTPResponder& w) {
    if (r.path == "/a") return w.respond(302, "", {{"Location", "/b"}});
    if (r.path == "/b") return w.respond(301, "", {{"Location", "/c?x=1"}});
    w.respond(200, r.method + " at " + r.target);
  });
  std::vector<std::string> seen;
  HTTPRequest req;
  req.method = "POST";
  req.body = "data";
  req.url = server.url() + "/a";
  req.followRedirects = true;
  // The check receives absolute URLs although the Location headers hold bare paths, so each hop is
  // resolved before it is asked about.
  req.redirectCheck = [&](const std::string& u) {
    seen.push_back(u);
    return true;
  };
  auto r = HTTPClient().perform(req);
  ASSERT_TRUE(r);
  // The POST arrives as a GET: the method changes on the way through the 302 and 301 answers.
  EXPECT_EQ(r->body, "GET at /c?x=1");
  EXPECT_EQ(r->finalURL, server.url() + "/c?x=1");
  EXPECT_EQ(seen, (std::vector<std::string>{server.url() + "/b", server.url() + "/c?x=1"}));

  // Lets /b through and refuses /c, so the call ends with the 301 that /b answered.
  req.redirectCheck = [](const std::string& u) { return u.find("/c") == std::string::npos; };
  r = HTTPClient().perform(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);  // refused hop: its response is the answer

  // The chain has two redirects, /a to /b and /b to /c. Going over the limit is an error, unlike a
  // refused hop, which still yields a response.
  req.maxRedirects = 1;
  req.redirectCheck = nullptr;
  EXPECT_FALSE(HTTPClient().perform(req));
}

TEST(HTTPClient, CredentialsNeverFollowARedirectToAnotherOrigin) {
  TestHTTPServer other([](const test::HTTPRequest& r, HTTPResponder& w) {
    w.respond(200, "key=" + r.header("x-api-key") + " auth=" + r.header("authorization") + " ua=" + r.header("user-agent"));
  });
  TestHTTPServer first([&](const test::HTTPRequest& r, HTTPResponder& w) {
    if (r.path == "/same") return w.respond(302, "", {{"Location", "/echo"}});
    if (r.path == "/echo") return w.respond(200, "key=" + r.header("x-api-key"));
    // Paths other than /same and /echo lead to the second server, which has its own port and is
    // therefore a different origin even on the same address.
    w.respond(302, "", {{"Location", other.url() + "/"}});
  });
  HTTPRequest req;
  req.followRedirects = true;
  req.headers = {{"X-Api-Key", "secret"}, {"Authorization", "Bearer t"}, {"User-Agent", "tovik"}};
  req.url = first.url() + "/away";
  auto r = HTTPClient().perform(req);
  ASSERT_TRUE(r);
  // The custom key header is dropped along with Authorization, while User-Agent is kept. The
  // request to /same below shows that the key survives a redirect within one origin.
  EXPECT_EQ(r->body, "key= auth= ua=tovik");
  req.url = first.url() + "/same";
  EXPECT_EQ(HTTPClient().perform(req)->body, "key=secret");
}

TEST(HTTPClient, AddressGuardSeesEveryConnectionAndPinningSkipsTheLookup) {
  TestHTTPServer server([](const test::HTTPRequest& r, HTTPResponder& w) { w.respond(200, r.header("host")); });
  std::vector<std::string> addresses;
  HTTPRequest req;
  // This name cannot be resolved, so a successful answer proves that the pinned address was used.
  // The Host header still carries the name and port from the URL.
  req.url = "http://pinned.invalid:" + std::to_string(server.port()) + "/";
  req.connectToAddress = "127.0.0.1";
  req.allowAddress = [&](const std::string& a) {
    addresses.push_back(a);
    return true;
  };
  auto r = HTTPClient().perform(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "pinned.invalid:" + std::to_string(server.port()));
  EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.1"});

  req.allowAddress = [](const std::string&) { return false; };
  EXPECT_EQ(HTTPClient().perform(req).error().code, NetError::Code::refusedAddress);
}

TEST(HTTPClient, CurlIsOpenedAtTheFirstRequestOnly) {
  // In a fresh process: an earlier test in this one may have opened curl already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code names the step that failed: 1 if curl was loaded before any request, 2 if the
  // request went wrong, 3 if curl is not loaded after it. _Exit leaves without running
  // destructors.
  EXPECT_EXIT(
      {
        const HTTPClient client;
        if (tovik::test::libraryLoaded("libcurl.so")) std::_Exit(1);
        TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& w) { w.respond(200, "ok"); });
        HTTPRequest req;
        req.url = server.url();
        auto r = client.perform(req);
        if (!r || r->body != "ok") std::_Exit(2);
        std::_Exit(tovik::test::libraryLoaded("libcurl.so") ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST(HTTPClient, AMissingCurlFailsEachRequestWithAReason) {
  struct Case {
    std::string library;
    std::string reason;
  };
  // The first library cannot be opened, so the message has to name it. The second opens but lacks
  // curl's functions, so the message has to name the missing one.
  for (const Case& c : {Case{"libcurl-absent.so.4", "libcurl-absent.so.4"},  // no such file
                        Case{"libc.so.6", "missing curl_global_init"}}) {   // not curl at all
    // Shared by both attempts, so the second one checks that a failed load is reported again in
    // full and not just the first time.
    CurlLibrary curl({c.library});
    HTTPRequest req;
    req.url = "http://127.0.0.1:9/";
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto r = HTTPClient(curl).stream(req, {});
      ASSERT_FALSE(r) << c.library;
      EXPECT_EQ(r.error().code, NetError::Code::other);
      EXPECT_THAT(r.error().message, testing::StartsWith("curl could not be loaded"));
      EXPECT_THAT(r.error().message, testing::HasSubstr(c.reason));
    }
  }
}

TEST(LineSplitter, BreaksAtEveryLineEndAcrossPieces) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {"lf", {"a\nb\n"}, {"a", "b"}},
      {"crlf split across pieces", {"a\r", "\nb\r\n"}, {"a", "b"}},
      {"cr only", {"a\rb\r"}, {"a", "b"}},
      {"blank lines kept", {"a\n\nb\r\n\r\n"}, {"a", "", "b", ""}},
      {"last line without break", {"a\nb"}, {"a", "b"}},
      {"byte by byte", {"x", "y", "\r", "\n", "z"}, {"xy", "z"}},
  };
  for (const auto& c : cases) {
    // One splitter takes all pieces of a case, as it must remember a trailing "\r": "a\r" then
    // "\nb\r\n" gives "a" and "b" with no empty line between them. finish delivers a last line
    // without a break, such as the "z" in the last row, and adds nothing after a text that ended
    // with one.
    LineSplitter s;
    std::vector<std::string> got;
    auto add = [&](std::string_view l) { got.emplace_back(l); };
    for (const auto& p : c.pieces) s.feed(p, add);
    s.finish(add);
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

TEST(Encoding, PercentAndFormEncoding) {
  // Encoding works on bytes, so é, two bytes in UTF-8, becomes %C3%A9. The tilde is unreserved and
  // stays.
  EXPECT_EQ(percentEncode("a b/c?d=é~"), "a%20b%2Fc%3Fd%3D%C3%A9~");
  EXPECT_EQ(formEncode({{"grant_type", "code"}, {"redirect_uri", "http://127.0.0.1:5/cb"}}),
            "grant_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb");
}
