#pragma once
// Helpers for the agent-program tests: private temporary folders, the stand-in programs,
// reading a whole event stream, raw HTTP over loopback and reading the stand-ins' logs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AssistantCore/Brain.h"
#include "AssistantCore/JSONValue.h"
#include "StreamOutcome.h"

namespace tovik::agenttest {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovik-agents-test-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

inline std::string fixture(const std::string& name) {
  return std::string(TOVIK_AGENT_FIXTURES) + "/" + name;
}

inline JSONValue json(std::string_view text) {
  auto parsed = JSONValue::parse(text);
  EXPECT_TRUE(parsed.has_value()) << "bad JSON: " << text;
  return parsed.value_or(JSONValue());
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The JSON lines a stand-in program logged, one per run.
inline std::vector<JSONValue> logRecords(const std::filesystem::path& path) {
  std::vector<JSONValue> out;
  std::istringstream lines(readText(path));
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) out.push_back(json(line));
  return out;
}

inline std::vector<std::string> strings(const JSONValue& array) {
  std::vector<std::string> out;
  if (const auto* items = array.arrayValue())
    for (const auto& item : *items) out.push_back(item.stringValue() ? *item.stringValue() : "?");
  return out;
}

using testing::collect;
using testing::Outcome;

// The processes whose parent is this one, zombies included.
inline std::vector<pid_t> childProcesses() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readText(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid()) out.push_back(std::stoi(name));
  }
  return out;
}

// Waits until every child of this process has ended and been reaped.
inline bool childrenGone(std::chrono::milliseconds limit = std::chrono::seconds(3)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!childProcesses().empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A blocking loopback TCP client for wire-level checks.
class RawClient {
 public:
  // `silence`: how long one read waits for the server.
  explicit RawClient(uint16_t port, time_t silence = 10) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{silence, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(m_fd); }
  bool connected() const { return m_connected; }
  void send(std::string_view bytes) { [[maybe_unused]] auto n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void closeWrite() { ::shutdown(m_fd, SHUT_WR); }
  // Reads until the server closes (or it is silent for the client's limit).
  std::string readAll() {
    std::string out;
    char buffer[4096];
    while (true) {
      ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  // Reads until `needle` has arrived; false when the connection ends or the server is silent too long.
  bool readUntil(std::string_view needle, std::string& out) {
    char buffer[4096];
    while (out.find(needle) == std::string::npos) {
      ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      out.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
};

// One whole request over a fresh connection; the answer as received until close.
inline std::string rawExchange(uint16_t port, const std::string& request) {
  RawClient client(port);
  client.send(request);
  return client.readAll();
}

}  // namespace tovik::agenttest

namespace tovik {
inline void PrintTo(const BrainError& e, std::ostream* os) { *os << e.description(); }
inline void PrintTo(const JSONValue& v, std::ostream* os) { *os << v.serialized(); }
}  // namespace tovik
