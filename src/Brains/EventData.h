#pragma once
// EventData: gathers the "data:" lines of a server-sent event stream into events. In the
// event-stream format the data lines of one event are joined by line breaks and a blank line
// ends the event. Most servers send one line per event, and some never send a blank line at
// all, so a data line that reads as JSON by itself, with nothing pending, is an event at once.
// Other lines are kept, up to kMaxEventBytes, and read once: at the blank line, at the end of
// the body, or when a line that reads by itself (an object, or "[DONE]") shows that a new
// event has begun. A kept event that cannot be read is logged and skipped, but one left at the
// end of the body shows that the body was cut in its middle; "[DONE]" is always an event of
// its own. One per response, used from one thread.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/Brain.h"
#include "AssistantCore/JSONValue.h"

namespace tovik {

class EventData {
 public:
  using Trim = std::string (*)(std::string_view);

  // The most data one event may hold; a longer event fails the response.
  static constexpr size_t kMaxEventBytes = 16u << 20;

  // One event: "[DONE]", or the data read as JSON.
  struct Event {
    bool done = false;
    JSONValue value;  // null when done
  };

  // The events that `line` (one line of the body, without its break; empty for a blank
  // line) completes, in order: none, one, or a kept event and then this line's. The data of
  // a "data:" line is the rest after "data:", trimmed by `trim`. Lines of other fields are
  // ignored. Errors: badResponse when an event's data would pass kMaxEventBytes.
  [[nodiscard]] std::expected<std::vector<Event>, BrainError> add(std::string_view line, Trim trim);

  // At the end of the body: the kept event. Errors: cutOff when it cannot be read.
  [[nodiscard]] std::expected<std::vector<Event>, BrainError> end();

 private:
  // Reads the kept data as one event into `out` (or logs it when it cannot be read); whether
  // it could be read.
  bool release(std::vector<Event>& out);

  std::string m_pending;  // the kept data lines, joined by "\n"
  bool m_hasPending = false;
};

}  // namespace tovik
