#pragma once
// Where the tests find their npm peers (tests/Connectors/peers, installed by
// scripts/install-deps) and the Node that runs them.

#include <filesystem>
#include <string>

namespace tovik::test {

inline std::filesystem::path peersFolder() { return TOVIK_CONNECTORS_PEERS; }

inline bool peersInstalled() { return std::filesystem::exists(peersFolder() / "node_modules" / "@modelcontextprotocol"); }

// Node 22 from the peers when present (the conformance suite needs it), else the system's.
inline std::string nodePath() {
  auto bundled = peersFolder() / "node_modules" / ".bin" / "node";
  return std::filesystem::exists(bundled) ? bundled.string() : std::string("node");
}

inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A shell command line that runs one of the peers' scripts or programs with Node.
inline std::string nodeCommand(const std::string& script, const std::string& arguments = "") {
  return "exec " + quoted(nodePath()) + " " + quoted((peersFolder() / script).string()) +
         (arguments.empty() ? "" : " " + arguments);
}

}  // namespace tovik::test
