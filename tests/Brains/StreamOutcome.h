#pragma once
// What a model stream gave, read to its end in a test, for the HTTP back ends' and the agent
// programs' tests alike.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AssistantCore/Brain.h"

namespace tovik::testing {

// Everything a stream gave until its end, and how it ended.
struct Outcome {
  std::vector<BrainEvent> events;
  std::optional<BrainError> error;
  bool timedOut = false;

  std::string text() const {
    std::string out;
    for (const auto& e : events)
      if (e.kind == BrainEvent::Kind::textDelta) out += e.text;
    return out;
  }
  std::vector<ToolCall> calls() const {
    std::vector<ToolCall> out;
    for (const auto& e : events)
      if (e.kind == BrainEvent::Kind::toolCall) out.push_back(e.call);
    return out;
  }
  std::vector<JSONValue> blocks() const {
    std::vector<JSONValue> out;
    for (const auto& e : events)
      if (e.kind == BrainEvent::Kind::providerBlock) out.push_back(e.block);
    return out;
  }
  // The usage of the last `finished`, or none (also when there was none).
  std::optional<TokenUsage> usage() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->kind == BrainEvent::Kind::finished) return it->usage;
    return std::nullopt;
  }
  bool finished() const { return finishedCount() > 0; }
  int finishedCount() const {
    int n = 0;
    for (const auto& e : events) n += e.kind == BrainEvent::Kind::finished;
    return n;
  }
};

// Reads the stream to its end; fails the test when it does not end within `limit`.
inline Outcome collect(BrainStream& stream, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  Outcome out;
  std::stop_source timeout;
  std::jthread watchdog([&](std::stop_token done) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, done, limit, [] { return false; })) timeout.request_stop();
  });
  while (true) {
    auto next = stream.next(timeout.get_token());
    if (!next) {
      out.error = next.error();
      break;
    }
    if (!*next) {
      out.timedOut = timeout.stop_requested();
      if (out.timedOut) ADD_FAILURE() << "the stream did not end in time";
      break;
    }
    out.events.push_back(std::move(**next));
  }
  return out;
}

}  // namespace tovik::testing
