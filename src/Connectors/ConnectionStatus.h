#pragma once
// ConnectionStatus: what the user is told about one connection. A plain value.

#include <string>

namespace tovik {

struct ConnectionStatus {
  enum class Kind {
    ready,        // started; `tools` is the number of actions kept
    failed,       // the start failed; `sentence` is shown to the user
    off,          // the hub has no record of the connection
    connecting,   // a start is under way
    needsSignIn,  // the service refused access
  };

  Kind kind = Kind::off;
  int tools = 0;
  std::string sentence;

  static ConnectionStatus ready(int tools) { return {Kind::ready, tools, {}}; }
  static ConnectionStatus failed(std::string sentence) { return {Kind::failed, 0, std::move(sentence)}; }
  static ConnectionStatus off() { return {Kind::off, 0, {}}; }
  static ConnectionStatus connecting() { return {Kind::connecting, 0, {}}; }
  static ConnectionStatus needsSignIn() { return {Kind::needsSignIn, 0, {}}; }

  bool operator==(const ConnectionStatus&) const = default;
};

}  // namespace tovik
