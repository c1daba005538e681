#pragma once
// Shared driver of the stream-parser fuzz targets: the input is a response body; its first
// byte picks how the body is cut into network reads, so lines also break across reads.
// The body goes through the transport's line splitting into the parser, as in a real
// response, and the events are checked for what every consumer relies on.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "AssistantCore/Brain.h"
#include "Brains/LineParser.h"
#include "Net/HTTPClient.h"

namespace tovik::fuzzing {

inline void check(bool condition) {
  if (!condition) std::abort();
}

inline void checkEvents(const std::vector<BrainEvent>& events) {
  for (const BrainEvent& event : events) {
    switch (event.kind) {
      case BrainEvent::Kind::textDelta:
        check(!event.text.empty());
        break;
      case BrainEvent::Kind::toolCall:
        check(event.call.arguments.isObject());
        break;
      case BrainEvent::Kind::providerBlock:
        check(event.block.isObject());
        break;
      case BrainEvent::Kind::finished:
      case BrainEvent::Kind::resetNonText:
        break;
    }
  }
}

// Runs `parser` over the body in `data`. Returns 0 as libFuzzer expects.
inline int runParser(LineParser& parser, const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t readSize = 1 + data[0] % 64;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  bool failed = false;
  net::LineSplitter splitter;
  auto line = [&](std::string_view text) {
    if (failed) return;
    auto events = parser.consume(text);
    if (!events) {
      failed = true;
      return;
    }
    checkEvents(*events);
  };
  for (size_t at = 0; at < body.size(); at += readSize) splitter.feed(body.substr(at, readSize), line);
  splitter.finish(line);
  if (!failed) {
    if (auto events = parser.finish()) checkEvents(*events);
  }
  return 0;
}

}  // namespace tovik::fuzzing
