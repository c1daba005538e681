#pragma once
// Helpers for the back-end tests: reading a whole event stream, feeding a parser, building
// server-sent events, and a few conversation values.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AssistantCore/Brain.h"
#include "StreamOutcome.h"
#include "Brains/LineParser.h"
#include "Net/HTTPClient.h"

namespace tovik::testing {

// Splits bytes into lines as the transport does (LF, CR, CR LF; blank lines kept as empty ones).
inline std::vector<std::string> splitLines(std::string_view bytes) {
  std::vector<std::string> lines;
  net::LineSplitter splitter;
  auto add = [&](std::string_view line) { lines.emplace_back(line); };
  splitter.feed(bytes, add);
  splitter.finish(add);
  return lines;
}

// One row of a stream parser's table: the lines fed, and the events or error they give.
struct ParserCase {
  std::string name;
  std::vector<std::string> lines;
  std::vector<BrainEvent> events;
  std::optional<BrainError> error;
};

inline void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }

// Feeds every line, then finish() when `callFinish` (the Messages API back end does not).
inline Outcome parseLines(LineParser& parser, const std::vector<std::string>& lines, bool callFinish = true) {
  Outcome out;
  for (const auto& line : lines) {
    auto events = parser.consume(line);
    if (!events) {
      out.error = events.error();
      return out;
    }
    for (auto& e : *events) out.events.push_back(std::move(e));
  }
  if (callFinish) {
    auto events = parser.finish();
    if (!events) {
      out.error = events.error();
      return out;
    }
    for (auto& e : *events) out.events.push_back(std::move(e));
  }
  return out;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string fixturePath(const std::string& name) { return std::string(TOVIK_BRAINS_FIXTURES) + "/" + name; }

// One server-sent event carrying `json` as its data, with an event name when given.
inline std::string sse(const std::string& json, const std::string& event = {}) {
  std::string out;
  if (!event.empty()) out += "event: " + event + "\n";
  return out + "data: " + json + "\n\n";
}

inline JSONValue json(std::string_view text) {
  auto parsed = JSONValue::parse(text);
  EXPECT_TRUE(parsed.has_value()) << "bad JSON in test: " << text;
  return parsed.value_or(JSONValue());
}

inline BrainRequest simpleRequest(std::string model = "model-a", std::string text = "Hello") {
  BrainRequest request;
  request.model = std::move(model);
  request.messages.push_back(Message{Message::Role::user, {ContentBlock::text(std::move(text))}});
  return request;
}

}  // namespace tovik::testing

namespace tovik {
inline void PrintTo(const BrainError& e, std::ostream* os) { *os << e.description(); }
inline void PrintTo(const JSONValue& v, std::ostream* os) { *os << v.serialized(); }
inline void PrintTo(const BrainEvent& e, std::ostream* os) {
  switch (e.kind) {
    case BrainEvent::Kind::textDelta: *os << "textDelta(" << e.text << ")"; break;
    case BrainEvent::Kind::toolCall: *os << "toolCall(" << e.call.id << ", " << e.call.name << ", " << e.call.arguments.serialized() << ")"; break;
    case BrainEvent::Kind::providerBlock: *os << "providerBlock(" << e.block.serialized() << ")"; break;
    case BrainEvent::Kind::finished:
      *os << "finished(";
      if (e.usage) *os << e.usage->inputTokens << ", " << e.usage->outputTokens;
      *os << ")";
      break;
    case BrainEvent::Kind::resetNonText: *os << "resetNonText"; break;
  }
}
}  // namespace tovik

#include <filesystem>
#include <cstdlib>

#include "support/TestHTTPServer.h"

namespace tovik::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovik-brains-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) m_path = made;
    EXPECT_FALSE(m_path.empty());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }
  std::string write(const std::string& name, const std::string& bytes) const {
    auto file = m_path / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }

 private:
  std::filesystem::path m_path;
};

// Sends a 200 streamed answer in the given pieces, with a pause after each.
inline void streamPieces(test::HTTPResponder& r, const std::string& contentType, const std::vector<std::string>& pieces,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(2)) {
  r.start(200, {{"Content-Type", contentType}});
  for (const auto& piece : pieces) {
    if (!r.write(piece)) return;
    std::this_thread::sleep_for(pause);
  }
  r.finish();
}

// Cuts `bytes` into pieces of `size` bytes, so events and lines split across reads.
inline std::vector<std::string> pieces(std::string_view bytes, size_t size) {
  std::vector<std::string> out;
  for (size_t at = 0; at < bytes.size(); at += size) out.emplace_back(bytes.substr(at, size));
  return out;
}

// Replaces every "\n" with `lineEnd`.
inline std::string withLineEnds(std::string_view bytes, std::string_view lineEnd) {
  std::string out;
  for (char c : bytes) {
    if (c == '\n') out += lineEnd;
    else out += c;
  }
  return out;
}

// Waits on the server's stop token: a peer that never answers.
inline void neverAnswer(test::HTTPResponder& responder) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait(lock, responder.stopToken(), [] { return false; });
}

// The body of the n-th request the server received, as JSON.
inline JSONValue requestBody(const test::TestHTTPServer& server, size_t n = 0) {
  auto requests = server.requests();
  if (requests.size() <= n) {
    ADD_FAILURE() << "no request " << n;
    return JSONValue();
  }
  return json(requests[n].body);
}

// A loopback port with nobody listening.
uint16_t closedPort();

}  // namespace tovik::testing
