// A small client for the protocol's conformance suite. The suite starts it with the
// server's address as the last argument (and the scenario in MCP_CONFORMANCE_SCENARIO,
// extra data such as pre-registered credentials in MCP_CONFORMANCE_CONTEXT). It connects
// over streamable HTTP, signs in through the loopback receiver when the server asks (the
// "browser" follows the authorization redirects in-process), lists the actions, calls the
// first one and exits 0. Exit 1 on any failure.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Connectors/ConnectionVault.h"
#include "Connectors/HTTPTransport.h"
#include "Connectors/LoopbackReceiver.h"
#include "Connectors/MCPSession.h"
#include "Connectors/OAuthSignIn.h"
#include "Connectors/WebSender.h"
#include "Storage/InMemorySecretStore.h"

using namespace tovik;

namespace {

// Binding to port 0 lets the kernel choose an unused port, and getsockname reads back which one.
// The socket is closed again so that the loopback receiver can bind the port itself.
uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Example arguments for an action from its schema's property types.
JSONValue argumentsFor(const JSONValue& schema) {
  JSONValue arguments = JSONValue::object();
  // A schema without a properties object gives an empty arguments object.
  if (const JSONValue* properties = schema.get("properties"); properties && properties->objectValue()) {
    int number = 1;
    for (const auto& [name, property] : *properties->objectValue()) {
      // A property that names no type is treated as a string.
      const std::string type = property.string("type").value_or("string");
      // Numbers count up from 1, so two numeric properties get 1 and 2. Types not handled here,
      // such as arrays and objects, are left out of the arguments.
      if (type == "number" || type == "integer") arguments.set(name, number++);
      else if (type == "boolean") arguments.set(name, true);
      else if (type == "string") arguments.set(name, "conformance");
    }
  }
  return arguments;
}

// A variable that is set but empty gives an empty string, not nullopt.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <server address>\n", argv[0]);
    // A wrong invocation has its own exit code, apart from the 1 of a failed run.
    return 2;
  }
  const std::string server = argv[argc - 1];
  std::optional<std::string> clientID, clientSecret;
  // Without a context, or with one that does not parse, both credentials stay unset and sign-in
  // goes ahead without them.
  if (auto context = environment("MCP_CONFORMANCE_CONTEXT")) {
    if (auto json = JSONValue::parse(*context)) {
      clientID = json->string("client_id");
      clientSecret = json->string("client_secret");
    }
  }

  auto web = std::make_shared<WebSender>();
  // The vault and signInWith share this one sign-in object.
  auto signIn = std::make_shared<OAuthSignIn>(web, std::make_shared<LoopbackReceiver>(freePort(), std::chrono::seconds(20)));
  ConnectionVault vault(std::make_shared<InMemorySecretStore>(), signIn);
  const std::string id = "conformance";
  int signIns = 0;

  auto signInWith = [&](const std::string& challenge) {
    // The count spans the whole process, so a server that refuses every token cannot keep the loop
    // below going: the fourth attempt returns false before contacting it.
    if (++signIns > 3) {
      std::fprintf(stderr, "giving up after three sign-ins\n");
      return false;
    }
    // The request runs on its own thread so that the callback returns at once and signIn can go on
    // to receive the redirect. The address is captured by value because the thread may outlive the
    // callback's argument.
    std::vector<std::thread> browsers;
    auto tokens = signIn->signIn({.server = server, .challenge = challenge, .clientID = clientID, .clientSecret = clientSecret},
                                 [&](const std::string& url) {
                                   browsers.emplace_back([url] {
                                     net::HTTPRequest request;
                                     request.url = url;
                                     request.followRedirects = true;
                                     request.maxRedirects = 10;
                                     request.totalTimeout = std::chrono::seconds(20);
                                     (void)net::HTTPClient().perform(request);
                                   });
                                 });
    // Joined before the result is examined, so the failure path does it too: destroying a joinable
    // std::thread terminates the program.
    for (auto& browser : browsers) browser.join();
    if (!tokens) {
      std::fprintf(stderr, "sign-in failed: case %d %s\n", static_cast<int>(tokens.error().code), tokens.error().text.c_str());
      return false;
    }
    if (!vault.save(*tokens, id)) {
      std::fprintf(stderr, "the tokens could not be kept\n");
      return false;
    }
    return true;
  };

  // Every pass builds a new session, and another pass follows only a successful sign-in. The
  // authorization callback asks the vault, so the new session picks up the tokens just saved under
  // the same id.
  while (true) {
    MCPSession session(std::make_unique<HTTPTransport>(
        server, web, [&](std::stop_token stop) { return vault.authorization(id, stop); }));
    auto tools = session.start();
    if (!tools) {
      // The error's text is handed on as the challenge for the sign-in. Other errors skip the
      // sign-in and end the run.
      if (tools.error().code == MCPError::Code::unauthorized && signInWith(tools.error().text)) continue;
      std::fprintf(stderr, "start failed: %s\n", tools.error().description().c_str());
      return 1;
    }
    std::fprintf(stderr, "%zu actions\n", tools->size());
    // A server that lists no actions still counts as a success.
    if (!tools->empty()) {
      auto result = session.call(tools->front().name, argumentsFor(tools->front().inputSchema));
      if (!result && result.error().code == MCPError::Code::unauthorized) {
        // Closed before signing in, since this session is finished either way: the next pass makes
        // its own.
        session.close();
        if (signInWith(result.error().text)) continue;
        return 1;
      }
      // With toolFailed the action itself reported a failure, so the exchange worked and the run
      // still ends with 0.
      if (!result && result.error().code != MCPError::Code::toolFailed) {
        std::fprintf(stderr, "call failed: %s\n", result.error().description().c_str());
        session.close();
        return 1;
      }
      std::fprintf(stderr, "called %s\n", tools->front().name.c_str());
    }
    session.close();
    return 0;
  }
}
